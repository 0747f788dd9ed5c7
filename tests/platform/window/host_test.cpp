// The host in a real window on a virtual display: start-up, the window's
// size and scale, the hand-over between two copies, input batches, reading
// back what was drawn, textures and shutdown with workers running.
#include "platform/window/host.h"

#include <GL/gl.h>
#include <SDL.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <imgui.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/background_job.h"
#include "app/frame/transport_bar.h"
#include "app/shell.h"
#include "app/theme.h"
#include "app/title_bar.h"
#include "picture/ref_audio.h"
#include "picture/video_player.h"
#include "platform/hand_over.h"
#include "platform/image_file.h"
#include "platform/process_facts.h"
#include "platform/window/event_times.h"
#include "platform/window/file_dialogs.h"
#include "platform/window/gl_host.h"
#include "platform/window/video_texture.h"
#include "playback/audio_output.h"
#include "playback/output_hook.h"
#include "playback/playback_engine.h"
#include "project/app_state.h"
#include "project/project.h"
#include "project/project_file_read.h"
#include "project/project_life.h"
#include "project/project_life_steps.h"
#include "project/thumbnail.h"
#include "project/project_file_fixture.h"
#include "support/at_scope_end.h"
#include "support/audio_fixture.h"
#include "support/child_process.h"
#include "support/held_job.h"
#include "support/temp_dir.h"
#include "support/video_fixture.h"

// Last, and its macros that clash with other headers' names undone.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#undef None
#undef Bool
#undef Status
#undef True
#undef False
#undef Always

namespace korvel {
namespace {

void SetDesktopDpi(int dpi) {
    const std::string command = "echo 'Xft.dpi: " + std::to_string(dpi) + "' | xrdb -merge";
    ASSERT_EQ(std::system(command.c_str()), 0);
}

class HostTest : public ::testing::Test {
protected:
    // Far above the longest a case waits before its Escape (two minutes for
    // a second copy under a sanitizer on a loaded machine).
    static constexpr double kDialogBoundSeconds = 180.0;

    void SetUp() override {
        // A dialog runs a loop of its own, which no frame of the test can
        // reach: one still open long after any hand would have closed it
        // is closed here and fails the test, rather than waiting for ever.
        DialogHeldTooLong = [](double openSeconds) {
            if (openSeconds < kDialogBoundSeconds) return false;
            ADD_FAILURE() << "a dialog was still open " << openSeconds << " s after it opened; closed unanswered";
            return true;
        };
        // The first frame reads the preferences and the library caches: a
        // fresh home each time, so earlier runs never change the colours.
        setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1);
        setenv("XDG_CONFIG_HOME", runtime_.file("config").c_str(), 1);
        setenv("XDG_DATA_HOME", runtime_.file("data").c_str(), 1);
        SetDesktopDpi(96);
    }
    void TearDown() override {
        ShutDown();
        DialogHeldTooLong = nullptr;
        GlobalAppState.PendingOpenPath.clear();
        GlobalAppState.CloseRequested = false;
        GlobalAppState.PendingMenuCommand.clear();
        GlobalAppState.launcherOpen = false;
        GlobalAppState.launcherDismissed = false;
    }

    void Start() {
        int exitCode = -1;
        ASSERT_TRUE(StartUp("", exitCode));
        ASSERT_NE(MainWindowHandle, nullptr);
        // The frames read back here lie under no launcher.
        GlobalAppState.launcherDismissed = true;
    }

    static void Passes(int count) {
        for (int i = 0; i < count; ++i) RunLoopPass();
    }

    static void PushKey(Uint32 type, SDL_Keycode key, Uint16 mod) {
        SDL_Event event{};
        event.type = type;
        event.key.windowID = SDL_GetWindowID(MainWindowHandle);
        event.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
        event.key.keysym.sym = key;
        event.key.keysym.scancode = SDL_GetScancodeFromKey(key);
        event.key.keysym.mod = mod;
        SDL_PushEvent(&event);
    }

    // A key pressed and let go.
    static void TapKey(SDL_Keycode key, Uint16 mod) {
        PushKey(SDL_KEYDOWN, key, mod);
        PushKey(SDL_KEYUP, key, mod);
    }

    test::TempDir runtime_;
};

TEST_F(HostTest, WindowSizeAndMinimumFollowTheDesktopDpi) {
    struct Case {
        int dpi;
        float scale;
        int width, height, minWidth, minHeight;
    };
    const Case cases[] = {
        {96, 1.0f, 1280, 720, 960, 540},
        {144, 1.5f, 1920, 1080, 1440, 810},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dpi);
        SetDesktopDpi(c.dpi);
        Start();
        EXPECT_FLOAT_EQ(UiScale, c.scale);
        int w = 0, h = 0;
        SDL_GetWindowSize(MainWindowHandle, &w, &h);
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, c.height);
        SDL_GetWindowMinimumSize(MainWindowHandle, &w, &h);
        EXPECT_EQ(w, c.minWidth);
        EXPECT_EQ(h, c.minHeight);
        EXPECT_STREQ(SDL_GetWindowTitle(MainWindowHandle), "Korvel");
        EXPECT_NE(SDL_GetWindowFlags(MainWindowHandle) & SDL_WINDOW_BORDERLESS, 0u);

        // One frame: the UI works in units, the title bar's geometry is set.
        Passes(1);
        const ImGuiIO& io = ImGui::GetIO();
        EXPECT_FLOAT_EQ(io.DisplaySize.x, 1280.0f);
        EXPECT_FLOAT_EQ(io.DisplaySize.y, 720.0f);
        EXPECT_FLOAT_EQ(io.DisplayFramebufferScale.x, c.scale);
        EXPECT_GT(GlobalAppState.windowChrome.titleHeight, 0.0f);
        EXPECT_EQ(CaptionButtonRects[2].right, c.width) << "close button at the right edge, in pixels";
        ShutDown();
    }
    SetDesktopDpi(96);
}

