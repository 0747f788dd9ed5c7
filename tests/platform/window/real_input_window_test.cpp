// The window under a window manager (openbox) on the virtual display, driven
// by real X pointer and key events (XTest): the pointer after the window's
// own maximise button and after a move, a vertical drag in the inspector
// from its first frame, Escape on the open menus, keys while a menu is
// open, a chord released within one frame, a title drag and double click
// on the maximised window, the user guide's key without a PDF program, and
// keys and a double click at a few frames a second.
#include <SDL.h>
#include <X11/keysym.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/background_job.h"
#include "app/frame/launcher_draw.h"
#include "app/frame/menu.h"
#include "app/shell.h"
#include "app/theme.h"
#include "app/ui_layout.h"
#include "library/library.h"
#include "platform/window/file_dialogs.h"
#include "platform/window/host.h"
#include "project/app_state.h"
#include "project/project.h"
#include "support/child_process.h"
#include "support/ui/real_input.h"
#include "support/ui/ui_harness.h"
#include "support/ui/window_frame.h"
#include "ui/panels/drawn_items.h"
#include "ui/timeline/events_tab.h"
#include "ui/timeline/timeline_view.h"

namespace korvel {
namespace {

using test::Distance;
using test::Rgb;
using test::Unpack;

class RealInputTest : public test::RealInputWindowTest {
protected:
    // The active tab's underline along the title bar's bottom, in UI units
    // (UI scale 1 on the virtual display: window pixels).
    bool ActiveTabSpan(float& left, float& right) {
        const float th = GlobalAppState.windowChrome.titleHeight;
        const Rgb accent = Unpack(ThemePalette.accent);
        left = right = -1.0f;
        for (float x = GlobalAppState.windowChrome.dragRight; x < ImGui::GetIO().DisplaySize.x; x += 1.0f) {
            const bool on = Distance(At(x, th - 1.5f), accent) <= 3;
            if (on && left < 0.0f) left = x;
            if (!on && left >= 0.0f) {
                right = x;
                break;
            }
        }
        return left >= 0.0f && right > left;
    }

    // With another tab active, a click on the events tab's drawn centre
    // selects it; the frame shows its underline.
    void ClickEventsTabAtItsCentre(const char* when) {
        SCOPED_TRACE(when);
        AppState& s = GlobalAppState;
        s.activeTab = 0;
        Draw();
        float left = 0.0f;
        float right = 0.0f;
        ASSERT_TRUE(ActiveTabSpan(left, right));
        const float centre = (left + right) / 2.0f;
        const float th = s.windowChrome.titleHeight;
        s.activeTab = 4;
        Draw();
        ClickAt(centre, th / 2.0f);
        EXPECT_TRUE(PumpUntil([&] { return s.activeTab == 0; })) << "the click landed on the events tab";
        Draw();
        EXPECT_LE(Distance(At(centre, th - 1.5f), Unpack(ThemePalette.accent)), 3);
    }

    // A point in the title bar's empty part, which drags the window.
    ImVec2 TitleGrabPoint() {
        Draw();
        const WindowChrome& chrome = GlobalAppState.windowChrome;
        return ImVec2((chrome.dragLeft + chrome.dragRight) / 2.0f, chrome.titleHeight / 2.0f);
    }
    void WindowSize(int& w, int& h) const { SDL_GetWindowSize(MainWindowHandle, &w, &h); }
    // Until the window's place and size have held for a quarter of a second:
    // a loaded window manager finishes a move or a resize in several steps,
    // and a loaded machine draws a maximised frame in software for seconds.
    bool WaitForSteadyWindow() {
        int last[4] = {};
        auto since = std::chrono::steady_clock::now();
        return PumpUntil([&] {
            int now[4] = {};
            input_->WindowOrigin(now[0], now[1]);
            SDL_GetWindowSize(MainWindowHandle, &now[2], &now[3]);
            const auto t = std::chrono::steady_clock::now();
            if (!std::equal(now, now + 4, last)) {
                std::copy(now, now + 4, last);
                since = t;
            }
            return t - since >= std::chrono::milliseconds(250);
        }, 20.0);
    }

    // The loop as a loaded machine with a software renderer runs it, a few
    // frames a second: each pass is stretched to `frame` seconds, and the
    // input made meanwhile waits in the queue for the next.
    static bool PumpSlowlyUntil(const std::function<bool()>& done, double seconds, double frame = 0.25) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!done()) {
            const auto start = std::chrono::steady_clock::now();
            if (start > end) return false;
            RunLoopPass();
            std::this_thread::sleep_until(start + std::chrono::duration<double>(frame));
        }
        return true;
    }

    // One Spot, selected on the events tab, and the caret put in the
    // inspector's keyword field by a click.
    // A 30 s project holding one Spot at 2 s.
    static Project& LoadOneSpot(float duration) {
        Project& p = CurrentProject;
        p.totalDuration = 30.0f;
        Event spot;
        spot.shape = KindValue(EventKind::Spot);
        spot.time = 2.0f;
        spot.duration = duration;
        p.events = {spot};
        return p;
    }

    void ClickIntoTheKeywordFieldOfASpot() {
        LoadOneSpot(1.0f);
        GlobalAppState.activeTab = 0;
        GlobalAppState.SelectEvent(0);
        std::vector<InspectorItemRect> items;
        SetInspectorItemLog(&items);
        Draw();
        SetInspectorItemLog(nullptr);
        const auto field =
            std::find_if(items.begin(), items.end(), [](const auto& r) { return r.name == "keywords"; });
        ASSERT_NE(field, items.end()) << "the inspector drew the keyword field";
        ClickAt((field->minX + field->maxX) / 2.0f, (field->minY + field->maxY) / 2.0f);
        ASSERT_TRUE(PumpUntil(TextFieldHasKeyboard, 2.0)) << "the click put the caret in the field";
    }

