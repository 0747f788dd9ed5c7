// Every tab of the right-hand panel at the smallest windows: whatever does
// not fit scrolls, and nothing lies outside the window. (What the mixer
// draws straight into its draw list is the mixer tab test's.)
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/frame/frame.h"
#include "app/frame/title_bar.h"
#include "ui/panels/export_tab.h"
#include "ui/panels/library_tab.h"
#include "ui/panels/mixer_tab.h"
#include "ui/panels/settings_tab.h"
#include "ui/panels/trace_tab.h"
#include "ui/timeline/events_tab.h"
#include "app/frame_work.h"
#include "project/app_state.h"
#include "project/fixed_text.h"
#include "project/project.h"
#include "support/ui/ui_harness.h"

namespace korvel {
namespace {

std::string BuildFolder() { return std::filesystem::path(KORVEL_EXECUTABLE).parent_path().string(); }

// A window drawn this frame inside the main window, with what keeps it from
// being usable: content past its edge with no scroll bar to reach it, or a
// rectangle past the display's.
struct Offence {
    std::string window;
    std::string what;
};

std::vector<Offence> Offences(float width, float height) {
    std::vector<Offence> out;
    for (ImGuiWindow* w : GImGui->Windows) {
        if (!w->Active || w->Hidden) continue;
        if ((w->Flags & ImGuiWindowFlags_ChildWindow) == 0) continue;
        const std::string name = w->Name;
        if (w->Pos.x < -0.5f || w->Pos.y < -0.5f || w->Pos.x + w->Size.x > width + 0.5f ||
            w->Pos.y + w->Size.y > height + 0.5f) {
            out.push_back({name, "outside the window"});
        }
        if (w->ScrollMax.y > 1.5f && !w->ScrollbarY) out.push_back({name, "cut below with no scroll bar"});
        if (w->ScrollMax.x > 1.5f && !w->ScrollbarX) out.push_back({name, "cut at the right with no scroll bar"});
    }
    return out;
}

TEST(TabLayout, EveryTabFitsOrScrollsAtTheSmallestWindow) {
    struct Size {
        float width, height;
    };
    for (const Size size : {Size{960.0f, 540.0f}, Size{960.0f, 800.0f}}) {
        test::UiHarness ui(size.width, size.height);
        MainTabPanels = {DrawEventsTab, DrawTraceTab, DrawLibraryTab, DrawMixerTab, DrawExportTab, DrawSettingsTab};
        test::LoadFontsIntoAtlas(BuildFolder(), 1.0f, GlobalAppState);
        FrameWork = FrameWorkState{};
        FrameWork.firstFrameDone = true;
        FrameWork.launcherChecked = true;
        SetUiClockSeconds(0.0);
        CurrentProject = Project{};
        CurrentProject.totalDuration = 60.0f;
        for (int i = 0; i < 3; ++i) {
            Event e;
            e.time = 2.0f + 4.0f * static_cast<float>(i);
            e.duration = 2.0f;
            e.shape = i;
            CopyText(e.keywords, "door slam");
            CurrentProject.events.push_back(e);
        }
        for (int tab = 0; tab < 6; ++tab) {
            SCOPED_TRACE(testing::Message() << size.width << " x " << size.height << ", tab " << tab);
            GlobalAppState.activeTab = tab;
            GlobalAppState.selectedEvents = {0};
            GlobalAppState.selectedEvent = 0;
            for (int i = 0; i < 3; ++i) ui.RunDrawUI();
            for (const Offence& o : Offences(size.width, size.height)) ADD_FAILURE() << o.window << ": " << o.what;
        }
        CurrentProject = Project{};
        // The fonts live in this harness's atlas.
        GlobalAppState.fonts = {};
        GlobalAppState.selectedEvents.clear();
        GlobalAppState.selectedEvent = -1;
        GlobalAppState.activeTab = 0;
    }
}

}  // namespace
}  // namespace korvel