TEST_F(HostTest, StartUpInstallsTheHostHooks) {
    Start();
    const AppState& state = GlobalAppState;
    EXPECT_TRUE(state.windowChrome.customTitleBar);
    EXPECT_TRUE(static_cast<bool>(state.platformHooks.closeWindow));
    EXPECT_TRUE(static_cast<bool>(state.platformHooks.drawMenuButton));
    EXPECT_TRUE(static_cast<bool>(state.platformHooks.drawCaptionButtons));
    EXPECT_TRUE(static_cast<bool>(state.platformHooks.readBackBuffer));
    EXPECT_TRUE(static_cast<bool>(state.platformHooks.openVideoDialog));
    EXPECT_FALSE(state.executableFolder.empty());
    EXPECT_TRUE(MainLoopRunning);
    // The live output pulls the mixer at the engine's rate, or stays closed
    // without a device and says so; the frame's device check is installed.
    const AudioOutput& output = LiveAudioOutput;
    // The output's worker connects on its own thread: its fields are read
    // once it is done.
    const auto connected = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!AudioOutputIdle(output) && std::chrono::steady_clock::now() < connected)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(AudioOutputIdle(output)) << "the output's worker connected";
    EXPECT_TRUE(static_cast<bool>(output.render));
    EXPECT_EQ(output.transport, &LivePlaybackEngine.transport);
    EXPECT_NE(output.rtaudio, nullptr);
    EXPECT_EQ(output.requestedRate, static_cast<std::uint32_t>(LivePlaybackEngine.sampleRate));
    EXPECT_TRUE(output.open || output.statusText == "Could not open audio device") << output.statusText;
    EXPECT_TRUE(static_cast<bool>(ProjectLifeCycle.recoverAudioDevice));
    ShutDown();
    EXPECT_FALSE(MainLoopRunning);
    EXPECT_FALSE(static_cast<bool>(GlobalAppState.platformHooks.closeWindow));
    EXPECT_EQ(output.rtaudio, nullptr);
    EXPECT_FALSE(output.open);
    EXPECT_FALSE(static_cast<bool>(ProjectLifeCycle.recoverAudioDevice));
}

TEST_F(HostTest, SecondCopyHandsItsProjectToTheFirst) {
    Start();
    Passes(1);
    const std::string path = runtime_.file("Reel 2.KVPROJ");
    ASSERT_TRUE(test::WriteBytes(path, R"({"format": "Korvel", "projectDescription": "Reel 2"})"));
    // The second copy waits for the first one's answer, which its frames give.
    const std::string second = std::string("timeout 20 '") + KORVEL_EXECUTABLE + "' -x '" + path + "' >/dev/null";
    auto exited = std::async(std::launch::async, [&] { return std::system(second.c_str()); });
    while (exited.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) Passes(1);
    EXPECT_EQ(exited.get(), 0) << "the second copy exits 0 after handing over";
    // The frame that takes the handed-over path opens it.
    for (int i = 0; i < 20 && GlobalAppState.projectPath != path; ++i) Passes(1);
    EXPECT_EQ(GlobalAppState.projectPath, path);
    EXPECT_EQ(GlobalAppState.projectDescription, "Reel 2");
    EXPECT_TRUE(GlobalAppState.PendingOpenPath.empty());
}

// Waits up to `seconds` for `child` to end; kills it when it does not.
bool EndedWithin(pid_t child, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        int status = 0;
        if (waitpid(child, &status, WNOHANG) == child) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    return false;
}

// The hand on the Open dialog, run by GLib inside the dialog's own loop. It
// presses keys only on a dialog it has seen mapped and holding the
// keyboard: a key sent before that lands in another window and is lost.
// Xvfb runs no window manager to give a new window the keyboard, so the
// hand gives it, as a desktop does. Once `escapeWhen` says so, Escape, again
// every 300 ms while the dialog shows and holds the keyboard: a window that
// maps meanwhile (a second copy's) may take the keyboard between the look
// and the key, which then goes there. A dialog that outlives them is closed
// at the fixture's bound, which fails the test.
struct DialogHand {
    std::function<void()> onShown;     // once, when a dialog first shows
    std::function<bool()> escapeWhen;  // asked while a dialog shows and holds the keyboard
    bool shown = false;
    int presses = 0;
    std::chrono::steady_clock::time_point lastPress;
    std::chrono::steady_clock::time_point lastFocus;
};
DialogHand Hand;

// The dialog window showing, if any: popups (a tooltip, a completion list)
// are parts of it, not windows a key is sent to.
GtkWindow* ShownDialog() {
    GtkWindow* shown = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w != nullptr && shown == nullptr; w = w->next) {
        GtkWindow* window = GTK_WINDOW(w->data);
        if (gtk_widget_get_visible(GTK_WIDGET(window)) && gtk_window_get_window_type(window) == GTK_WINDOW_TOPLEVEL)
            shown = window;
    }
    g_list_free(windows);
    return shown;
}

gboolean DriveDialogs(gpointer) {
    GtkWindow* dialog = ShownDialog();
    if (dialog == nullptr) return G_SOURCE_CONTINUE;
    const auto now = std::chrono::steady_clock::now();
    if (!Hand.shown) {
        Hand.shown = true;
        if (Hand.onShown) Hand.onShown();
    }
    // Mapped and holding the keyboard, as the server sees it: the window
    // an XTest key goes to is the server's focus, whatever GTK believes.
    GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(dialog));
    if (window == nullptr || !gdk_window_is_viewable(window)) return G_SOURCE_CONTINUE;
    GdkDisplay* display = gdk_window_get_display(window);
    ::Display* x = GDK_DISPLAY_XDISPLAY(display);
    ::Window focus = 0;
    int revert = 0;
    XGetInputFocus(x, &focus, &revert);
    if (focus != GDK_WINDOW_XID(window)) {
        // Given at the server's present time: GTK's own present, which
        // passes the time of the last input GTK saw, left the keyboard on
        // the main window here. Asked again while the server refuses it (a
        // window it has not yet made viewable).
        if (now - Hand.lastFocus >= std::chrono::milliseconds(300)) {
            Hand.lastFocus = now;
            gdk_x11_display_error_trap_push(display);
            XSetInputFocus(x, GDK_WINDOW_XID(window), RevertToParent, CurrentTime);
            XSync(x, 0);
            gdk_x11_display_error_trap_pop_ignored(display);
        }
        return G_SOURCE_CONTINUE;
    }
    const bool press = Hand.presses == 0 ? !Hand.escapeWhen || Hand.escapeWhen()
                                         : now - Hand.lastPress >= std::chrono::milliseconds(300);
    if (press) {
        ++Hand.presses;
        Hand.lastPress = now;
        if (Display* display = XOpenDisplay(nullptr)) {
            const KeyCode escape = XKeysymToKeycode(display, XK_Escape);
            XTestFakeKeyEvent(display, escape, 1, 0);
            XTestFakeKeyEvent(display, escape, 0, 0);
            XCloseDisplay(display);
        }
    }
    return G_SOURCE_CONTINUE;
}

// The hand, on the dialogs of one case: gone with the case, however it ends.
class HandOnDialogs {
public:
    HandOnDialogs() : source_(g_timeout_add(50, DriveDialogs, nullptr)) {}
    ~HandOnDialogs() {
        g_source_remove(source_);
        Hand = DialogHand{};
    }
    HandOnDialogs(const HandOnDialogs&) = delete;
    HandOnDialogs& operator=(const HandOnDialogs&) = delete;

private:
    guint source_;
};