    bool Maximised() const { return (SDL_GetWindowFlags(MainWindowHandle) & SDL_WINDOW_MAXIMIZED) != 0; }
    void ClickMaximiseButton() {
        const PixelRect r = CaptionButtonRects[1];
        ClickAt(static_cast<float>(r.left + r.right) / 2.0f, static_cast<float>(r.top + r.bottom) / 2.0f);
    }
};

TEST_F(RealInputTest, ClicksLandWhereThePointerIsAfterMaximiseAndMove) {
    int width = 0;
    int height = 0;
    SDL_GetWindowSize(MainWindowHandle, &width, &height);
    ClickEventsTabAtItsCentre("as opened");

    ClickMaximiseButton();
    ASSERT_TRUE(PumpUntil([&] {
        int w = 0;
        int h = 0;
        SDL_GetWindowSize(MainWindowHandle, &w, &h);
        return Maximised() && w > width;
    })) << "the window manager maximised the window";
    ASSERT_TRUE(WaitForSteadyWindow()) << "the maximised window kept its place";
    ClickEventsTabAtItsCentre("maximised by its own button");

    ClickMaximiseButton();  // now the restore button
    ASSERT_TRUE(PumpUntil([&] {
        int w = 0;
        int h = 0;
        SDL_GetWindowSize(MainWindowHandle, &w, &h);
        return !Maximised() && w == width && h == height;
    })) << "the window manager restored the window's size";
    ASSERT_TRUE(WaitForSteadyWindow()) << "the restored window kept its place";
    ClickEventsTabAtItsCentre("restored");

    // A move by the title bar's empty part, as a user drags it.
    int beforeX = 0;
    int beforeY = 0;
    input_->WindowOrigin(beforeX, beforeY);
    const WindowChrome& chrome = GlobalAppState.windowChrome;
    const float grabX = (chrome.dragLeft + chrome.dragRight) / 2.0f;
    const float grabY = chrome.titleHeight / 2.0f;
    MoveTo(grabX, grabY);
    Press(true);
    int screenX = 0;
    int screenY = 0;
    input_->WindowOrigin(screenX, screenY);
    for (int step = 1; step <= 6; ++step) {
        // Screen positions: the window follows the pointer meanwhile.
        int x = 0;
        int y = 0;
        input_->WindowOrigin(x, y);
        input_->MoveTo(grabX + static_cast<float>(screenX - x + 30 * step),
                       grabY + static_cast<float>(screenY - y + 20 * step));
        PumpFor(0.1);
    }
    Press(false);
    int afterX = 0;
    int afterY = 0;
    ASSERT_TRUE(PumpUntil([&] {
        input_->WindowOrigin(afterX, afterY);
        return afterX != beforeX || afterY != beforeY;
    })) << "the window manager moved the window";
    ASSERT_TRUE(WaitForSteadyWindow()) << "the moved window came to rest";
    ClickEventsTabAtItsCentre("moved");
}

// In the maximised window, a real press on the weight editor and a 30-pixel
// upward move, with no other clicks: the offset rises by 30 / the editor's
// height, not by the pointer's way onto the editor.
TEST_F(RealInputTest, WeightEditorDragCountsFromThePress) {
    ClickMaximiseButton();
    ASSERT_TRUE(PumpUntil([&] { return Maximised(); })) << "the window manager maximised the window";
    PumpFor(0.3);
    AppState& s = GlobalAppState;
    Project& p = LoadOneSpot(2.0f);
    s.selectedEvents = {0};
    s.selectedEvent = 0;
    s.activeTab = 0;
    Draw();
    ImGuiWindow* scroll = test::FindActiveWindow("##inspscroll");
    if (scroll == nullptr) {
        RunLoopPass();
        scroll = test::FindActiveWindow("##inspscroll");
    }
    ASSERT_NE(scroll, nullptr);

    // The editors' places as the inspector lays them out.
    UILayoutInputs in;
    in.displayWidth = ImGui::GetIO().DisplaySize.x;
    in.displayHeight = ImGui::GetIO().DisplaySize.y;
    in.fontSize = s.fonts.bodyFont != nullptr ? s.fonts.bodyFont->FontSize * ImGui::GetIO().FontGlobalScale : 13.0f;
    const InspectorMetrics m = ComputeInspectorMetrics(ComputeUILayout(in));
    const float fh = m.fontSize + 2.0f * ImGui::GetStyle().FramePadding.y;
    const float y0 = m.padding + 2.0f * fh + 2.0f * m.gap;
    const float yb = m.height - m.padding - fh;
    const float eh = std::max(2.0f * fh + m.gap, (yb - m.gap - y0 - m.gap) / 2.0f);
    const float x = scroll->Pos.x + m.padding + 0.3f * (m.contentWidth - fh - m.gap);
    const float y = scroll->Pos.y + y0 + 0.6f * eh;

    // From far away straight onto the editor, pressed at once.
    input_->MoveTo(x, y + 250.0f);
    PumpFor(0.15);
    input_->MoveTo(x, y);
    input_->Button(1, true);
    for (int step = 1; step <= 3; ++step) MoveTo(x, y - 10.0f * static_cast<float>(step));
    Press(false);
    EXPECT_NEAR(p.events[0].weightOffset, 30.0f / eh, 0.1f * 30.0f / eh) << "editor height " << eh;
}

