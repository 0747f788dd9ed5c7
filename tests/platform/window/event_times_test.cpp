// Clicks counted by their presses' stamps, headless: a slow machine's frames
// lie further apart than the presses they show, and a fast one's closer.
#include "platform/window/event_times.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <vector>

#include "support/ui/ui_harness.h"

namespace korvel {
namespace {

TEST(FrameClicks, CountByThePressesStampsAndPlacesNotTheFrames) {
    const DoubleClickRule rule{400, 5};
    struct Press {
        std::uint32_t ticks;  // 0: the frame shows a press with no stamp (a state read from SDL)
        int x, y;
    };
    struct Case {
        const char* name;
        float frameSeconds;  // each frame: the press's, then the release's
        std::vector<Press> presses;
        std::vector<int> counts;
    };
    const Case cases[] = {
        {"a double click shown by frames half a second apart", 0.25f, {{1000, 50, 50}, {1150, 51, 50}}, {1, 2}},
        {"a triple click on a slow machine", 0.25f, {{1000, 50, 50}, {1150, 50, 50}, {1300, 50, 50}}, {1, 2, 3}},
        {"two clicks slower than the desktop's time, on a fast machine", 0.016f, {{1000, 50, 50}, {1401, 50, 50}},
         {1, 1}},
        {"the second press beyond the desktop's distance", 0.016f, {{1000, 50, 50}, {1100, 50, 56}}, {1, 1}},
        {"a press with no stamp between two", 0.016f, {{1000, 50, 50}, {0, 50, 50}, {1100, 50, 50}}, {1, 1, 1}},
    };
    test::UiHarness ui;
    ImGuiIO& io = ui.io();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetFrameClicks();
        std::vector<int> counts;
        std::vector<bool> doubles;
        for (const Press& press : c.presses) {
            if (press.ticks != 0) NoteFramePress(0, {press.ticks, press.x, press.y});
            ui.MoveMouse(static_cast<float>(press.x), static_cast<float>(press.y));
            ui.SetMouseButton(0, true);
            ui.BeginFrame(c.frameSeconds);
            CountFrameClicks(io, rule);
            counts.push_back(ImGui::GetMouseClickedCount(ImGuiMouseButton_Left));
            doubles.push_back(ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left));
            ui.EndFrame();
            ui.SetMouseButton(0, false);
            ui.BeginFrame(c.frameSeconds);
            CountFrameClicks(io, rule);
            ui.EndFrame();
        }
        EXPECT_EQ(counts, c.counts);
        for (std::size_t i = 0; i < doubles.size(); ++i) EXPECT_EQ(doubles[i], c.counts[i] == 2) << "press " << i;
    }
    ResetFrameClicks();
}

}  // namespace
}  // namespace korvel