// The sockets a process has open, by their inode.
std::set<std::string> SocketsOf(pid_t pid) {
    std::set<std::string> sockets;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        std::error_code unreadable;
        const std::string target = std::filesystem::read_symlink(entry.path(), unreadable).string();
        if (target.starts_with("socket:")) sockets.insert(target);
    }
    return sockets;
}

// Whether the program started as `pid` has a socket this process did not
// hand down to it: the one it sends its project on, the first it makes.
bool SendingItsProject(pid_t pid) {
    std::error_code error;
    const auto program = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
    if (error || !std::filesystem::equivalent(program, KORVEL_EXECUTABLE, error)) return false;
    const std::set<std::string> ours = SocketsOf(getpid());
    for (const std::string& socket : SocketsOf(pid)) {
        if (ours.count(socket) == 0) return true;
    }
    return false;
}

// Whether the crash lock at `lockPath` names the program started as `pid`,
// on whichever line, read as the program reads it. A copy that opened the
// project beside this window is not always on an "also=" line: it writes
// the first one where that named no running window, as after this window
// took a late hand-over of the same project and opened it again, naming
// itself after the copy.
bool LockNames(const std::string& lockPath, pid_t pid) {
    ProcessFacts facts;
    bool missing = false;
    const bool known = ReadProcessFacts(std::to_string(pid), facts, missing);
    for (const CrashLockHolder& holder : life::LockHolders(test::ReadBytes(lockPath))) {
        // An id the system gave again to a later process is not this copy.
        if (holder.pid == pid && (!known || holder.startTicks == 0 || holder.startTicks == facts.startTicks))
            return true;
    }
    return false;
}

// Whether the child `pid` has ended, leaving it to be collected.
bool Ended(pid_t pid) {
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != 0;
}

// A project opens and its audio loads, Ctrl+O and Escape meanwhile; once
// loaded, Ctrl+O brings up the Open dialog, closed with Escape; a second
// copy started on the same project hands it over to this one: after the
// dialog closed, while it shows (the path then read by the first frame
// after it), or so long before it closes that the copy stops waiting and
// opens the project itself (and this window then opens it again). The
// window keeps running its frames through all of it and keeps the project;
// the lock names each window that holds the project, and not the copy once
// it ended.
TEST_F(HostTest, AHeldOpenClosedWithEscapeThenAHandOverOfTheSameProject) {
    enum class Second { AfterTheDialog, WaitingWhileItShows, GaveUpWhileItShows, GaveUpThenOpenedHereAgain };
    struct Case {
        const char* name;
        Second second;
        int escapeAfterMs;  // from the dialog's showing, when no second copy waits on it
    };
    const Case cases[] = {
        {"closed a moment after it shows, then a hand-over", Second::AfterTheDialog, 300},
        {"closed the moment it shows, then a hand-over", Second::AfterTheDialog, 0},
        {"a hand-over waiting while it shows, read the moment it closes", Second::WaitingWhileItShows, 0},
        {"a hand-over that gave up waiting while it showed", Second::GaveUpWhileItShows, 0},
        // As when this window takes the copy's path in the moment the copy
        // gives up waiting for the answer: both open it.
        {"a hand-over that gave up waiting, then the project opened here again", Second::GaveUpThenOpenedHereAgain,
         0},
    };
    Start();
    Passes(1);
    // Layers over real sound files, so that loading the audio takes frames.
    test::SavedProjectState file;
    file.description = "Loaded";
    for (int i = 0; i < 24; ++i) {
        const std::string sound = runtime_.file("sound" + std::to_string(i % 6) + ".wav");
        if (i < 6) {
            ASSERT_TRUE(test::WriteSoundFile(sound, test::MakeSine(220.0 + 40 * i, 8.0, 48000, 2), 2, 48000));
        }
        file.project.events.emplace_back();
        LayerResult layer;
        layer.filepath = sound;
        layer.duration = 8.0f;
        layer.startTime = 0.5f * i;
        layer.eventIdx = i;
        file.project.results.push_back(layer);
    }
    file.project.built = true;
    const std::string path = runtime_.file("Reel 6/Reel 6.kvproj");
    std::filesystem::create_directories(runtime_.file("Reel 6"));
    ASSERT_TRUE(file.Save(path));

    AppState& s = GlobalAppState;
    const std::string printed = runtime_.file("second.out");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NewProject();
        Passes(1);
        pid_t second = -1;
        const auto startSecond = [&] {
            second = test::StartProgram({KORVEL_EXECUTABLE, path}, printed);
        };
        // Bounded: a dialog whose copy never gets that far is closed anyway.
        const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        const auto shownAt = std::make_shared<std::chrono::steady_clock::time_point>();
        Hand.onShown = [&, shownAt] {
            *shownAt = std::chrono::steady_clock::now();
            if (c.second != Second::AfterTheDialog) startSecond();
        };
        Hand.escapeWhen = [&, shownAt] {
            const auto now = std::chrono::steady_clock::now();
            if (now > bound || (second > 0 && Ended(second))) return true;
            switch (c.second) {
                case Second::AfterTheDialog:
                    return now - *shownAt >= std::chrono::milliseconds(c.escapeAfterMs);
                case Second::WaitingWhileItShows:
                    return SendingItsProject(second);
                case Second::GaveUpWhileItShows:
                case Second::GaveUpThenOpenedHereAgain:
                    // The copy opened the project beside this window.
                    return LockNames(path + ".lock", second);
            }
            return true;
        };
        const HandOnDialogs hand;

        s.PendingOpenPath = path;
        for (int i = 0; i < 400 && s.projectPath != path; ++i) Passes(1);
        ASSERT_EQ(s.projectPath, path);
        // Ctrl+O and Escape while the audio may still load.
        TapKey(SDLK_o, KMOD_LCTRL);
        Passes(1);
        TapKey(SDLK_ESCAPE, KMOD_NONE);
        Passes(1);
        for (int i = 0; i < 3000 && s.backgroundJob.active.load(); ++i) Passes(1);
        ASSERT_FALSE(s.backgroundJob.active.load()) << "the audio did not load";
        // Escape just after, then Ctrl+O brings the dialog up.
        TapKey(SDLK_ESCAPE, KMOD_NONE);
        Passes(1);
        TapKey(SDLK_o, KMOD_LCTRL);
        Passes(3);
        EXPECT_GT(Hand.presses, 0) << "no Open dialog came up";
        EXPECT_EQ(s.projectPath, path) << "the dialog closed unanswered";

        if (c.second == Second::AfterTheDialog) startSecond();
        ASSERT_GT(second, 0);
        const auto opensItBeside = [&] { return LockNames(path + ".lock", second); };
        // It waits for this copy's answer, which its frames give. A dialog
        // that held the frames past the copy's wait (a loaded machine may
        // take that long to close it) leaves the copy to open the project
        // beside this window, as when it gave up.
        int status = -1;
        bool ended = false;
        bool openedBeside =
            c.second == Second::GaveUpWhileItShows || c.second == Second::GaveUpThenOpenedHereAgain;
        while (!ended && !openedBeside && std::chrono::steady_clock::now() < bound) {
            ended = waitpid(second, &status, WNOHANG) == second;
            openedBeside = c.second == Second::WaitingWhileItShows && opensItBeside();
            Passes(1);
        }
        if (!ended && !openedBeside) {
            kill(second, SIGTERM);
            EndedWithin(second, 60.0);
        }
        if (!openedBeside) {
            EXPECT_TRUE(ended && WIFEXITED(status) && WEXITSTATUS(status) == 0)
                << "the second copy exits 0 after handing over, not with status " << status << "; it printed "
                << test::ReadBytes(printed);
        }
        if (c.second == Second::GaveUpThenOpenedHereAgain) {
            // This window's open takes itself out of the lock and names
            // itself again after the copy, which now holds the first line.
            s.PendingOpenPath = path;
            const auto copyFirst = [&] { return ReadCrashLockText(test::ReadBytes(path + ".lock")).pid == second; };
            while (!copyFirst() && std::chrono::steady_clock::now() < bound) Passes(1);
            EXPECT_TRUE(copyFirst()) << "opened here again: " << test::ReadBytes(path + ".lock");
        }
        // The frames after it: the crash came two seconds later.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (std::chrono::steady_clock::now() < end) Passes(1);
        if (openedBeside) {
            EXPECT_TRUE(opensItBeside()) << "the second copy holds the project beside this one: "
                                         << test::ReadBytes(path + ".lock") << "; it printed "
                                         << test::ReadBytes(printed);
            EXPECT_TRUE(LockNames(path + ".lock", getpid())) << test::ReadBytes(path + ".lock");
            kill(second, SIGTERM);
            EXPECT_TRUE(EndedWithin(second, 60.0)) << "the second copy did not end at SIGTERM";
            // Its end closed the project there: the lock names this window
            // alone, whichever line the copy held.
            EXPECT_FALSE(LockNames(path + ".lock", second)) << test::ReadBytes(path + ".lock");
            EXPECT_TRUE(LockNames(path + ".lock", getpid())) << test::ReadBytes(path + ".lock");
        }
        EXPECT_EQ(s.projectPath, path);
        EXPECT_EQ(s.projectDescription, "Loaded");
        EXPECT_TRUE(s.PendingOpenPath.empty());
        EXPECT_EQ(CurrentProject.events.size(), 24u);
    }
}

