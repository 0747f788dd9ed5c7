# The program's folders built in unity batches in the clang sanitizer trees
# (see korvel_source_unity_batches in cmake/KorvelTargets.cmake), and their
# files that cannot share a batch with the rest: each BATCH is a group that
# builds together, each ALONE file builds on its own. These define an
# anonymous-namespace or static helper (a function, a constant, a type) of
# the same name as another file of the folder, or one that makes a call in
# another file ambiguous with a header's function. Every file not named goes
# into the folder's common batches; a new file that clashes is named here.
set(source_batches_project
  ALONE strict_json.cpp)
set(source_batches_engine
  BATCH build_events.cpp silence_protection.cpp
  BATCH clip_event.cpp curve_routines.cpp track_allocation.cpp
  ALONE spot_scatter.cpp wash_layers.cpp)
set(source_batches_app
  ALONE update_check.cpp)
set(source_batches_ui_panels
  BATCH mixer_tab.cpp palette_menu.cpp save_palette_mode.cpp
  ALONE library_tab.cpp)
set(source_batches_ui_timeline
  BATCH clip_section.cpp curve_lanes.cpp event_menu_actions.cpp scene_lane.cpp
  BATCH events_tab.cpp scene_lane_draw.cpp
  BATCH scene_picker.cpp timeline.cpp
  ALONE track_lanes.cpp)
set(source_batches_AAFCOAPI
  ALONE object_model.cpp)
