// The timeline's and the inspector's live controls headless: each edit that
// changes what a voice plays asks the output to render its queue again, once
// however many voices it reaches. One that did not was heard only after the
// queue and the sound server's buffer (the layer volume, the event gain, the
// drags).
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <vector>

#include "playback/playback_engine.h"
#include "project/app_state.h"
#include "project/project.h"
#include "project/undo.h"
#include "timeline_fixture.h"
#include "ui/timeline/clip_section.h"
#include "ui/timeline/inspector_edits.h"
#include "ui/timeline/layer_rows.h"
#include "ui/timeline/timeline_edit.h"

namespace korvel {
namespace {

// What the mix reads of a voice.
struct CellValues {
    // These are the three atomics the test reads from each voice's streamed cell. The defaulted ==
    // lets a whole before-and-after snapshot be compared.
    float start = 0.0f;
    float level = 0.0f;
    bool muted = false;
    bool operator==(const CellValues&) const = default;
};

class LiveControlsTest : public ::testing::Test {
protected:
    // Sets up one clip event with a sync offset of 1.0, one layer at 2 s, and two voices of that
    // layer. Both voices' values are published through a LiveValuesEdit, so Cells has a baseline
    // before any edit. Each edit case then has something to change: the offset, the start, the
    // level or the mute.
    void SetUp() override {
        test::ResetTimelineState();
        ClearBans();
        ClearUndoHistory();
        // One clip whose layer two voices play.
        Event clip = test::MakeEvent(2, 4, 1, EventKind::Clip);
        clip.syncOffset = 1.0f;
        p.totalDuration = 20.0f;
        p.events = {clip};
        p.results.assign(1, LayerResult{});
        p.results[0].eventIdx = 0;
        p.results[0].startTime = 2.0f;
        p.results[0].filepath = "/a.wav";
        s.selectedEvents = {0};
        s.selectedEvent = 0;
        {
            std::lock_guard lock(engine->voiceMutex);
            engine->voices.assign(2, Voice{});
            for (Voice& voice : engine->voices) {
                voice.eventIndex = 0;
                voice.resultIndex = 0;
                voice.startTime = 2.0f;
            }
        }
        LiveValuesEdit edit(*engine);
        for (Voice& voice : engine->voices) PublishVoiceValues(edit, voice);
    }
    void TearDown() override {
        ClearBans();
        ClearUndoHistory();
        test::ResetTimelineState();
    }
    void ClearBans() {
        p.bannedFiles.clear();
        p.bannedFileIds.clear();
    }
    // Reads each voice's values through the shared cell that voice.streamed holds, in voice order.
    std::vector<CellValues> Cells() {
        std::vector<CellValues> out;
        for (Voice& voice : engine->voices) {
            const std::shared_ptr<VoiceCell>& cell = voice.streamed.Cell();
            out.push_back({cell->startTime.load(), cell->level.load(), cell->muted.load()});
        }
        return out;
    }
    AppState& s = GlobalAppState;
    Project& p = CurrentProject;
    // Each fixture has its own engine rather than LivePlaybackEngine, so liveChanges counts only
    // this test's edits.
    std::unique_ptr<PlaybackEngine> engine = std::make_unique<PlaybackEngine>();
};

// Every case rebuilds the fixture first. It then requires that both voices' cells changed and that
// liveChanges rose by exactly one. An edit that reaches two voices must therefore ask for a single
// rendering again, not one per voice.
TEST_F(LiveControlsTest, EachControlAsksForTheQueueOnceAndReachesEveryVoice) {
    struct Case {
        const char* name;
        void (*edit)(AppState& state, Project& project, PlaybackEngine& engine);
    };
    const Case cases[] = {
        {"the layer volume field", [](AppState& s, Project& p, PlaybackEngine& e) { SetLayerVolumeDb(s, p, e, 0, -12.0f); }},
        {"the event gain", [](AppState& s, Project& p, PlaybackEngine& e) { SetEventGainDb(s, p, e, 0, -12.0f); }},
        {"an event dragged", [](AppState& s, Project& p, PlaybackEngine& e) { MoveSelectedEvents(s, p, e, 1.0f); }},
        {"a clip's offset dragged",
         [](AppState& s, Project& p, PlaybackEngine& e) { SetClipSyncOffset(s, p, e, 0, 2.0f); }},
        {"the layer's mute", [](AppState&, Project& p, PlaybackEngine& e) { ToggleLayerMute(p, e, 0); }},
        {"the event's mute", [](AppState& s, Project& p, PlaybackEngine& e) { ToggleEventMute(s, p, e, 0); }},
        {"the layer disliked", [](AppState&, Project& p, PlaybackEngine& e) { ToggleLayerDislike(p, e, 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        const std::vector<CellValues> before = Cells();
        const std::uint64_t changes = engine->liveChanges.load();
        c.edit(s, p, *engine);
        const std::vector<CellValues> after = Cells();
        ASSERT_EQ(after.size(), 2u);
        EXPECT_NE(after[0], before[0]) << "the change reached the mix";
        EXPECT_NE(after[1], before[1]) << "the change reached the mix";
        EXPECT_EQ(engine->liveChanges.load(), changes + 1) << "one rendering again for the edit, heard at once";
    }
}

}  // namespace
}  // namespace korvel