// The first copy is frozen (no frame runs, as under SIGSTOP): the second
// opens the project itself within a few seconds and says why, and the path
// the first reads once it runs again is dropped.
TEST_F(HostTest, AFrozenFirstCopyLeavesTheProjectToTheSecond) {
    Start();
    Passes(1);
    const std::string path = runtime_.file("Reel 3.kvproj");
    ASSERT_TRUE(test::WriteBytes(path, R"({"format": "Korvel", "projectDescription": "Reel 3"})"));
    const std::string printed = runtime_.file("second.out");
    const pid_t second = test::StartProgram({KORVEL_EXECUTABLE, path}, printed);
    ASSERT_GT(second, 0);
    // Its crash lock names it once the project is open there.
    const std::string opened = "pid=" + std::to_string(second) + "\n";
    // A whole program starting on a loaded machine: waited for as long as it
    // lives, up to a bound far above its two-second hand-over wait.
    bool openedThere = false;
    bool ended = false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!openedThere && !ended && std::chrono::steady_clock::now() < end) {
        openedThere = test::ReadBytes(path + ".lock").rfind(opened, 0) == 0;
        ended = waitpid(second, nullptr, WNOHANG) == second;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(openedThere) << (ended ? "the second copy ended before opening the project"
                                       : "the project did not open in the second copy within 120 s");
    if (!ended) {
        kill(second, SIGTERM);
        EXPECT_TRUE(EndedWithin(second, 60.0)) << "the second copy did not end at SIGTERM";
    }
    EXPECT_NE(test::ReadBytes(printed).find("[HandOver] The running copy did not answer"), std::string::npos)
        << test::ReadBytes(printed);

    Passes(3);
    EXPECT_NE(GlobalAppState.projectPath, path) << "opened in both copies";
}

// A project from the command line or handed over is what the start was for:
// the launcher does not stay open behind it.
TEST_F(HostTest, AProjectFromTheCommandLineOrAHandOverClosesTheLauncher) {
    const std::string path = runtime_.file("Reel 4.kvproj");
    ASSERT_TRUE(test::WriteBytes(path, R"({"format": "Korvel", "projectDescription": "Reel 4"})"));
    GlobalAppState.showLauncherOnStartup = true;
    GlobalAppState.launcherDismissed = false;
    int exitCode = -1;
    ASSERT_TRUE(StartUp(path, exitCode));
    for (int i = 0; i < 40 && GlobalAppState.projectPath != path; ++i) Passes(1);
    Passes(3);
    EXPECT_EQ(GlobalAppState.projectPath, path);
    EXPECT_FALSE(GlobalAppState.launcherOpen);

    // Opened again from the menu, then a project handed over.
    GlobalAppState.launcherOpen = true;
    GlobalAppState.launcherDismissed = false;
    const std::string other = runtime_.file("Reel 5.kvproj");
    ASSERT_TRUE(test::WriteBytes(other, R"({"format": "Korvel", "projectDescription": "Reel 5"})"));
    auto sent = std::async(std::launch::async, [&] { return SendHandOver(other); });
    while (sent.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) Passes(1);
    EXPECT_EQ(sent.get(), HandOverResult::Taken);
    for (int i = 0; i < 20 && GlobalAppState.projectPath != other; ++i) Passes(1);
    EXPECT_EQ(GlobalAppState.projectPath, other);
    EXPECT_FALSE(GlobalAppState.launcherOpen);
}

