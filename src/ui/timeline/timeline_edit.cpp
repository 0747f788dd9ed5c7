/*
 * Edits the ruler's work area and the marker lane. Every function reads or writes AppState and
 * Project passed by the caller, so each can run without the UI library. The pixel-based hit tests
 * (WorkAreaEdgeAt, HitEventAt, ResizeCandidateAt, EventLabelEnds) go through TimeToX, so they need
 * the frame's Timeline geometry set first. EventsByTime is the shared ordering: row layout, label
 * ends and draw order all build on it. MoveSelectedEvents then carries a drag from the project's
 * events into their layers and the engine's live voices.
 */
#include "ui/timeline/timeline_edit.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <numeric>

#include "engine/track_allocation.h"
#include "library/waveform.h"
#include "picture/timecode.h"
#include "playback/playback_engine.h"
#include "project/app_state.h"
#include "project/project.h"
#include "ui/timeline/timeline_view.h"

namespace korvel {

// [SECTION] Ruler and work area

float RulerTickStep(float laneWidth, float viewSpan) {
    // Seconds per major tick, smallest first; the first entry that spans at least 80 px wins, and
    // an hour is the cap.
    constexpr float kSteps[] = {0.1f, 0.25f, 0.5f, 1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600};
    // A zero, negative or NaN width or span fails these tests and falls back to the coarsest step
    // instead of dividing by zero.
    if (!(laneWidth > 0.0f) || !(viewSpan > 0.0f)) return 3600.0f;
    // Seconds that 80 px covers. For example, 800 px showing 30 s gives 26.7 px/s, so wanted is
    // 3.0 and the step is 5 s.
    const float wanted = 80.0f / (laneWidth / viewSpan);
    for (float step : kSteps) {
        if (step >= wanted) return step;
    }
    return 3600.0f;
}

void RulerLabel(const Project& project, float t, char* buffer, std::size_t size) {
    FormatTimecode(project.fps, project.startTC + t, buffer, size);
}

void ToggleWorkAreaIn(AppState& state) {
    // A set in point is cleared (-1). An unset one takes the playhead and drops an out point that
    // would no longer lie after it.
    float in = -1.0f;
    float out = state.workAreaOut;
    if (state.workAreaIn < 0.0f) {
        in = state.playhead;
        if (out >= 0.0f && in >= out) out = -1.0f;
    }
    state.SetWorkArea(in, out);
    // A hand-set point detaches the work area from any scene it was following.
    state.workAreaScene = -1;
}

void ToggleWorkAreaOut(AppState& state) {
    // Mirror of ToggleWorkAreaIn: a set out point is cleared; otherwise it takes the playhead and
    // drops an in point at or after it.
    float in = state.workAreaIn;
    float out = -1.0f;
    if (state.workAreaOut < 0.0f) {
        out = state.playhead;
        if (in >= 0.0f && out <= in) in = -1.0f;
    }
    state.SetWorkArea(in, out);
    state.workAreaScene = -1;
}

void DragWorkAreaEdge(AppState& state, Project& project, int edge, float pointerTime) {
    float in = state.workAreaIn;
    float out = state.workAreaOut;
    if (edge == 1) {
        in = pointerTime;
        // The in edge cannot pass the out edge. With out at 5 and the pointer at 6, in becomes
        // 4.99.
        if (out >= 0.0f && out <= pointerTime) in = out - 0.01f;
    } else if (edge == 2) {
        out = pointerTime;
        if (in >= 0.0f && in >= pointerTime) out = in + 0.01f;
    } else {
        return;
    }
    state.SetWorkArea(in, out);
    const std::int32_t scene = state.workAreaScene;
    if (scene >= 0 && scene < static_cast<std::int32_t>(project.scenes.size())) {
        Scene& edited = project.scenes[static_cast<std::size_t>(scene)];
        // Unchanged ends return early, so holding still during a drag does not flag unsaved
        // changes every frame.
        if (edited.inTime == in && edited.outTime == out) return;
        edited.inTime = in;
        edited.outTime = out;
        // The scene's ends move with no step of the history.
        state.unsavedChanges = true;
    }
}

int WorkAreaEdgeAt(const AppState& state, float mouseX) {
    if (!state.HasWorkArea()) return 0;
    // The in edge is tested first, so when both edges are within 8 px (a very narrow work area)
    // the press grabs the in edge.
    if (std::fabs(mouseX - TimeToX(state.workAreaIn)) <= 8.0f) return 1;
    if (std::fabs(mouseX - TimeToX(state.workAreaOut)) <= 8.0f) return 2;
    return 0;
}

// [SECTION] Marker lane

float EventBlockStart(const Event& event) { return event.time - event.syncOffset; }
// The block starts syncOffset before the sync marker at `time` and runs for `duration` seconds.
float EventBlockEnd(const Event& event) { return EventBlockStart(event) + event.duration; }

std::vector<std::int32_t> EventsByTime(const std::vector<Event>& events) {
    std::vector<std::int32_t> order(events.size());
    std::iota(order.begin(), order.end(), 0);
    // A stable sort, so events with equal times keep their index order; every caller therefore
    // sees the same tie order.
    std::stable_sort(order.begin(), order.end(), [&](std::int32_t a, std::int32_t b) {
        return events[static_cast<std::size_t>(a)].time < events[static_cast<std::size_t>(b)].time;
    });
    return order;
}

std::vector<std::int32_t> EventDrawOrder(const std::vector<Event>& events, const std::set<std::int32_t>& selected) {
    std::vector<std::int32_t> order = EventsByTime(events);
    // Stable, so both halves stay in time order; selected events move to the end and are drawn
    // last, on top.
    std::stable_partition(order.begin(), order.end(), [&](std::int32_t i) { return selected.count(i) == 0; });
    return order;
}

std::vector<float> EventLabelEnds(const std::vector<Event>& events, const EventRows* rows, float labelOffset,
                                  float gap, float right) {
    // One entry per event row; without rows there is one shared row. The start of right + gap
    // makes the latest label in a row end exactly at `right`.
    std::vector<float> ends(events.size(), right);
    // The next label's start in each row, walking back from the last event.
    std::vector<float> nextStart(rows != nullptr ? static_cast<std::size_t>(std::max(rows->count, 1)) : 1, right + gap);
    const std::vector<std::int32_t> order = EventsByTime(events);
    // Walks from the latest event back, so nextStart always holds the label just after this one in
    // its row. Example: markers at x=100 and x=200, offset 4, gap 6: the later label starts at
    // 204, and the earlier one ends at 198.
    for (auto at = order.rbegin(); at != order.rend(); ++at) {
        const auto index = static_cast<std::size_t>(*at);
        const std::size_t row =
            rows != nullptr && index < rows->row.size()
                ? std::min(static_cast<std::size_t>(std::max(rows->row[index], 0)), nextStart.size() - 1)
                : 0;
        ends[index] = std::min(right, nextStart[row] - gap);
        nextStart[row] = TimeToX(events[index].time) + labelOffset;
    }
    return ends;
}

EventRows LayOutEventRows(const std::vector<Event>& events) {
    EventRows rows;
    rows.row.assign(events.size(), 0);
    std::vector<float> rowEnds;
    for (std::int32_t index : EventsByTime(events)) {
        const Event& event = events[static_cast<std::size_t>(index)];
        const float start = EventBlockStart(event);
        // Greedy interval packing in time order: each block takes the lowest row whose last block
        // ended by its start, within 0.0001 s. Example: A [0,2], B [1,3], C [2.5,4] give rows 0,
        // 1, 0 and count 2. Negative durations count as zero length.
        const float end = start + std::max(0.0f, event.duration);
        std::size_t r = 0;
        while (r < rowEnds.size() && !(rowEnds[r] - 0.0001f <= start)) ++r;
        if (r == rowEnds.size()) rowEnds.push_back(end);
        else rowEnds[r] = end;
        rows.row[static_cast<std::size_t>(index)] = static_cast<std::int32_t>(r);
    }
    rows.count = static_cast<std::int32_t>(rowEnds.size());
    return rows;
}

namespace {

bool InPointerRow(const EventRows* rows, std::int32_t index, std::int32_t pointerRow) {
    return rows == nullptr || rows->row[static_cast<std::size_t>(index)] == pointerRow;
}

bool BlockContains(const Event& event, float mouseX) {
    return mouseX >= TimeToX(EventBlockStart(event)) && mouseX <= TimeToX(EventBlockEnd(event));
}

}  // namespace

std::int32_t HitEventAt(const std::vector<Event>& events, const EventRows* rows, std::int32_t pointerRow,
                        float mouseX, std::int32_t primary, bool preferPrimary,
                        const std::set<std::int32_t>& selected) {
    const auto count = static_cast<std::int32_t>(events.size());
    std::int32_t best = -1;
    float bestDistance = 10.0f;
    for (std::int32_t i = 0; i < count; ++i) {
        if (!InPointerRow(rows, i, pointerRow)) continue;
        const float distance = std::fabs(mouseX - TimeToX(events[static_cast<std::size_t>(i)].time));
        // Only a marker within 10 px counts, and only a strictly nearer one replaces the current
        // best, so on a tie the lower index wins.
        if (distance <= bestDistance && (best < 0 || distance < bestDistance)) {
            best = i;
            bestDistance = distance;
        }
    }
    if (best >= 0) return best;
    // A press inside the primary event's block keeps hitting it even where another block is drawn
    // on top, so a selected long block stays grabbable.
    if (preferPrimary && primary >= 0 && primary < count && InPointerRow(rows, primary, pointerRow) &&
        BlockContains(events[static_cast<std::size_t>(primary)], mouseX)) {
        return primary;
    }
    // The block the designer sees on top: a long Fill drawn under short
    // events must not take the clicks aimed at them.
    const std::vector<std::int32_t> order = EventDrawOrder(events, selected);
    // Searched from the last drawn, that is the topmost, so the block the user sees wins.
    for (auto at = order.rbegin(); at != order.rend(); ++at) {
        if (InPointerRow(rows, *at, pointerRow) && BlockContains(events[static_cast<std::size_t>(*at)], mouseX))
            return *at;
    }
    return -1;
}

std::int32_t ResizeCandidateAt(const AppState& state, const std::vector<Event>& events, const EventRows* rows,
                               std::int32_t pointerRow, float mouseX) {
    const auto count = static_cast<std::int32_t>(events.size());
    std::int32_t best = -1;
    float bestDistance = 6.0f;
    // selectedEvents is iterated in ascending index order. The nearest block end within 6 px wins,
    // and ties keep the lower index.
    for (std::int32_t index : state.selectedEvents) {
        if (index < 0 || index >= count || !InPointerRow(rows, index, pointerRow)) continue;
        const Event& event = events[static_cast<std::size_t>(index)];
        if (event.muted || state.IsLinkedGroup(event.folder)) continue;
        const float distance = std::fabs(mouseX - TimeToX(EventBlockEnd(event)));
        if (distance <= bestDistance && (best < 0 || distance < bestDistance)) {
            best = index;
            bestDistance = distance;
        }
    }
    return best;
}

float ClampSelectionMove(const AppState& state, const Project& project, float delta) {
    const auto count = static_cast<std::int32_t>(project.events.size());
    const float duration = std::max(0.0f, project.totalDuration);
    for (std::int32_t index : state.selectedEvents) {
        if (index < 0 || index >= count) continue;
        const float time = project.events[static_cast<std::size_t>(index)].time;
        // Each selected event can only shrink the delta. Example: times 1 and 9, duration 10,
        // delta 3: the second event cuts the delta to 1.
        if (time + delta < 0.0f) delta = -time;
        if (time + delta > duration) delta = duration - time;
    }
    return delta;
}

bool MoveSelectedEvents(AppState& state, Project& project, PlaybackEngine& engine, float delta) {
    const auto count = static_cast<std::int32_t>(project.events.size());
    std::vector<bool> moved(project.events.size(), false);
    for (std::int32_t index : state.selectedEvents) {
        if (index < 0 || index >= count) continue;
        // Checked before anything is written, so a single scene-linked event refuses the whole
        // move and leaves every event where it was.
        if (project.events[static_cast<std::size_t>(index)].sceneLink >= 0) return false;
        moved[static_cast<std::size_t>(index)] = true;
    }
    delta = ClampSelectionMove(state, project, delta);
    // A move clamped to nothing reports success without touching layers, voices or track
    // allocation.
    if (std::fabs(delta) <= 0.0001f) return true;
    for (std::size_t i = 0; i < moved.size(); ++i) {
        if (moved[i]) project.events[i].time += delta;
    }
    // Layers follow their source event by eventIdx, so the rendered results stay aligned with the
    // moved markers.
    for (LayerResult& layer : project.results) {
        if (layer.eventIdx >= 0 && layer.eventIdx < count && moved[static_cast<std::size_t>(layer.eventIdx)]) {
            layer.startTime += delta;
        }
    }
    {
        // A drag frame changes start times only: the moved voices are found
        // under the storage lock (which guards their identities), and the
        // voice lock is held for them alone. The mix reads the times from
        // the voices' cells, the streaming pass from voiceMoves.
        const std::lock_guard storage(engine.voiceStorageMutex);
        std::vector<std::size_t> voices;
        for (std::size_t v = 0; v < engine.voices.size(); ++v) {
            const std::int32_t event = engine.voices[v].eventIndex;
            if (event >= 0 && event < count && moved[static_cast<std::size_t>(event)]) voices.push_back(v);
        }
        LiveValuesEdit edit(engine);
        for (const std::size_t v : voices) {
            Voice& voice = engine.voices[v];
            voice.startTime += delta;
            PublishVoiceValues(edit, voice);
        }
        // The release increment publishes the new voice start times to the streaming pass, which
        // watches this counter.
        engine.voiceMoves.fetch_add(1, std::memory_order_release);
    }
    // Runs after the times change, since the moved events can now overlap different neighbours.
    AllocateTracks(project);
    return true;
}

float ResizeEventTo(Project& project, std::int32_t index, float pointerTime) {
    if (index < 0 || index >= static_cast<std::int32_t>(project.events.size())) return -1.0f;
    Event& event = project.events[static_cast<std::size_t>(index)];
    if (event.sceneLink >= 0) return -1.0f;
    const float fps = TimelineFps(project);
    const float start = EventBlockStart(event);
    // The end is capped by the project end and, for a Clip, by the audio left after
    // clipSourceOffset. Example: a 10 s source, offset 4 and a block start of 2 cap the end at 8.
    float latest = project.totalDuration;
    if (IsKind(event.shape, EventKind::Clip)) {
        // The key is kept between frames: a drag asks every frame.
        static std::string key;
        key.assign(event.pinnedFile);
        const auto overview = FindWaveformOverview(key);
        if (overview && overview->duration > 0.0f) {
            latest = std::min(latest, overview->duration - event.clipSourceOffset + start);
        }
    }
    // The block never shrinks below one frame (0.04 s at 25 fps). The max keeps clamp's upper
    // bound from falling below its lower bound when the cap is shorter than a frame.
    const float shortest = start + 1.0f / fps;
    const float end = SnapToFrame(std::clamp(pointerTime, shortest, std::max(shortest, latest)), fps);
    const float d = end - start;
    if (IsKind(event.shape, EventKind::Clip)) {
        // A Clip keeps its sync offset, only clamped inside the new length, and its source length
        // follows the block.
        event.syncOffset = std::clamp(event.syncOffset, 0.0f, std::max(0.0f, d));
        event.clipSourceDuration = d;
    } else if (event.duration > 0.001f) {
        // Other events scale the sync offset with the length. Example: a 2 s event with offset 0.5
        // resized to 4 s gets an offset of 1.0. Zero-length events skip the scaling to avoid
        // dividing by zero.
        event.syncOffset = std::clamp(event.syncOffset * d / event.duration, 0.0f, std::max(0.0f, d));
    }
    event.duration = d;
    event.locked = false;
    return end;
}

void SelectMarquee(AppState& state, const Project& project, float t1, float t2, bool alt) {
    state.selectedEvents.clear();
    const auto count = static_cast<std::int32_t>(project.events.size());
    for (std::int32_t i = 0; i < count; ++i) {
        const Event& event = project.events[static_cast<std::size_t>(i)];
        // The overlap test includes the ends, so a block merely touching t1 or t2 is selected.
        if (EventBlockStart(event) <= t2 && EventBlockEnd(event) >= t1) state.selectedEvents.insert(i);
    }
    if (!alt) state.ExpandSelectionToLinkedGroups(project.events);
    if (state.selectedEvents.empty()) {
        state.selectedEvent = -1;
    } else {
        // std::set is ordered, so the primary selection becomes the lowest selected index.
        state.selectedEvent = *state.selectedEvents.begin();
        state.scrollToSelection = true;
    }
}

}  // namespace korvel
