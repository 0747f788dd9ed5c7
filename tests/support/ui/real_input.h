#pragma once
// A fixture for tests that drive the real window under a window manager
// (openbox) on the virtual display with real X pointer and key events
// (XTest), as a user's hands do.
#include <SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "library/library.h"
#include "platform/window/host.h"
#include "project/app_state.h"
#include "project/project.h"
#include "support/ui/window_frame.h"
#include "support/ui/x_input.h"

namespace korvel::test {

class RealInputWindowTest : public WindowFrameTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(wm_.running()) << "openbox did not start and take the display within 5 s "
                                      "(scripts/deps.sh installs it)";
        WindowFrameTest::SetUp();
        input_ = std::make_unique<XInput>(MainWindowHandle);
        ASSERT_TRUE(input_->ready()) << "the display has no XTest";
        PumpFor(0.3);  // the window manager maps and places the window
        // Keys reach only the window with the keyboard, and a chord sent
        // before it has it is lost whole. A loaded window manager gives it
        // late, or never to a window mapped while it was busy: as a user
        // would click the window, the test asks for it again.
        bool keyboard = PumpUntil(HasKeyboard, 2.0);
        for (int ask = 0; ask < 9 && !keyboard; ++ask) {
            SDL_RaiseWindow(MainWindowHandle);
            SDL_SetWindowInputFocus(MainWindowHandle);
            keyboard = PumpUntil(HasKeyboard, 2.0);
        }
        ASSERT_TRUE(keyboard) << "the window has the keyboard within 20 s";
    }
    void TearDown() override {
        input_.reset();
        SoundLibrary.palettes.clear();
        CurrentProject = Project{};
        GlobalAppState.selectedEvents.clear();
        GlobalAppState.selectedEvent = -1;
        WindowFrameTest::TearDown();
    }

    // Runs the loop for `seconds` (idle passes wait up to 50 ms for input).
    static void PumpFor(double seconds) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) RunLoopPass();
    }
    static bool PumpUntil(const std::function<bool()>& done, double seconds = 5.0) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            RunLoopPass();
        }
        return true;
    }
    void MoveTo(float x, float y) {
        input_->MoveTo(x, y);
        PumpFor(0.15);
    }
    void Press(bool down) {
        input_->Button(1, down);
        PumpFor(0.15);
    }
    void ClickAt(float x, float y) {
        MoveTo(x, y);
        Press(true);
        Press(false);
    }

    // Keys sent one after another with no loop pass between them: they
    // reach the program in one batch, as from a macro pad or a busy frame.
    struct KeyStep {
        unsigned long key;
        bool down;
    };
    void SendKeys(const std::vector<KeyStep>& steps) {
        for (const KeyStep& step : steps) input_->Key(step.key, step.down);
    }
    void Tap(unsigned long key) { SendKeys({{key, true}, {key, false}}); }
    // A key pressed with Ctrl held, then both let go.
    void CtrlTap(unsigned long ctrl, unsigned long key) {
        SendKeys({{ctrl, true}, {key, true}, {key, false}, {ctrl, false}});
    }

    static bool HasKeyboard() { return (SDL_GetWindowFlags(MainWindowHandle) & SDL_WINDOW_INPUT_FOCUS) != 0; }
    static bool MenuOpen() { return !GImGui->OpenPopupStack.empty(); }
    // The title bar's menu button, clicked as a user does.
    void OpenAppMenu() {
        Draw();
        const WindowChrome& chrome = GlobalAppState.windowChrome;
        // The menu button sits just left of the caption's empty part.
        ClickAt(chrome.dragLeft - 10.0f, chrome.titleHeight / 2.0f);
        ASSERT_TRUE(PumpUntil(MenuOpen, 2.0)) << "the menu opened";
    }

    WindowManager wm_;
    std::unique_ptr<XInput> input_;
};

}  // namespace korvel::test