// A logout or shutdown sends SIGTERM: nobody answers the unsaved-changes
// prompt. The session's process backs the work up, keeps its crash lock and
// ends; the next start, another process, recovers the backup.
TEST_F(HostTest, SigtermWithUnsavedEditsBacksUpAndTheNextStartRecoversIt) {
    // The session runs in a forked child that opens a window, which starts
    // threads; the release and address-sanitizer runs cover it.
    if (test::UnderThreadSanitizer()) GTEST_SKIP() << "ThreadSanitizer cannot start threads in a forked child";
    const std::string project = runtime_.file("Film/Film.kvproj");
    const test::ChildOutcome session = test::RunInChildWithin(
        [&] {
            int exitCode = -1;
            if (!StartUp("", exitCode)) return 10;
            RunLoopPass();
            CurrentProject.events.resize(1);
            if (!SaveProject(project)) return 11;
            CurrentProject.events.resize(3);
            GlobalAppState.unsavedChanges = true;
            kill(getpid(), SIGTERM);
            bool running = true;
            for (int i = 0; i < 20 && running; ++i) running = RunLoopPass();
            if (running) return 12;
            if (GlobalAppState.unsavedPromptState != 0) return 13;
            ShutDown();
            return 0;
        },
        60);
    ASSERT_TRUE(session.exited) << "ended by signal " << session.signal;
    ASSERT_EQ(session.exitCode, 0);
    EXPECT_TRUE(std::filesystem::exists(BackupPath(project, 1)));
    EXPECT_TRUE(CrashLockExists(project));

    ASSERT_TRUE(OpenProject(project));
    EXPECT_EQ(GlobalAppState.statusMessage, "Recovered from backup");
    EXPECT_EQ(CurrentProject.events.size(), 3u);
    NewProject();
}

// Sends SIGTERM to this process once a dialog shows, as a logout would
// with the question or the chooser left open.
gboolean TerminateOnceADialogShows(gpointer) {
    GList* windows = gtk_window_list_toplevels();
    bool shown = false;
    for (GList* w = windows; w != nullptr; w = w->next) shown = shown || gtk_widget_get_visible(GTK_WIDGET(w->data));
    g_list_free(windows);
    if (!shown) return G_SOURCE_CONTINUE;
    kill(getpid(), SIGTERM);
    return G_SOURCE_REMOVE;
}

// The session of the test below: a window with unsaved edits shows a
// dialog, which SIGTERM must close; the loop then backs up and ends. The
// exit code says which step failed; an alarm bounds the whole.
int DialogSession(const std::string& project, const std::function<bool(const std::string&)>& openDialog) {
    alarm(30);
    int exitCode = -1;
    if (!StartUp("", exitCode)) return 10;
    RunLoopPass();
    CurrentProject.events.resize(1);
    if (!SaveProject(project)) return 11;
    CurrentProject.events.resize(3);
    GlobalAppState.unsavedChanges = true;
    g_timeout_add(50, TerminateOnceADialogShows, nullptr);
    if (!openDialog(project)) return 12;
    bool running = true;
    for (int i = 0; i < 20 && running; ++i) running = RunLoopPass();
    if (running) return 13;
    ShutDown();
    return 0;
}

// The dialogs run loops of their own, where the loop's check for the end of
// the session never ran: the session manager's SIGKILL then took the edits.
// The dialog closes unanswered, the backup is written and the program ends;
// the session's alarm (SIGALRM) bounds the wait.
TEST_F(HostTest, SigtermWithADialogOpenClosesItBacksUpAndEnds) {
    // Each session runs in a fresh copy of this program: a forked one would
    // inherit the GTK and GLib state of the dialogs earlier tests showed
    // without the threads behind it. The copy finds its folder through the
    // environment, as it runs this test again up to the session.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    constexpr const char* kFolderVariable = "KORVEL_TEST_DIALOG_SESSIONS";
    if (std::getenv(kFolderVariable) == nullptr) setenv(kFolderVariable, runtime_.file("sessions").c_str(), 1);
    const std::string root = std::getenv(kFolderVariable);
    struct Case {
        const char* name;
        const char* folder;
        std::function<bool(const std::string& project)> openDialog;  // true when it came back unanswered
    };
    const Case cases[] = {
        {"the changed-on-disk question", "Question",
         [](const std::string& project) {
             // Another program changed the file: the save asks.
             if (!test::WriteBytes(project, R"({"format": "Korvel", "projectDescription": "theirs"})")) return false;
             return !SaveProject(project) && GlobalAppState.projectPath == project;
         }},
        {"the Save As chooser", "Chooser",
         [](const std::string&) {
             return GlobalAppState.platformHooks.saveFileDialog("Save Korvel Project As", "kvproj").empty();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string project = root + "/" + c.folder + "/Film/Film.kvproj";
        EXPECT_EXIT(std::_Exit(DialogSession(project, c.openDialog)), testing::ExitedWithCode(0), "")
            << "killed by SIGALRM (14): the dialog stayed open";
        Project backup;
        std::string text;
        ASSERT_TRUE(ReadProjectFile(BackupPath(project, 1), backup, text).ok) << "no backup written";
        EXPECT_EQ(backup.events.size(), 3u);
        EXPECT_TRUE(CrashLockExists(project));
    }
    unsetenv(kFolderVariable);
}

// A script that builds first and then execs the program (scripts/run.sh)
// hands the program its own process: the time the start says it took counts
// from the program's start, not the script's. Here the script waits 3 s
// before the exec, so the first frame must be said no later than the time
// that has passed since then.
TEST_F(HostTest, TheStartTimesCountFromTheProgramNotTheScriptThatExecsIt) {
    constexpr double kScriptSeconds = 3.0;
    const std::string command = "env HOME='" + runtime_.path().string() + "' timeout 60 sh -c 'echo $$; sleep " +
                                std::to_string(kScriptSeconds) + "; exec \"$0\"' '" + KORVEL_EXECUTABLE +
                                "' 2>/dev/null";
    const auto started = std::chrono::steady_clock::now();
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[512];
    long pid = 0;
    if (std::fgets(line, sizeof line, pipe) != nullptr) pid = std::strtol(line, nullptr, 10);
    ASSERT_GT(pid, 0);
    double said = -1.0;
    // The line or the end of the output, bounded by the timeout above.
    while (said < 0.0 && std::fgets(line, sizeof line, pipe) != nullptr)
        std::sscanf(line, "[Startup] First frame drawn %lf s after launch", &said);
    const double passed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    kill(static_cast<pid_t>(pid), SIGTERM);
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
    }
    pclose(pipe);
    ASSERT_GE(said, 0.0) << "no first frame was said";
    EXPECT_LE(said, passed - kScriptSeconds) << "the script's wait was counted";
}

// With no display there is no window to show an error in: the reason goes
// to the console, and the exit code says the start failed.
TEST_F(HostTest, NoDisplayEndsWithExitCodeOneAndSaysWhy) {
    const std::string command = std::string("env -u DISPLAY -u WAYLAND_DISPLAY timeout 20 '") + KORVEL_EXECUTABLE +
                                "' 2>&1 >/dev/null";
    std::string said;
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) said += buffer;
    const int status = pclose(pipe);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(said.find("[Startup] No display: Korvel's window needs an X display"), std::string::npos) << said;
}

// The UI library keeps key states, not presses: a key pressed and released
// between two frames must still be down in one frame.
TEST_F(HostTest, KeyPressedAndReleasedInOneBatchIsSeen) {
    Start();
    Passes(1);
    const SDL_Scancode d = SDL_GetScancodeFromKey(SDLK_d);
    TapKey(SDLK_d, KMOD_NONE);
    Passes(1);
    EXPECT_TRUE(ImGui::GetIO().KeysDown[d]);
    Passes(1);
    EXPECT_FALSE(ImGui::GetIO().KeysDown[d]);
}