// The menu opened by the title bar's menu button closes on Escape, also
// while the pointer rests on a row whose submenu it opened.
TEST_F(RealInputTest, EscapeClosesTheMenu) {
    Draw();
    const WindowChrome& chrome = GlobalAppState.windowChrome;
    // The menu button sits just left of the caption's empty part.
    ClickAt(chrome.dragLeft - 10.0f, chrome.titleHeight / 2.0f);
    const auto menuOpen = [] { return !GImGui->OpenPopupStack.empty(); };
    ASSERT_TRUE(PumpUntil(menuOpen, 2.0)) << "the menu opened";
    const ImGuiWindow* menu = GImGui->OpenPopupStack[0].Window;
    ASSERT_NE(menu, nullptr);
    MoveTo(menu->Pos.x + menu->WindowPadding.x + 10.0f, menu->Pos.y + menu->WindowPadding.y + 6.0f);
    ASSERT_TRUE(PumpUntil([] { return GImGui->OpenPopupStack.Size == 2; }, 2.0)) << "the submenu opened on hover";
    input_->Key(XK_Escape, true);
    input_->Key(XK_Escape, false);
    EXPECT_TRUE(PumpUntil([&] { return !menuOpen(); }, 2.0)) << "Escape closed the menu";
}

// A Ctrl chord whose press and release reach the program in one batch is
// decoded with its Ctrl: Ctrl+1 shows the events tab, where 1 alone would
// place a Spot.
TEST_F(RealInputTest, ChordWithinOneFrameKeepsItsCtrl) {
    AppState& s = GlobalAppState;
    CurrentProject.totalDuration = 30.0f;
    struct Case {
        const char* name;
        std::vector<KeyStep> earlier;  // sent a frame before the rest
        std::vector<KeyStep> batch;
    };
    const Case cases[] = {
        {"released in order", {}, {{XK_Control_L, true}, {XK_1, true}, {XK_1, false}, {XK_Control_L, false}}},
        {"Ctrl let go first", {}, {{XK_Control_L, true}, {XK_1, true}, {XK_Control_L, false}, {XK_1, false}}},
        {"Ctrl held from an earlier frame", {{XK_Control_L, true}},
         {{XK_1, true}, {XK_Control_L, false}, {XK_1, false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        s.activeTab = 2;
        Draw();
        if (!c.earlier.empty()) {
            SendKeys(c.earlier);
            ASSERT_TRUE(PumpUntil([] { return (SDL_GetModState() & KMOD_CTRL) != 0; }))
                << "the earlier Ctrl reached the program";
        }
        SendKeys(c.batch);
        // Until the batch was read whole: its Ctrl is up again.
        EXPECT_TRUE(PumpUntil([&] { return s.activeTab == 0 && (SDL_GetModState() & KMOD_CTRL) == 0; }))
            << "Ctrl+1 showed the events tab";
        EXPECT_TRUE(CurrentProject.events.empty()) << "no Spot was placed";
        CurrentProject.events.clear();
    }
}

// The open menu has the keyboard: accelerators and the frame's keys do
// nothing, and the menu stays open.
TEST_F(RealInputTest, KeysDoNothingWhileTheMenuIsOpen) {
    AppState& s = GlobalAppState;
    Project& p = LoadOneSpot(1.0f);
    s.unsavedChanges = false;
    s.activeTab = 2;
    s.viewStart = 5.0f;
    s.viewEnd = 10.0f;
    OpenAppMenu();
    struct Case {
        const char* name;
        std::vector<KeyStep> keys;
    };
    const Case cases[] = {
        {"Ctrl+W would close the project", {{XK_Control_L, true}, {XK_w, true}, {XK_w, false}, {XK_Control_L, false}}},
        {"Ctrl+0 would zoom to fit", {{XK_Control_L, true}, {XK_0, true}, {XK_0, false}, {XK_Control_L, false}}},
        {"Ctrl+1 would show the events tab",
         {{XK_Control_L, true}, {XK_1, true}, {XK_1, false}, {XK_Control_L, false}}},
        {"1 would place a Spot", {{XK_1, true}, {XK_1, false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SendKeys(c.keys);
        PumpFor(0.3);
        EXPECT_EQ(p.events.size(), 1u);
        EXPECT_EQ(s.activeTab, 2);
        EXPECT_FLOAT_EQ(s.viewStart, 5.0f);
        EXPECT_FLOAT_EQ(s.viewEnd, 10.0f);
        EXPECT_TRUE(s.PendingMenuCommand.empty()) << "nothing waits to run after the menu";
        EXPECT_TRUE(MenuOpen()) << "the menu stays open";
    }
}

// Escape on a palette's menu closes that menu and nothing else: the
// selected event stays selected.
TEST_F(RealInputTest, EscapeClosesThePaletteMenuAndKeepsTheSelection) {
    AppState& s = GlobalAppState;
    Palette palette;
    palette.name = "Doors";
    palette.folder = runtime_.file("Doors");
    palette.enabled = true;
    SoundLibrary.palettes = {palette};
    LoadOneSpot(1.0f);
    s.selectedEvents = {0};
    s.selectedEvent = 0;
    s.activeTab = 2;
    Draw();
    ImGuiWindow* list = test::FindActiveWindow("##libscroll");
    ASSERT_NE(list, nullptr);
    // The row's context button sits at the row's right end and shows while
    // the pointer is over the row: walk in from the right until it is hovered.
    const float rowY = list->Pos.y + 1.3f * ImGui::GetFontSize();
    MoveTo(list->Pos.x + list->Size.x * 0.5f, rowY);
    bool hovered = false;
    for (float x = list->Pos.x + list->Size.x - 4.0f; x > list->Pos.x + list->Size.x * 0.6f && !hovered; x -= 4.0f) {
        input_->MoveTo(x, rowY);
        PumpFor(0.05);
        hovered = GImGui->HoveredIdPreviousFrame != 0;
    }
    ASSERT_TRUE(hovered) << "the row's context button";
    Press(true);
    Press(false);
    ASSERT_TRUE(PumpUntil(MenuOpen, 2.0)) << "the palette menu opened";

    Tap(XK_Escape);
    EXPECT_TRUE(PumpUntil([] { return !MenuOpen(); }, 2.0)) << "Escape closed the palette menu";
    PumpFor(0.2);
    EXPECT_EQ(s.selectedEvents, (std::set<std::int32_t>{0})) << "the Escape reached nothing under the menu";
    EXPECT_EQ(s.selectedEvent, 0);
}

// A drag by the title of the maximised window restores it to its normal
// size and carries it with the pointer, which stays on its title bar at
// the same place along it.
TEST_F(RealInputTest, TitleDragFromTheMaximisedWindowRestoresItUnderThePointer) {
    int normalWidth = 0;
    int normalHeight = 0;
    WindowSize(normalWidth, normalHeight);
    ClickMaximiseButton();
    ASSERT_TRUE(PumpUntil([&] {
        int w = 0;
        int h = 0;
        WindowSize(w, h);
        return Maximised() && w > normalWidth;
    })) << "the window manager maximised the window";
    PumpFor(0.3);
    int maximisedWidth = 0;
    int maximisedHeight = 0;
    WindowSize(maximisedWidth, maximisedHeight);
    const ImVec2 grab = TitleGrabPoint();

    MoveTo(grab.x, grab.y);
    Press(true);
    int startX = 0;
    int startY = 0;
    input_->WindowOrigin(startX, startY);
    // The pointer's way on the screen; the window moves meanwhile.
    const auto pointerAt = [&](int step, int& x, int& y) {
        x = startX + static_cast<int>(grab.x) + 25 * step;
        y = startY + static_cast<int>(grab.y) + 15 * step;
    };
    int pointerX = 0;
    int pointerY = 0;
    for (int step = 1; step <= 8; ++step) {
        pointerAt(step, pointerX, pointerY);
        int x = 0;
        int y = 0;
        input_->WindowOrigin(x, y);
        input_->MoveTo(static_cast<float>(pointerX - x), static_cast<float>(pointerY - y));
        PumpFor(0.1);
    }
    const float titleHeight = GlobalAppState.windowChrome.titleHeight;
    float alongX = -1.0f;
    float alongY = -1.0f;
    const bool restored = PumpUntil([&] {
        int w = 0;
        int h = 0;
        WindowSize(w, h);
        int x = 0;
        int y = 0;
        input_->WindowOrigin(x, y);
        alongX = static_cast<float>(pointerX - x) / static_cast<float>(w);
        alongY = static_cast<float>(pointerY - y);
        return !Maximised() && w < maximisedWidth && std::abs(alongX - grab.x / maximisedWidth) < 0.02f;
    });
    ASSERT_TRUE(restored) << "restored: " << !Maximised() << ", pointer at " << alongX << " of the width";
    int w = 0;
    int h = 0;
    WindowSize(w, h);
    EXPECT_EQ(w, normalWidth) << "the normal size";
    EXPECT_EQ(h, normalHeight);
    EXPECT_GE(alongY, 0.0f);
    EXPECT_LT(alongY, titleHeight) << "the pointer is on the title bar";

    // The drag goes on: the restored window keeps following the pointer,
    // which keeps its place on the title, until the button is released.
    int grabX = 0;
    int grabY = 0;
    {
        int x = 0;
        int y = 0;
        input_->WindowOrigin(x, y);
        grabX = pointerX - x;
        grabY = pointerY - y;
    }
    for (int step = 9; step <= 14; ++step) {
        SCOPED_TRACE(step);
        pointerAt(step, pointerX, pointerY);
        int x = 0;
        int y = 0;
        input_->WindowOrigin(x, y);
        input_->MoveTo(static_cast<float>(pointerX - x), static_cast<float>(pointerY - y));
        const bool followed = PumpUntil(
            [&] {
                input_->WindowOrigin(x, y);
                return std::abs(pointerX - x - grabX) <= 2 && std::abs(pointerY - y - grabY) <= 2;
            },
            2.0);
        EXPECT_TRUE(followed) << "the window stayed at " << x << "," << y << " while the pointer went to " << pointerX
                              << "," << pointerY;
    }
    Press(false);
    int releasedX = 0;
    int releasedY = 0;
    input_->WindowOrigin(releasedX, releasedY);
    MoveTo(static_cast<float>(grabX + 60), static_cast<float>(grabY + 40));
    int x = 0;
    int y = 0;
    input_->WindowOrigin(x, y);
    EXPECT_EQ(x, releasedX) << "the release ends the drag";
    EXPECT_EQ(y, releasedY);
}

// A double click on the title maximises the window and another restores it,
// every time, at a quick hand's, a mouse's and a touchpad's pace and just
// inside the desktop's double-click time, and the window stays on the
// screen; two clicks slower than the desktop's time leave it as it was. The
// X server makes each pair of clicks and stamps them as it makes them, so a
// slow loop pass cannot stretch them: the window must tell a double click by
// those stamps, and by the places the server gave the presses, on any
// machine. (On a loaded machine one in five was missed: the restored
// window's first press read at the place of an older motion, on the resize
// band.) A loaded server makes the second press late, as a loaded desktop
// reads a hand's late: its stamps say what the pair was, and a pair it made
// slower than the desktop's time, which no desktop takes for a double
// click, is sent again.
TEST_F(RealInputTest, DoubleClickOnTheTitleTogglesMaximise) {
    // The rule is the UI thread's alone, which the release and address-
    // sanitizer runs check; under ThreadSanitizer the window manager's part
    // in the first press was seen to race the program's too often to tell.
    if (test::UnderThreadSanitizer()) GTEST_SKIP() << "the double click is checked by the other builds";
    // A sanitizer build reads a press so late that the window manager may
    // already hold the pointer for the move a press held 30 ms begins: there
    // the clicks are a hand's, still well inside the desktop's limit.
    const bool slow = test::UnderSanitizer();
    // The desktop's time, as the window reads it.
    const unsigned long limit = ReadDesktopDoubleClick().milliseconds;
    struct Pace {
        const char* name;
        unsigned long held, apart;  // press to release, press to press
        int pairs;                  // in a row: one missed in five was seen
        bool doubleClick;
    };
    const std::vector<Pace> paces = {
        {"a quick hand", slow ? 60ul : 30ul, slow ? 210ul : 130ul, 2, true},
        {"a quicker hand", slow ? 60ul : 30ul, slow ? 160ul : 70ul, 2, true},
        {"a mouse", 80, 200, 8, true},
        {"a touchpad", 110, 270, 6, true},
        // Either side of the desktop's time: a window that used a time of
        // its own, shorter or longer, would miss one or take the other.
        {"a slow hand, inside the desktop's double click", 120, limit * 85 / 100, 2, true},
        {"slower than the desktop's double click", 120, limit + 150, 2, false},
    };
    constexpr int kSends = 5;  // of a pair the server may stretch past the limit
    SDL_Rect usable{};
    ASSERT_EQ(SDL_GetDisplayUsableBounds(SDL_GetWindowDisplayIndex(MainWindowHandle), &usable), 0);
    for (const Pace& pace : paces) {
        for (int pair = 0; pair < pace.pairs; ++pair) {
            bool made = false;  // the server made the pair as the row asks
            for (int send = 0; send < kSends && !made; ++send) {
                const bool wasMaximised = Maximised();
                SCOPED_TRACE(testing::Message() << pace.name << ", " << (wasMaximised ? "restore" : "maximise") << " #"
                                                << pair << " (send " << send + 1 << "), held " << pace.held << " ms, "
                                                << pace.apart << " ms apart");
                // No double click with the last press.
                PumpFor(static_cast<double>(limit) / 1000.0 + 0.2);
                const ImVec2 grab = TitleGrabPoint();
                MoveTo(grab.x, grab.y);
                const std::vector<unsigned long> presses =
                    input_->Clicks(1, {0, pace.held, pace.apart - pace.held, pace.held});
                ASSERT_EQ(presses.size(), 2u) << "the server reported the presses it made (XInput 2)";
                // The server's clock is 32 bits of milliseconds.
                const unsigned long stamped = static_cast<std::uint32_t>(presses[1] - presses[0]);
                const bool within = stamped <= limit;
                made = within == pace.doubleClick;
                if (within) {
                    EXPECT_TRUE(PumpUntil([&] { return Maximised() != wasMaximised; }, 20.0))
                        << "the presses were " << stamped << " ms apart by the server's stamps, inside the desktop's "
                        << limit << " ms";
                } else {
                    EXPECT_FALSE(PumpUntil([&] { return Maximised() != wasMaximised; }, 1.0))
                        << "the presses were " << stamped << " ms apart by the server's stamps, beyond the desktop's "
                        << limit << " ms";
                }
                ASSERT_TRUE(WaitForSteadyWindow());
                int x = 0;
                int y = 0;
                input_->WindowOrigin(x, y);
                EXPECT_GE(y, usable.y) << "the title bar went off the screen";
                EXPECT_GE(x, usable.x) << "the window went off the screen";
            }
            ASSERT_TRUE(made) << pace.name << ": in " << kSends << " sends the server never made the presses "
                              << (pace.doubleClick ? "inside" : "beyond") << " the desktop's " << limit << " ms";
        }
    }
}

// At four frames a second, a run of Down taps and M made while one frame
// draws: every Down moves the selection one event on and M mutes the event
// reached, not one before it.
TEST_F(RealInputTest, EveryKeyOfARunActsInOrderAtAFewFramesASecond) {
    AppState& s = GlobalAppState;
    Project& p = CurrentProject;
    p.totalDuration = 30.0f;
    for (int i = 0; i < 7; ++i) {
        Event spot;
        spot.shape = KindValue(EventKind::Spot);
        spot.time = 1.0f + 2.0f * static_cast<float>(i);
        spot.duration = 1.0f;
        p.events.push_back(spot);
    }
    s.activeTab = 0;
    s.SelectEvent(0);
    Draw();
    // A hand's pace, all while one slow frame draws. (Sent with no pause,
    // the server stamps a release and the next press alike, which SDL takes
    // for the key's own repeat.)
    const std::vector<KeyStep> run = {{XK_Down, true}, {XK_Down, false}, {XK_Down, true}, {XK_Down, false},
                                      {XK_Down, true}, {XK_Down, false}, {XK_m, true},    {XK_m, false}};
    for (const KeyStep& step : run) {
        input_->Key(step.key, step.down);
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    const auto muted = [&] {
        std::vector<int> indices;
        for (std::size_t i = 0; i < p.events.size(); ++i)
            if (p.events[i].muted) indices.push_back(static_cast<int>(i));
        return indices;
    };
    ASSERT_TRUE(PumpSlowlyUntil([&] { return !muted().empty(); }, 10.0)) << "M muted an event";
    PumpSlowlyUntil([] { return false; }, 1.0);  // any key still waiting acts
    EXPECT_EQ(s.selectedEvent, 3) << "three Downs from the first event";
    EXPECT_EQ(muted(), std::vector<int>{3});
}

// At four frames a second, a command from the menu or an accelerator and
// Space right after it: both act. Space's command used to take the frame's
// one command, and what the menu or the accelerator had posted was lost.
TEST_F(RealInputTest, AMenuCommandOrAnAcceleratorAndTheKeyAfterItBothAct) {
    AppState& s = GlobalAppState;
    LoadOneSpot(1.0f);
    s.activeTab = 0;
    // A project is saved in a folder of its own name.
    const std::string saved = runtime_.file("Kept") + "/Kept.kvproj";
    std::filesystem::create_directories(runtime_.file("Kept"));
    s.projectPath = saved;
    s.executableFolder = runtime_.path().string();  // no guide there
    const std::string noGuide = "User guide not found: " + runtime_.file("Korvel User Guide.pdf");
    std::vector<DrawnItemRect> items;
    const auto itemCentre = [&](const std::string& name, float& x, float& y) {
        items.clear();
        SetDrawnItemLog(&items);
        RunLoopPass();
        SetDrawnItemLog(nullptr);
        for (const DrawnItemRect& r : items) {
            if (r.name != name) continue;
            x = (r.minX + r.maxX) / 2.0f;
            y = (r.minY + r.maxY) / 2.0f;
            return true;
        }
        return false;
    };
    const std::vector<KeyStep> space = {{XK_space, true}, {XK_space, false}};
    struct Case {
        const char* name;
        std::function<void()> give;  // the command, then Space at once
        std::function<bool()> acted;
    };
    const std::vector<Case> cases = {
        {"File > Save, then Space",
         [&] {
             OpenAppMenu();
             float x = 0.0f;
             float y = 0.0f;
             ASSERT_TRUE(PumpUntil([&] { return itemCentre("File", x, y); }, 2.0)) << "the menu shows File";
             MoveTo(x, y);
             ASSERT_TRUE(PumpUntil([&] { return itemCentre("Save", x, y); }, 2.0)) << "File opened its menu";
             MoveTo(x, y);
             input_->Button(1, true);
             std::this_thread::sleep_for(std::chrono::milliseconds(25));
             input_->Button(1, false);
             std::this_thread::sleep_for(std::chrono::milliseconds(25));
         },
         [&] { return std::filesystem::exists(saved); }},
        {"Ctrl+=, then Space",
         [&] {
             s.viewStart = 0.0f;
             s.viewEnd = 30.0f;
             SendKeys({{XK_Control_L, true}, {XK_equal, true}, {XK_equal, false}, {XK_Control_L, false}});
         },
         [&] { return s.ViewSpan() < 29.0f; }},
        {"F1, then Space", [&] { Tap(XK_F1); }, [&] { return s.statusMessage == noGuide; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        s.statusMessage.clear();
        Draw();
        const bool playing = s.playing;
        c.give();
        if (HasFatalFailure()) return;
        for (const KeyStep& step : space) {
            input_->Key(step.key, step.down);
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        // What the command shows may be replaced after it (Space's own
        // status), so it is watched for frame by frame.
        bool acted = false;
        PumpSlowlyUntil([&] {
            acted = acted || c.acted();
            return acted && s.playing != playing;
        }, 5.0);
        EXPECT_TRUE(acted) << "the command before Space acted";
        EXPECT_NE(s.playing, playing) << "Space acted";
        EXPECT_FALSE(MenuOpen());
    }
    s.projectPath.clear();
}

// A drag of 200 px in ten moves (or held 2 s before the release) behaves the
// same at a few frames a second as at the full rate: from an event not yet
// selected, the press only selects it and it stays where it was; from one
// already selected, it lands where the pointer let go. A slow frame must not
// turn the one into the other.
TEST_F(RealInputTest, ADragMovesAnEventOnlyOnceItIsSelectedAtAnyFrameRate) {
    AppState& s = GlobalAppState;
    Project& p = CurrentProject;
    p.totalDuration = 30.0f;
    p.fps = 25.0f;
    struct Case {
        const char* name;
        double frame;  // seconds a loop pass takes; 0: the full rate
        int holdMs;    // before the release
        bool selected;
    };
    const Case cases[] = {
        {"unselected, four frames a second", 0.25, 0, false},
        {"unselected, held, four frames a second", 0.25, 2000, false},
        {"unselected, full rate", 0.0, 0, false},
        {"already selected, four frames a second", 0.25, 0, true},
    };
    test::XInput hand(MainWindowHandle);  // its own connection, for its own thread
    ASSERT_TRUE(hand.ready());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Event metal;
        metal.shape = KindValue(EventKind::Spot);
        metal.time = 5.0f;
        metal.duration = 1.0f;
        Event other = metal;
        other.time = 25.0f;
        p.events = {metal, other};
        s.selectedEvents.clear();
        s.selectedEvent = -1;
        if (c.selected) s.SelectEvent(0);
        s.activeTab = 0;
        s.eventLaneExpanded = false;
        s.viewStart = 0.0f;
        s.viewEnd = 30.0f;
        Draw();
        const float x = TimeToX(5.0f);
        const float y = Timeline.markerTop + 12.0f;
        const float want = SnapToFrame(XToTime(x + 200.0f), p.fps);
        MoveTo(x, y);
        std::atomic<bool> released{false};
        std::thread drag([&] {
            hand.Button(1, true);
            for (int i = 1; i <= 10; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(40));
                hand.MoveTo(x + 20.0f * static_cast<float>(i), y);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(40 + c.holdMs));
            hand.Button(1, false);
            released.store(true);
        });
        const auto over = [&] { return released.load() && !ImGui::IsAnyItemActive(); };
        const bool ended = c.frame > 0.0 ? PumpSlowlyUntil(over, 10.0, c.frame) : PumpUntil(over, 10.0);
        drag.join();
        ASSERT_TRUE(ended) << "the release reached the window within 10 s";
        PumpSlowlyUntil([] { return false; }, 0.5, c.frame > 0.0 ? c.frame : 0.02);
        if (c.selected) EXPECT_NEAR(p.events[0].time, want, 1.5f / p.fps) << "the event landed where the pointer let go";
        else EXPECT_EQ(p.events[0].time, 5.0f) << "the press that selects it moves nothing";
        EXPECT_EQ(p.events[1].time, 25.0f);
        EXPECT_EQ(s.selectedEvents, std::set<std::int32_t>{0});
    }
}

// Enter ends the keyword field; B right after it, read by the next frame of
// a slow machine, builds (here: says why it cannot, with no sounds loaded).
// It did nothing and said nothing.
TEST_F(RealInputTest, BRightAfterEnterInTheKeywordFieldActs) {
    AppState& s = GlobalAppState;
    Project& p = CurrentProject;
    ClickIntoTheKeywordFieldOfASpot();
    if (HasFatalFailure()) return;
    SendKeys({{XK_d, true}, {XK_d, false}, {XK_o, true}, {XK_o, false}});
    ASSERT_TRUE(PumpUntil([&] { return std::string(p.events[0].keywords) == "do"; }, 5.0)) << p.events[0].keywords;
    s.statusMessage.clear();
    SendKeys({{XK_Return, true}, {XK_Return, false}, {XK_b, true}, {XK_b, false}});
    EXPECT_TRUE(PumpSlowlyUntil([&] { return !s.statusMessage.empty(); }, 5.0)) << "B said nothing";
    EXPECT_NE(s.statusMessage.find("No sounds loaded"), std::string::npos) << s.statusMessage;
    EXPECT_EQ(std::string(p.events[0].keywords), "do") << "B went to no field";
}

// A word typed in the keyword field, Enter and B, all at a hand's pace
// while one frame of a loaded machine draws (0.4-2 s): the word reaches the
// event before B acts, at any frame length.
TEST_F(RealInputTest, AWordEnterAndBInOneLongFrameActInOrder) {
    AppState& s = GlobalAppState;
    Project& p = CurrentProject;
    // Words of the library, so that the field's list shows under the word.
    SoundLibrary.keywordIndex.entries = {{"door", "door", 9}, {"doorbell", "doorbell", 5}};
    for (const double frame : {0.25, 1.0, 2.0}) {
        SCOPED_TRACE(frame);
        ClickIntoTheKeywordFieldOfASpot();
        if (HasFatalFailure()) break;
        s.statusMessage.clear();
        std::string keywordsWhenBActed;
        const std::vector<KeyStep> run = {{XK_d, true},      {XK_d, false},      {XK_o, true}, {XK_o, false},
                                          {XK_o, true},      {XK_o, false},      {XK_r, true}, {XK_r, false},
                                          {XK_Return, true}, {XK_Return, false}, {XK_b, true}, {XK_b, false}};
        for (const KeyStep& step : run) {
            input_->Key(step.key, step.down);
            std::this_thread::sleep_for(std::chrono::milliseconds(step.key == XK_Return && !step.down ? 300 : 40));
        }
        EXPECT_TRUE(PumpSlowlyUntil(
            [&] {
                if (!s.statusMessage.empty() && keywordsWhenBActed.empty()) keywordsWhenBActed = p.events[0].keywords;
                return !s.statusMessage.empty();
            },
            20.0, frame))
            << "B said nothing";
        EXPECT_NE(s.statusMessage.find("No sounds loaded"), std::string::npos) << s.statusMessage;
        EXPECT_EQ(keywordsWhenBActed, "door") << "the word was the event's when B acted";
        PumpSlowlyUntil([] { return false; }, 2.0 * frame);
        EXPECT_EQ(std::string(p.events[0].keywords), "door");
        EXPECT_FALSE(TextFieldHasKeyboard());
    }
    SoundLibrary.keywordIndex.entries.clear();
}

// A double click on a launcher card's recent project, at frames of a
// quarter of a second to two seconds: the project is taken (here, missing,
// it leaves the list and says so). The clicks are made by the X server while
// the loop draws or waits, so their presses land in one frame or in two,
// whichever the frames make of them; a pair is started at the frame's start
// and another half a frame in.
TEST_F(RealInputTest, DoubleClickOnALauncherCardActsAtAFewFramesASecond) {
    AppState& s = GlobalAppState;
    const std::string missing = runtime_.file("Gone.korvel");
    const unsigned long limit = ReadDesktopDoubleClick().milliseconds;
    test::XInput hand(MainWindowHandle);  // its own connection, for its own thread
    ASSERT_TRUE(hand.ready());
    const double frames[] = {0.25, 0.4, 1.0, 2.0};
    constexpr int kDoubleClicks = 4;  // for each frame length
    constexpr int kSends = 8;         // of pairs a loaded server may stretch past the limit
    for (const double frame : frames) {
        int taken = 0;
        for (int send = 0; send < kSends && taken < kDoubleClicks; ++send) {
            SCOPED_TRACE(testing::Message() << "frames of " << static_cast<int>(frame * 1000.0) << " ms, double click " << taken + 1 << ", send "
                                            << send + 1);
            s.recentProjects = {missing};
            s.launcherOpen = true;
            s.launcherDismissed = false;
            s.statusMessage.clear();
            Draw();
            ASSERT_TRUE(s.launcherOpen);
            const LauncherRect row = LastLauncherRects.firstRow;
            MoveTo(row.CentreX(), row.CentreY());
            PumpFor(static_cast<double>(limit) / 1000.0 + 0.2);  // no double click with the last press
            const auto into = std::chrono::duration<double>(taken % 2 == 0 ? 0.0 : frame / 2.0);
            std::vector<unsigned long> presses;
            std::thread clicker([&] {
                std::this_thread::sleep_for(into);
                presses = hand.Clicks(1, {0, 40, 110, 40});
            });
            // Press, release, press, release: four frames at most, and the wait.
            const bool acted = PumpSlowlyUntil([&] { return s.recentProjects.empty(); }, 6.0 * frame + 2.0, frame);
            clicker.join();
            ASSERT_EQ(presses.size(), 2u) << "the server reported the presses it made (XInput 2)";
            const unsigned long stamped = static_cast<std::uint32_t>(presses[1] - presses[0]);
            if (stamped > limit) {
                EXPECT_FALSE(acted) << "presses " << stamped << " ms apart are two clicks";
                continue;
            }
            EXPECT_TRUE(acted) << "presses " << stamped << " ms apart by the server's stamps, inside the desktop's "
                               << limit << " ms";
            EXPECT_EQ(s.statusMessage, "File not found \xe2\x80\x94 removed from recent");
            ++taken;
        }
        EXPECT_EQ(taken, kDoubleClicks) << "the server made too few pairs inside the desktop's time";
    }
    s.launcherOpen = false;
    s.recentProjects.clear();
}

// F1 where the guide cannot be shown says why on the status line, and where
// the guide is (or should be).
// Escape pressed in the middle of a long frame stops a running build: no
// event of it begins after the key. The window read its keys once a loop
// pass, so with frames of half a second to two seconds the build went on
// for the rest of the frame, building event after event after the key.
TEST_F(RealInputTest, NoEventOfABuildBeginsAfterEscapeInALongFrame) {
    using Clock = std::chrono::steady_clock;
    BackgroundJob& job = GlobalAppState.backgroundJob;
    for (const double frame : {0.5, 2.0}) {
        SCOPED_TRACE(frame);
        // A build of many short events, each looking for the stop first, as
        // the build's event loop does; when each began, by the job's thread.
        std::vector<Clock::time_point> begun;
        begun.reserve(1000);
        StartBackgroundJob(
            "Building...",
            [&] {
                for (int event = 0; event < 1000 && !job.cancel.load(); ++event) {
                    begun.push_back(Clock::now());
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                }
                job.done.store(true, std::memory_order_release);
            },
            true, -1.0f, JobKind::Build);
        job.revealBuildProgress = true;  // a live job: the window draws on
        ASSERT_TRUE(RunLoopPass());     // starts its worker
        ASSERT_TRUE(job.threadStarted);
        // Two long frames, Escape a third of the way into the second.
        auto frameStart = Clock::now();
        RunLoopPass();
        std::this_thread::sleep_until(frameStart + std::chrono::duration<double>(frame));
        frameStart = Clock::now();
        RunLoopPass();
        std::this_thread::sleep_until(frameStart + std::chrono::duration<double>(frame / 3.0));
        const Clock::time_point pressed = Clock::now();
        input_->Key(XK_Escape, true);
        input_->Key(XK_Escape, false);
        std::this_thread::sleep_until(frameStart + std::chrono::duration<double>(frame));
        EXPECT_TRUE(PumpSlowlyUntil([&] { return !job.active.load(); }, 10.0, frame)) << "the stopped job never ended";
        ASSERT_FALSE(job.active.load());
        const auto after = std::ranges::count_if(begun, [&](Clock::time_point t) { return t > pressed; });
        // The key reaches the server a moment after it is sent: an event may
        // begin in that moment, and no more.
        EXPECT_LE(after, 1) << "events begun after Escape";
        EXPECT_GT(begun.size(), 0u);
    }
}

TEST_F(RealInputTest, UserGuideKeySaysWhyNothingOpened) {
    AppState& s = GlobalAppState;
    const std::string programFolder = std::filesystem::path(KORVEL_EXECUTABLE).parent_path().string();
    GAppInfo* handler = g_app_info_get_default_for_type("application/pdf", FALSE);
    const bool noHandler = handler == nullptr;
    if (handler != nullptr) g_object_unref(handler);
    struct Case {
        const char* name;
        std::string folder;
        std::string status;
        bool needsNoHandler;
    };
    const Case cases[] = {
        {"no program for PDF files", programFolder,
         "No program is set to open PDF files. The user guide is at " + programFolder + "/Korvel User Guide.pdf",
         true},
        {"no guide", runtime_.path().string(), "User guide not found: " + runtime_.file("Korvel User Guide.pdf"),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsNoHandler && !noHandler) continue;  // this desktop has a PDF program
        s.executableFolder = c.folder;
        s.statusMessage.clear();
        Draw();
        Tap(XK_F1);
        EXPECT_TRUE(PumpUntil([&] { return s.statusMessage == c.status; }, 2.0)) << s.statusMessage;
    }
}

}  // namespace
}  // namespace korvel
