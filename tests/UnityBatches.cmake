# The test binaries built in unity batches (see korvel_unity_batches in
# cmake/KorvelTargets.cmake), and their files that cannot share a batch with
# the rest: each BATCH is a group that builds together, each ALONE file
# builds on its own. These define an anonymous-namespace helper (a constant,
# a sink, a signal) of the same name as another file of the binary. Every
# file not named goes into the binary's common batches; a new file that
# clashes is named here. A binary without a list here builds file by file.
set(unity_batches_project "")
set(unity_batches_ui_timeline "")
set(unity_batches_platform "")
set(unity_batches_platform_window "")
set(unity_batches_dsp
  BATCH alloy_graft_test.cpp eq_pan_sanitize_test.cpp
  BATCH alloy_transfer_test.cpp limiter_test.cpp
  ALONE loudness_test.cpp pitch_test.cpp reverb_test.cpp)
set(unity_batches_engine
  BATCH fill_layers_test.cpp library_keywords_test.cpp
  BATCH loop_fill_test.cpp spot_scatter_test.cpp
  BATCH source_region_test.cpp wash_layers_test.cpp
  ALONE voice_sync_test.cpp)
set(unity_batches_app
  BATCH transport_test.cpp video_sync_test.cpp)
set(unity_batches_library
  BATCH folder_scan_test.cpp waveform_test.cpp)
set(unity_batches_ui_panels
  ALONE missing_sources_card_test.cpp mixer_tab_test.cpp)
set(unity_batches_picture
  BATCH frame_sampler_test.cpp ref_audio_test.cpp
  ALONE trace_read_test.cpp)
set(unity_batches_presets
  ALONE recipes_test.cpp)
# Most playback files define their own sample-rate constant: each builds
# in a batch of its own, joined by a file that defines none.
set(unity_batches_playback
  BATCH export_job_test.cpp mixer_publishing_test.cpp
  BATCH aaf_export_test.cpp aaf_meta_dictionary_test.cpp
  BATCH live_mixer_test.cpp aaf_runtime_test.cpp
  BATCH offline_mix_test.cpp playback_engine_test.cpp
  BATCH wav_export_test.cpp aaf_storage_test.cpp
  BATCH live_change_test.cpp aaf_writer_test.cpp
  BATCH render_cache_test.cpp heard_clock_test.cpp
  BATCH source_region_test.cpp output_layout_test.cpp
  BATCH voice_list_edit_test.cpp audio_output_test.cpp
  ALONE render_ahead_test.cpp reverb_bus_test.cpp voice_snapshot_test.cpp)
set(unity_batches_app_frame
  ALONE tab_layout_test.cpp)