// A slow frame reads many changes in one batch. The UI library keeps states,
// and the frame takes one key command, so every press must reach a frame of
// its own, in the order made: a key let go and pressed again within one
// batch was one long hold (a run of Down taps lost one, and M then muted the
// wrong event), two keys together made one command, a double click's two
// presses one long press, M after a click acted before the click, and an
// accelerator (F1) after M acted before M.
TEST_F(HostTest, EveryPressOfABatchReachesAFrameOfItsOwnInOrder) {
    Start();
    Passes(1);
    AppState& s = GlobalAppState;
    s.executableFolder = runtime_.path().string();  // F1 says the guide is not there
    const auto button = [](bool down) {
        SDL_Event event{};
        event.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
        event.button.windowID = SDL_GetWindowID(MainWindowHandle);
        event.button.button = SDL_BUTTON_LEFT;
        event.button.state = down ? SDL_PRESSED : SDL_RELEASED;
        event.button.clicks = 1;
        event.button.x = 400;
        event.button.y = 400;
        SDL_PushEvent(&event);
    };
    enum Step { DownPress, DownRelease, BPress, BRelease, MPress, MRelease, ClickPress, ClickRelease, F1Press, F1Release };
    const auto send = [&](Step step) {
        switch (step) {
            case DownPress: PushKey(SDL_KEYDOWN, SDLK_DOWN, KMOD_NONE); break;
            case DownRelease: PushKey(SDL_KEYUP, SDLK_DOWN, KMOD_NONE); break;
            case BPress: PushKey(SDL_KEYDOWN, SDLK_b, KMOD_NONE); break;
            case BRelease: PushKey(SDL_KEYUP, SDLK_b, KMOD_NONE); break;
            case MPress: PushKey(SDL_KEYDOWN, SDLK_m, KMOD_NONE); break;
            case MRelease: PushKey(SDL_KEYUP, SDLK_m, KMOD_NONE); break;
            case ClickPress: button(true); break;
            case ClickRelease: button(false); break;
            case F1Press: PushKey(SDL_KEYDOWN, SDLK_F1, KMOD_NONE); break;
            case F1Release: PushKey(SDL_KEYUP, SDLK_F1, KMOD_NONE); break;
        }
    };
    struct Case {
        const char* name;
        std::vector<Step> earlier;  // read a frame before the batch
        std::vector<Step> batch;
        std::vector<std::string> frames;  // what each frame that saw a press saw
    };
    const Case cases[] = {
        {"a run of Down taps, then M",
         {},
         {DownPress, DownRelease, DownPress, DownRelease, DownPress, DownRelease, MPress, MRelease},
         {"Down", "Down", "Down", "M"}},
        {"Down held from the frame before, let go and pressed again",
         {DownPress},
         {DownRelease, DownPress, DownRelease},
         {"Down", "Down"}},
        {"two keys pressed together", {}, {BPress, MPress, BRelease, MRelease}, {"B", "M"}},
        {"a double click", {}, {ClickPress, ClickRelease, ClickPress, ClickRelease}, {"click 1", "click 2"}},
        {"M after a click", {}, {ClickPress, ClickRelease, MPress, MRelease}, {"click 1", "M"}},
        {"F1 after M", {}, {MPress, F1Press, MRelease, F1Release}, {"M", "F1"}},
    };
    const struct {
        SDL_Scancode code;
        const char* name;
    } keys[] = {{SDL_SCANCODE_DOWN, "Down"}, {SDL_SCANCODE_B, "B"}, {SDL_SCANCODE_M, "M"}};
    std::vector<std::string> seen;
    // A frame of a slow machine: the stamps of the batch's presses lie close
    // together, the frames that show them a quarter of a second apart.
    const auto slowPass = [&] {
        const auto start = std::chrono::steady_clock::now();
        RunLoopPass();
        const ImGuiIO& io = ImGui::GetIO();
        std::string frame;
        for (const auto& key : keys) {
            if (io.KeysDown[key.code] && io.KeysDownDuration[key.code] == 0.0f)
                frame += std::string(frame.empty() ? "" : " ") + key.name;
        }
        if (io.MouseClicked[0])
            frame += std::string(frame.empty() ? "" : " ") + "click " + std::to_string(io.MouseClickedCount[0]);
        // The accelerator's command acted in this frame.
        if (s.statusMessage.starts_with("User guide not found")) {
            frame += std::string(frame.empty() ? "" : " ") + "F1";
            s.statusMessage.clear();
        }
        if (!frame.empty()) seen.push_back(frame);
        std::this_thread::sleep_until(start + std::chrono::milliseconds(250));
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetFrameClicks();
        seen.clear();
        for (Step step : c.earlier) send(step);
        if (!c.earlier.empty()) slowPass();
        for (Step step : c.batch) send(step);
        for (int pass = 0; pass < 2 * static_cast<int>(c.batch.size()) + 2; ++pass) slowPass();
        EXPECT_EQ(seen, c.frames);
    }
}

// A click made with the real pointer while Settings > Sample Rate reopens
// the output: the move, the press and the release come in one batch, which
// the pump hands to three frames, and the change starts or ends between
// them. Stop is taken as Space is under the change (it did nothing where
// the change was first seen with the press, or seen done with the release).
TEST_F(HostTest, AStopClickInOneBatchActsWhereARateChangeStartsOrEndsBetweenItsFrames) {
    Start();
    Passes(2);
    AppState& s = GlobalAppState;
    BackgroundJob& job = s.backgroundJob;
    test::HeldJob held;
    enum Pass { MovePass, PressPass, ReleasePass, None };
    struct Case {
        const char* name;
        Pass firstSeen;
        Pass endSeen;
    };
    const Case cases[] = {
        {"the change first seen with the press", PressPass, None},
        {"the change first seen with the release", ReleasePass, None},
        {"the change seen done with the release", MovePass, ReleasePass},
        {"both", PressPass, ReleasePass},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        s.playing = true;
        Passes(1);
        const TransportRect r = LastTransportBarRects.stop;
        const int x = static_cast<int>(r.CentreX());
        const int y = static_cast<int>(r.CentreY());
        SDL_WarpMouseInWindow(MainWindowHandle, x - 200, y + 100);
        Passes(1);
        SDL_Event motion{};
        motion.type = SDL_MOUSEMOTION;
        motion.motion.windowID = SDL_GetWindowID(MainWindowHandle);
        motion.motion.x = x;
        motion.motion.y = y;
        SDL_PushEvent(&motion);
        for (const bool down : {true, false}) {
            SDL_Event event{};
            event.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
            event.button.windowID = SDL_GetWindowID(MainWindowHandle);
            event.button.button = SDL_BUTTON_LEFT;
            event.button.state = down ? SDL_PRESSED : SDL_RELEASED;
            event.button.clicks = 1;
            event.button.x = x;
            event.button.y = y;
            SDL_PushEvent(&event);
        }
        for (const Pass pass : {MovePass, PressPass, ReleasePass}) {
            if (c.firstSeen == pass) held.Start();
            if (c.endSeen == pass) held.Finish();
            RunLoopPass();
        }
        EXPECT_FALSE(s.playing) << "stopped by the click";
        if (c.endSeen == None) held.Finish();
        for (int i = 0; i < 10 && job.active.load(); ++i) Passes(1);
        ASSERT_FALSE(job.active.load());
        s.playing = false;
    }
}

TEST_F(HostTest, AcceleratorPostsItsCommandAndTheUiNeverSeesTheKey) {
    Start();
    Passes(1);
    GlobalAppState.activeTab = 0;
    const SDL_Scancode comma = SDL_GetScancodeFromKey(SDLK_COMMA);
    PushKey(SDL_KEYDOWN, SDLK_COMMA, KMOD_LCTRL);
    Passes(1);
    EXPECT_EQ(GlobalAppState.activeTab, 5) << "Ctrl+, reached the frame's commands";
    EXPECT_FALSE(ImGui::GetIO().KeysDown[comma]);

    // Two in one batch: each acts, in order, a frame each.
    GlobalAppState.activeTab = 0;
    PushKey(SDL_KEYDOWN, SDLK_COMMA, KMOD_LCTRL);
    PushKey(SDL_KEYDOWN, SDLK_e, KMOD_LCTRL | KMOD_LSHIFT);
    Passes(1);
    EXPECT_EQ(GlobalAppState.activeTab, 5);
    Passes(1);
    EXPECT_EQ(GlobalAppState.activeTab, 4);
    EXPECT_TRUE(GlobalAppState.PendingMenuCommand.empty());
}

TEST(Accelerators, ExactModifiers) {
    struct Case {
        const char* name;
        int key;
        bool ctrl, shift, alt;
        int command;
    };
    const Case cases[] = {
        {"Ctrl+N new", SDLK_n, true, false, false, 37},
        {"Ctrl+O open", SDLK_o, true, false, false, 38},
        {"Ctrl+Shift+S save as", SDLK_s, true, true, false, 39},
        {"Ctrl+Shift+E export", SDLK_e, true, true, false, 40},
        {"Ctrl+W close", SDLK_w, true, false, false, 41},
        {"Ctrl+Shift+1 launcher", SDLK_1, true, true, false, 45},
        {"Ctrl+comma settings", SDLK_COMMA, true, false, false, 42},
        {"Ctrl+= zoom in", SDLK_EQUALS, true, false, false, 14},
        {"Ctrl+- zoom out", SDLK_MINUS, true, false, false, 15},
        {"Ctrl+0 fit", SDLK_0, true, false, false, 46},
        {"F1 help", SDLK_F1, false, false, false, 44},
        {"Ctrl+S is the frame's save, not an accelerator", SDLK_s, true, false, false, 0},
        {"Ctrl+Shift+N", SDLK_n, true, true, false, 0},
        {"N alone", SDLK_n, false, false, false, 0},
        {"Alt+Ctrl+N", SDLK_n, true, false, true, 0},
        {"Ctrl+F1", SDLK_F1, true, false, false, 0},
        {"Ctrl+1 without Shift", SDLK_1, true, false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AcceleratorCommand(c.key, c.ctrl, c.shift, c.alt), c.command);
    }
}

TEST_F(HostTest, BackBufferReadsTopRowFirst) {
    Start();
    int w = 0, h = 0;
    SDL_GL_GetDrawableSize(MainWindowHandle, &w, &h);
    glViewport(0, 0, w, h);
    glClearColor(1.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, h / 2, w, h - h / 2);  // GL's y grows upwards: the top half
    glClearColor(0.0f, 0.0f, 1.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);

    ThumbnailFrame frame;
    ASSERT_TRUE(ReadBackBuffer(frame));
    ASSERT_EQ(frame.width, w);
    ASSERT_EQ(frame.height, h);
    const std::uint8_t* top = frame.pixels.data();
    const std::uint8_t* bottom = frame.pixels.data() + frame.rowPitch * static_cast<std::size_t>(h - 1);
    EXPECT_EQ(top[0], 0);
    EXPECT_EQ(top[2], 255) << "top row is blue";
    EXPECT_EQ(bottom[0], 255) << "bottom row is red";
    EXPECT_EQ(bottom[2], 0);
}

// A save asks for a thumbnail; the frame reads what it drew before the swap.
TEST_F(HostTest, ThumbnailHoldsTheDrawnFrame) {
    Start();
    const std::string png = runtime_.file("film.thumb.png");
    GlobalAppState.pendingThumbnailPath = png;
    Passes(1);
    EXPECT_TRUE(GlobalAppState.pendingThumbnailPath.empty());
    std::vector<std::uint8_t> pixels;
    int w = 0, h = 0;
    ASSERT_TRUE(LoadImageRGBA(png, pixels, w, h));
    EXPECT_EQ(w, kThumbnailWidth);
    EXPECT_EQ(h, 225);
    // Below the title strip the window background covers the frame, not
    // the clear colour (0B0D10): read in the timeline's header column, where
    // no lane is drawn near the bottom.
    const std::size_t at = (static_cast<std::size_t>(h - 10) * static_cast<std::size_t>(w) + 10) * 4;
    const std::uint32_t bg = ThemePalette.windowBg;
    ASSERT_NE(bg & 0xFFFFFFu, 0x100D0Bu);
    EXPECT_NEAR(pixels[at + 0], bg & 0xFF, 1);
    EXPECT_NEAR(pixels[at + 1], bg >> 8 & 0xFF, 1);
    EXPECT_NEAR(pixels[at + 2], bg >> 16 & 0xFF, 1);
}

// A switch of theme reaches the drawn frame: the window background is read
// back in theme 0's and then theme 1's colour.
TEST_F(HostTest, DrawnFrameShowsTheThemesWindowBackground) {
    Start();
    for (int theme : {0, 1}) {
        SCOPED_TRACE(theme);
        SetTheme(theme);
        const std::string png = runtime_.file("theme" + std::to_string(theme) + ".png");
        GlobalAppState.pendingThumbnailPath = png;
        Passes(1);
        std::vector<std::uint8_t> pixels;
        int w = 0, h = 0;
        ASSERT_TRUE(LoadImageRGBA(png, pixels, w, h));
        const std::size_t at = (static_cast<std::size_t>(h - 10) * static_cast<std::size_t>(w) + 10) * 4;
        const std::uint32_t bg = ThemePalette.windowBg;
        EXPECT_NEAR(pixels[at + 0], bg & 0xFF, 1);
        EXPECT_NEAR(pixels[at + 1], bg >> 8 & 0xFF, 1);
        EXPECT_NEAR(pixels[at + 2], bg >> 16 & 0xFF, 1);
    }
    SetTheme(0);
}

TEST_F(HostTest, ImageFileBecomesATextureOfItsSize) {
    Start();
    const std::string png = runtime_.file("dot.png");
    const std::uint8_t dot[4] = {10, 20, 30, 255};
    ASSERT_TRUE(WritePngFile(png, dot, 1, 1));
    int w = 0, h = 0;
    void* texture = LoadTextureFromFile(png, w, h);
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(w, 1);
    EXPECT_EQ(h, 1);
    GLint gw = 0, gh = 0;
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(reinterpret_cast<std::uintptr_t>(texture)));
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &gw);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &gh);
    glBindTexture(GL_TEXTURE_2D, 0);
    EXPECT_EQ(gw, 1);
    EXPECT_EQ(gh, 1);
    DestroyTexture(texture);

    int kept = 7;
    EXPECT_EQ(LoadTextureFromFile(runtime_.file("missing.png"), kept, kept), nullptr);
    EXPECT_EQ(kept, 7);
    ASSERT_TRUE(test::WriteBytes(runtime_.file("bad.png"), "\x89PNG not really"));
    EXPECT_EQ(LoadTextureFromFile(runtime_.file("bad.png"), kept, kept), nullptr);
}

TEST_F(HostTest, VideoFramesReachTheVideoTexture) {
    Start();
    EXPECT_EQ(GlobalAppState.platformHooks.EngineOutputHook, &RefAudioOutputHook);
    EXPECT_EQ(EngineOutputHook.load(), &RefAudioOutputHook);  // the audio thread's copy
    ASSERT_EQ(GlobalVideoPlayer.device, &VideoTexture);
    test::TestVideoSpec spec;
    spec.solidColour = true;
    const std::string path = runtime_.file("red.mkv");
    ASSERT_TRUE(test::WriteTestVideo(path, spec));
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(GlobalVideoPlayer.Load(path.c_str()));
    ::testing::internal::GetCapturedStdout();
    ASSERT_NE(GlobalVideoPlayer.frameView, nullptr);
    const GLuint name = static_cast<GLuint>(reinterpret_cast<std::uintptr_t>(GlobalVideoPlayer.frameView));

    std::vector<std::uint8_t> pixels(64 * 32 * 4);
    glBindTexture(GL_TEXTURE_2D, name);
    GLint format = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    EXPECT_EQ(format, GL_RGBA8);
    for (std::size_t p : {std::size_t{0}, std::size_t{64 * 16 + 32}, std::size_t{64 * 32 - 1}}) {
        EXPECT_NEAR(pixels[p * 4 + 0], 200, 8) << p;
        EXPECT_NEAR(pixels[p * 4 + 1], 40, 8) << p;
        EXPECT_NEAR(pixels[p * 4 + 2], 40, 8) << p;
        EXPECT_EQ(pixels[p * 4 + 3], 255) << p;
    }
    // Shutdown closes the video and frees its texture while the context lives.
    ShutDown();
    EXPECT_FALSE(GlobalVideoPlayer.loaded);
    EXPECT_EQ(GlobalVideoPlayer.device, nullptr);
    EXPECT_EQ(VideoTexture.texture, 0u);
    EXPECT_EQ(EngineOutputHook.load(), nullptr);
}

TEST_F(HostTest, SnapshotStorageIsMadeOnlyAtANewSize) {
    Start();
    BackgroundJob& job = GlobalAppState.backgroundJob;
    job.snapshotRequested = true;
    Passes(1);
    EXPECT_FALSE(job.snapshotRequested);
    ASSERT_NE(BackBufferSnapshot.texture, 0u);
    EXPECT_EQ(job.snapshotView, reinterpret_cast<void*>(static_cast<std::uintptr_t>(BackBufferSnapshot.texture)));
    EXPECT_EQ(BackBufferSnapshot.allocations, 1);
    const unsigned texture = BackBufferSnapshot.texture;

    job.snapshotRequested = true;
    Passes(1);
    EXPECT_EQ(BackBufferSnapshot.allocations, 1);
    EXPECT_EQ(BackBufferSnapshot.texture, texture);

    ASSERT_TRUE(CaptureBackBufferSnapshot(640, 360));
    EXPECT_EQ(BackBufferSnapshot.allocations, 2);
    ASSERT_TRUE(CaptureBackBufferSnapshot(640, 360));
    EXPECT_EQ(BackBufferSnapshot.allocations, 2);
    EXPECT_EQ(BackBufferSnapshot.texture, texture) << "one texture, new storage";
    job.snapshotView = nullptr;
}

// Closing while a job waits for its cancel and an export writes: both end
// before the loop does, and the crash lock goes with a normal exit.
TEST_F(HostTest, CloseJoinsTheJobAndTheExportFirst) {
    Start();
    Passes(1);
    AppState& state = GlobalAppState;
    const std::string lock = runtime_.file("film.kvproj.lock");
    ASSERT_TRUE(test::WriteBytes(lock, "pid"));
    state.lockFilePath = lock;

    std::atomic<bool> jobSawCancel{false};
    std::atomic<bool> exportFinished{false};
    // Both threads write the locals above; the job is left idle.
    const test::AtScopeEnd stop([] {
        StopWorkers();
        EndBackgroundJob(GlobalAppState.backgroundJob);
    });
    StartBackgroundJob("Building...", [&] {
        while (!state.backgroundJob.cancel.load()) std::this_thread::yield();
        jobSawCancel.store(true);
        state.backgroundJob.done.store(true, std::memory_order_release);
    }, true, -1.0f);
    ASSERT_TRUE(LaunchBackgroundJobWorker(state.backgroundJob));

    ASSERT_TRUE(StartExportThread(state.exportThread, [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        exportFinished.store(true);
    }));

    state.CloseRequested = true;
    bool running = true;
    for (int i = 0; i < 5 && running; ++i) running = RunLoopPass();
    EXPECT_FALSE(running) << "the close hook ends the loop";
    EXPECT_TRUE(jobSawCancel.load());
    EXPECT_FALSE(state.backgroundJob.worker.joinable());
    EXPECT_TRUE(exportFinished.load());
    EXPECT_FALSE(state.exportThread.joinable);

    ShutDown();
    EXPECT_FALSE(std::filesystem::exists(lock));
    EXPECT_TRUE(state.lockFilePath.empty());
    EndBackgroundJob(state.backgroundJob);
}

}  // namespace
}  // namespace korvel
