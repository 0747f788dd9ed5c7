#include "platform/window/host.h"

#include <GL/gl.h>
#include <SDL.h>
#include <X11/Xlib.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl.h>
#include <imgui_internal.h>

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <unordered_set>
#include <vector>

#include "app/background_job.h"
#include "app/commands.h"
#include "app/frame/fonts.h"
#include "app/frame/frame.h"
#include "app/frame/menu.h"
#include "app/frame/theme_style.h"
#include "app/frame/title_bar.h"
#include "app/frame_work.h"
#include "app/shell.h"
#include "app/theme.h"
#include "app/title_bar.h"
#include "dsp/reverb.h"
#include "library/library.h"
#include "picture/ref_audio.h"
#include "picture/video_player.h"
#include "platform/command_line.h"
#include "platform/display_scale.h"
#include "platform/executable_dir.h"
#include "platform/hand_over.h"
#include "platform/live_trace.h"
#include "platform/http_client.h"
#include "platform/window/drop_input.h"
#include "platform/window/escape_watch.h"
#include "platform/window/event_times.h"
#include "platform/window/file_dialogs.h"
#include "platform/window/gl_host.h"
#include "presets/preferences.h"
#include "ui/panels/export_tab.h"
#include "ui/panels/library_tab.h"
#include "ui/panels/mixer_tab.h"
#include "ui/panels/settings_tab.h"
#include "ui/panels/trace_tab.h"
#include "ui/timeline/events_tab.h"
#include "platform/window/video_texture.h"
#include "playback/audio_output.h"
#include "playback/live_mixer.h"
#include "playback/output_hook.h"
#include "playback/playback_engine.h"
#include "project/app_state.h"
#include "project/bounce.h"
#include "project/project_life.h"
#include "project/thumbnail.h"
#include "ui/timeline/event_menu.h"
#include "ui/timeline/timeline_view.h"

// [SECTION] Window and loop state
// [SECTION] Hit test and window events
// [SECTION] Input pump
// [SECTION] Frame
// [SECTION] Start-up
// [SECTION] Loop and shutdown

namespace korvel {

// [SECTION] Window and loop state

SDL_Window* MainWindowHandle = nullptr;
std::array<PixelRect, 3> CaptionButtonRects = {};
int HoveredCaptionButton = 0;
HostFrameStats FrameStats;

namespace {

// UI thread, all of them.
SDL_GLContext GlContext = nullptr;
bool SdlStarted = false;
bool UiContextMade = false;
bool UiBackendsStarted = false;
bool QuitLoop = false;       // the closeWindow hook ends the loop
bool FrameInProgress = false;
bool SwapWaits = false;      // the driver took swap interval 1
Uint64 LastPresentCounter = 0;
HandOverListener HandOver;
// Why this copy opens its command line's project although another copy
// runs; shown once that open has happened. Empty otherwise.
std::string HandOverNote;
// The session ended with the project backed up: its crash lock stays, so
// that the next open recovers the backup.
bool KeepCrashLockAtExit = false;
// Set by the SIGTERM and SIGHUP handler (a logout or shutdown), read by the
// UI thread's loop pass; nothing else touches it.
volatile sig_atomic_t TerminationSignalled = 0;
// How long the start took to show its first frame and to become playable,
// said once each. UI thread.
bool FirstFrameSaid = false;
bool PlayableSaid = false;

double BootClockSeconds() {
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// When this program's own code first ran, by the boot clock. Not the
// process's start as the system counts it: a script that builds first and
// then execs the program (scripts/run.sh) hands over its process, whose
// count would include the build. Taken before any other static object of
// the program is made; written once before main, then only read.
struct ProgramStart {
    double seconds = BootClockSeconds();
};
[[gnu::init_priority(101)]] const ProgramStart Launched;

// The fonts bake on a thread of their own while SDL opens the window and
// makes its GL context; the UI context then takes the baked atlas, which it
// does not own. Started and joined by the UI thread; the worker alone
// touches the atlas and the table until it is joined, before the context is
// made.
struct FontBakeState {
    ImFontAtlas* atlas = nullptr;
    FontTable fonts;
    std::thread worker;
};
FontBakeState FontBake;

void StartFontBake(const std::string& executableFolder, float uiScale, bool bold) {
    FontBake.atlas = IM_NEW(ImFontAtlas)();
    FontBake.worker = std::thread(
        [executableFolder, uiScale, bold] { BakeFonts(*FontBake.atlas, executableFolder, uiScale, bold, FontBake.fonts); });
}

void FinishFontBake() {
    if (FontBake.worker.joinable()) FontBake.worker.join();
}

void OnTermination(int) { TerminationSignalled = 1; }
// Input held back for the next frame: the UI library keeps key states, not
// presses, so a key released in the batch that pressed it waits a frame.
std::vector<SDL_Event> HeldEvents;
WindowHitArea LastHitArea = WindowHitArea::Client;
// An Escape that closed a popup is held until its release, so that its
// repeats reach nothing under the popup.
bool EscapeTakenByPopup = false;
PressRecord LastDragHit;  // the normal window's last press on its title
// The pointer in window pixels as the last handled mouse event put it. The
// X server measures event positions from the window itself, so they hold
// after the window manager moves or maximises the window, where SDL's
// cached window position (which the UI library's back end subtracts from
// the global position) may be stale. Unknown until the first mouse event.
bool PointerKnown = false;
int PointerX = 0;
int PointerY = 0;
// Left, right and middle button as the handled events left them, and
// whether each went down since the last frame (a click shorter than a frame
// still counts).
std::array<bool, 3> ButtonDown = {};
std::array<bool, 3> ButtonPressed = {};

int ButtonIndex(Uint8 button) {
    switch (button) {
        case SDL_BUTTON_LEFT: return 0;
        case SDL_BUTTON_RIGHT: return 1;
        case SDL_BUTTON_MIDDLE: return 2;
        default: return -1;
    }
}

constexpr char kLogoFile[] = "/korvel_logo_2026_6.png";
// The desktop's double-click time and distance, read once: at the first
// press that asks or once the start is over, whichever comes first (reading
// them starts GTK, a tenth of a second the first frame need not wait for).
// UI thread.
DoubleClickRule DesktopDoubleClick;
bool DesktopDoubleClickRead = false;

const DoubleClickRule& DoubleClickRuleNow() {
    if (!DesktopDoubleClickRead) {
        DesktopDoubleClick = ReadDesktopDoubleClick();
        DesktopDoubleClickRead = true;
    }
    return DesktopDoubleClick;
}

// A drag on the maximised title starts once the pointer has gone this far
// (UI units) from the press: a click that wobbles is still a click.
constexpr float kTitleDragThreshold = 4.0f;
// A restore the window manager answers without a new size (a window with no
// smaller size) is taken as done after this long.
constexpr Uint32 kRestoreWaitMilliseconds = 300;

double Seconds() {
    return static_cast<double>(SDL_GetPerformanceCounter()) / static_cast<double>(SDL_GetPerformanceFrequency());
}

// The desktop's font DPI ("Xft.dpi"), 0 when the display has none.
float ReadDesktopDpi() {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return 0.0f;
    const char* resources = XResourceManagerString(display);
    const float dpi = resources != nullptr ? ParseXftDpi(resources) : 0.0f;
    XCloseDisplay(display);
    return dpi;
}

bool WindowMaximised() {
    return MainWindowHandle != nullptr && (SDL_GetWindowFlags(MainWindowHandle) & SDL_WINDOW_MAXIMIZED) != 0;
}

void ToggleMaximised() {
    if (WindowMaximised()) {
        SDL_RestoreWindow(MainWindowHandle);
    } else {
        SDL_MaximizeWindow(MainWindowHandle);
    }
}

// [SECTION] Hit test and window events

WindowHitGeometry HitGeometry(SDL_Window* window) {
    const WindowChrome& chrome = GlobalAppState.windowChrome;
    WindowHitGeometry geometry;
    SDL_GetWindowSize(window, &geometry.width, &geometry.height);
    geometry.maximised = (SDL_GetWindowFlags(window) & SDL_WINDOW_MAXIMIZED) != 0;
    geometry.uiScale = UiScale;
    geometry.titleHeight = chrome.titleHeight;
    geometry.dragLeft = chrome.dragLeft;
    geometry.dragRight = chrome.dragRight;
    geometry.captionButtons = CaptionButtonRects;
    return geometry;
}

// A press on the title. The drag is ours, not the window manager's: once the
// pointer has gone a few pixels the window follows it. A maximised window
// is restored first, and then keeps the pointer at the same place along its
// title bar. (A move the window manager began on a press could outlast the
// release when it read its request late on a loaded machine, hold the
// pointer, take a double click's second press and leave the window where
// the pointer went.) UI thread.
struct TitleBarDrag {
    bool pressed = false;    // the left button is down on the title
    bool normal = false;     // pressed on the window at its size: it moves as it is
    bool restoring = false;  // the drag began (a maximised window's restore asked for); the window follows
    int pressX = 0;          // window pixels at the press
    int pressY = 0;
    int maximisedWidth = 0;
    int maximisedHeight = 0;
    Uint32 restoreTicks = 0;
};
TitleBarDrag TitleDrag;
PressRecord LastTitlePress;  // the maximised title's last press

void OnMaximisedTitlePress(Uint32 ticks, int x, int y) {
    if (!WindowMaximised() || HitTestWindow(HitGeometry(MainWindowHandle), x, y) != WindowHitArea::Drag) {
        LastTitlePress = {};
        return;
    }
    if (IsSecondPress(LastTitlePress, ticks, x, y, DoubleClickRuleNow())) {
        LastTitlePress = {};
        TitleDrag = {};
        ToggleMaximised();
        return;
    }
    LastTitlePress = {ticks, x, y};
    TitleDrag = {};
    TitleDrag.pressed = true;
    TitleDrag.pressX = x;
    TitleDrag.pressY = y;
    SDL_GetWindowSize(MainWindowHandle, &TitleDrag.maximisedWidth, &TitleDrag.maximisedHeight);
}

void OnTitleDragMotion(int x, int y) {
    if (!TitleDrag.pressed || TitleDrag.restoring) return;
    const int threshold = std::max(1, static_cast<int>(std::lround(kTitleDragThreshold * UiScale)));
    if (std::abs(x - TitleDrag.pressX) < threshold && std::abs(y - TitleDrag.pressY) < threshold) return;
    TitleDrag.restoring = true;
    TitleDrag.restoreTicks = SDL_GetTicks();
    // A drag is no first click.
    LastTitlePress = {};
    LastDragHit = {};
    if (!TitleDrag.normal) SDL_RestoreWindow(MainWindowHandle);
}

// Once a pass while the drag lasts: the restored window goes where the
// pointer keeps its place on the title. SDL clears the maximised flag at
// once, so the window manager's restore shows as the size changing (or,
// for a window that has no smaller size, after a short wait).
void FollowTitleDrag() {
    if (!TitleDrag.restoring || MainWindowHandle == nullptr) return;
    int pointerX = 0;
    int pointerY = 0;
    // The release may never reach the window (it moves under the pointer).
    if ((SDL_GetGlobalMouseState(&pointerX, &pointerY) & SDL_BUTTON_LMASK) == 0) {
        TitleDrag = {};
        return;
    }
    if (TitleDrag.normal) {
        int x = 0;
        int y = 0;
        SDL_GetWindowPosition(MainWindowHandle, &x, &y);
        const int toX = pointerX - TitleDrag.pressX;
        const int toY = pointerY - TitleDrag.pressY;
        if (x != toX || y != toY) SDL_SetWindowPosition(MainWindowHandle, toX, toY);
        return;
    }
    int width = 0;
    int height = 0;
    SDL_GetWindowSize(MainWindowHandle, &width, &height);
    const bool resized = width != TitleDrag.maximisedWidth || height != TitleDrag.maximisedHeight;
    if (WindowMaximised() || (!resized && SDL_GetTicks() - TitleDrag.restoreTicks < kRestoreWaitMilliseconds)) return;
    const PixelPoint origin =
        RestoredDragOrigin(pointerX, pointerY, TitleDrag.pressX, TitleDrag.pressY, TitleDrag.maximisedWidth, width);
    int x = 0;
    int y = 0;
    SDL_GetWindowPosition(MainWindowHandle, &x, &y);
    if (x != origin.x || y != origin.y) SDL_SetWindowPosition(MainWindowHandle, origin.x, origin.y);
}

// UI thread: the window moved since it was last kept on screen.
bool WindowMovedSinceCheck = false;

// Once a pass: a window moved or restored beyond the screen's edge comes
// back so that its title bar can be reached, once no button holds it.
void KeepTitleOnScreen() {
    if (!WindowMovedSinceCheck || MainWindowHandle == nullptr || WindowMaximised()) return;
    if ((SDL_GetGlobalMouseState(nullptr, nullptr) & SDL_BUTTON_LMASK) != 0) return;
    WindowMovedSinceCheck = false;
    const int display = SDL_GetWindowDisplayIndex(MainWindowHandle);
    SDL_Rect usable{};
    if (display < 0 || SDL_GetDisplayUsableBounds(display, &usable) != 0) return;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    SDL_GetWindowPosition(MainWindowHandle, &x, &y);
    SDL_GetWindowSize(MainWindowHandle, &width, &height);
    const float scale = UiScale > 0.0f ? UiScale : 1.0f;
    const int title = std::max(1, static_cast<int>(GlobalAppState.windowChrome.titleHeight * scale));
    const PixelRect area{usable.x, usable.y, usable.x + usable.w, usable.y + usable.h};
    const PixelPoint kept = OriginKeepingTitleReachable({x, y}, width, title, area, 4 * title);
    if (kept.x != x || kept.y != y) SDL_SetWindowPosition(MainWindowHandle, kept.x, kept.y);
}

SDL_HitTestResult HitTestCallback(SDL_Window* window, const SDL_Point* point, void*) {
    const WindowHitGeometry geometry = HitGeometry(window);
    LastHitArea = HitTestWindow(geometry, point->x, point->y);
    // The title takes its presses as clicks, maximised or not, so both of a
    // double click's presses reach the window: see TitleBarDrag.
    if (LastHitArea == WindowHitArea::Drag) LastHitArea = WindowHitArea::Client;
    // A press on a resize band ends any double click, decided as it is
    // dispatched: the loop reads the hit test's event only after later
    // presses may have been tested too.
    else if (LastHitArea != WindowHitArea::Client && DispatchingPress()) LastDragHit = {};
    switch (LastHitArea) {
        case WindowHitArea::Client: return SDL_HITTEST_NORMAL;
        case WindowHitArea::Drag: return SDL_HITTEST_DRAGGABLE;
        case WindowHitArea::ResizeTop: return SDL_HITTEST_RESIZE_TOP;
        case WindowHitArea::ResizeTopLeft: return SDL_HITTEST_RESIZE_TOPLEFT;
        case WindowHitArea::ResizeTopRight: return SDL_HITTEST_RESIZE_TOPRIGHT;
        case WindowHitArea::ResizeLeft: return SDL_HITTEST_RESIZE_LEFT;
        case WindowHitArea::ResizeRight: return SDL_HITTEST_RESIZE_RIGHT;
        case WindowHitArea::ResizeBottom: return SDL_HITTEST_RESIZE_BOTTOM;
        case WindowHitArea::ResizeBottomLeft: return SDL_HITTEST_RESIZE_BOTTOMLEFT;
        case WindowHitArea::ResizeBottomRight: return SDL_HITTEST_RESIZE_BOTTOMRIGHT;
    }
    return SDL_HITTEST_NORMAL;
}

// SDL takes a press on a resize band for itself; it ends any double click.
void OnHitTestEvent() {
    // With the server's stamps the hit test itself decides (see above):
    // by now LastHitArea may be a later press's.
    if (PointerTimesFromServer()) return;
    LastDragHit = {};
}

// A press on the normal window's title: the first of a double click (and
// perhaps of a drag), or its second.
void OnNormalTitlePress(Uint32 ticks, int x, int y) {
    if (WindowMaximised() || HitTestWindow(HitGeometry(MainWindowHandle), x, y) != WindowHitArea::Drag) return;
    TitleDrag = {};
    if (IsSecondPress(LastDragHit, ticks, x, y, DoubleClickRuleNow())) {
        LastDragHit = {};
        ToggleMaximised();
        return;
    }
    LastDragHit = {ticks, x, y};
    TitleDrag.pressed = true;
    TitleDrag.normal = true;
    TitleDrag.pressX = x;
    TitleDrag.pressY = y;
}

// The UI library's back end reads the modifiers from SDL's latest state,
// which already holds every key event of the batch: a Ctrl released right
// after its chord would be gone before the chord is decoded. Each key event
// carries the modifiers as they were when it happened.
void FeedKeyModifiers(Uint16 mod) {
    ImGuiIO& io = ImGui::GetIO();
    io.KeyCtrl = (mod & KMOD_CTRL) != 0;
    io.KeyShift = (mod & KMOD_SHIFT) != 0;
    io.KeyAlt = (mod & KMOD_ALT) != 0;
    io.KeySuper = (mod & KMOD_GUI) != 0;
}

void HandleEvent(const SDL_Event& event) {
    switch (event.type) {
        case SDL_MOUSEMOTION:
            PointerKnown = true;
            PointerX = event.motion.x;
            PointerY = event.motion.y;
            if ((event.motion.state & SDL_BUTTON_LMASK) != 0) OnTitleDragMotion(event.motion.x, event.motion.y);
            break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP: {
            PointerKnown = true;
            PointerX = event.button.x;
            PointerY = event.button.y;
            const int index = ButtonIndex(event.button.button);
            // The press's own time and place, as the X server gave them: a
            // pass of the loop may read two short presses long after they
            // happened, or together, and SDL places a press where the last
            // motion it read was.
            PressRecord press;
            if (event.type == SDL_MOUSEBUTTONDOWN) {
                press = TakePress(event.button);
                if (index >= 0) {
                    PointerX = press.x;
                    PointerY = press.y;
                    NoteFramePress(index, press);
                }
            }
            if (index >= 0) {
                const bool down = event.type == SDL_MOUSEBUTTONDOWN;
                ButtonDown[static_cast<std::size_t>(index)] = down;
                if (down) ButtonPressed[static_cast<std::size_t>(index)] = true;
            }
            if (index == 0 && event.type == SDL_MOUSEBUTTONDOWN) {
                OnNormalTitlePress(press.ticks, press.x, press.y);
                OnMaximisedTitlePress(press.ticks, press.x, press.y);
            }
            if (index == 0 && event.type == SDL_MOUSEBUTTONUP) TitleDrag = {};
            break;
        }
        case SDL_KEYDOWN:
        case SDL_KEYUP:
            if (event.type == SDL_KEYDOWN && event.key.repeat == 0) FrameKeyGivenAt = KeyPressGivenAt(event.key);
            ImGui_ImplSDL2_ProcessEvent(&event);
            FeedKeyModifiers(event.key.keysym.mod);
            return;
        case SDL_QUIT:
            GlobalAppState.CloseRequested = true;
            break;
        case SDL_WINDOWEVENT:
            if (event.window.event == SDL_WINDOWEVENT_CLOSE) GlobalAppState.CloseRequested = true;
            if (event.window.event == SDL_WINDOWEVENT_HIT_TEST) OnHitTestEvent();
            if (event.window.event == SDL_WINDOWEVENT_MOVED || event.window.event == SDL_WINDOWEVENT_RESTORED)
                WindowMovedSinceCheck = true;
            break;
        default:
            // The UI library has no use for drops; their names are freed here.
            if (HandleDropEvent(event)) return;
            break;
    }
    ImGui_ImplSDL2_ProcessEvent(&event);
}

// [SECTION] Input pump

constexpr Uint16 kChordMods = KMOD_CTRL | KMOD_SHIFT | KMOD_ALT | KMOD_GUI;

bool IsModifierScancode(SDL_Scancode code) { return code >= SDL_SCANCODE_LCTRL && code <= SDL_SCANCODE_RGUI; }

// A press the window's filter turns into a command of its own; it never
// reaches the UI library, so the frame's one key command is not its.
bool IsAcceleratorKey(const SDL_Event& event) {
    const Uint16 mod = event.key.keysym.mod;
    return AcceleratorCommand(event.key.keysym.sym, (mod & KMOD_CTRL) != 0, (mod & KMOD_SHIFT) != 0,
                              (mod & KMOD_ALT) != 0) != 0;
}

// Takes one batch of events: everything queued when busy; when idle, waits
// up to 50 ms for the first one.
void PumpEvents(bool busy) {
    FrameKeyGivenAt = -1.0;
    std::vector<SDL_Event> batch;
    batch.swap(HeldEvents);
    SDL_Event event;
    if (!busy && batch.empty()) {
        const double before = Seconds();
        const int got = SDL_WaitEventTimeout(&event, 50);
        FrameStats.waitSeconds += Seconds() - before;
        if (got == 0) return;
        batch.push_back(event);
    }
    while (SDL_PollEvent(&event) != 0) batch.push_back(event);

    // The UI library keeps key and button states, not presses, and the frame
    // takes one key command: a batch that changed a key or a button twice,
    // or pressed two keys, would show the frame one press where there were
    // two (a run of Down taps lost one, a double click's two presses made
    // one long hold). Such a change waits for the next frame, in the order
    // the events came.
    std::unordered_set<int> changedKeys;  // scancodes that went down or up in this batch
    std::array<bool, 3> buttonChanged = {};
    bool dropText = false;
    bool buttonSeen = false;  // a mouse button went down or up in this batch
    bool motionSeen = false;  // the pointer moved in this batch
    bool keySeen = false;     // a key other than a modifier went down in this batch
    Uint16 keyMods = 0;       // the modifiers that key went down with
    for (std::size_t i = 0; i < batch.size(); ++i) {
        const SDL_Event& e = batch[i];
        // Pointer moves and button changes take turns by frame: a click is
        // seen where it was made, and a drag's first frame does not carry
        // the pointer's way to the press.
        const bool button = e.type == SDL_MOUSEBUTTONDOWN || e.type == SDL_MOUSEBUTTONUP;
        const bool turn = (buttonSeen && e.type == SDL_MOUSEMOTION) || (motionSeen && button);
        const int buttonIndex = button ? ButtonIndex(e.button.button) : -1;
        const bool buttonAgain = buttonIndex >= 0 && buttonChanged[static_cast<std::size_t>(buttonIndex)];
        // The frame decodes its keys with one set of modifiers: a change
        // after a key went down waits for the next frame.
        const bool key = (e.type == SDL_KEYDOWN || e.type == SDL_KEYUP) && e.key.repeat == 0;
        const bool modsChange = key && keySeen && (e.key.keysym.mod & kChordMods) != keyMods;
        const bool keyAgain = key && changedKeys.count(e.key.keysym.scancode) != 0;
        // A key pressed after a click waits for the frame after the click's:
        // the frame decodes its keys before its widgets take the click, so
        // M after a click on a row would act on the row selected before.
        // An accelerator posts its command as it is read here, ahead of the
        // keys the frame decodes and of a menu entry the click chooses: after
        // either it waits too, so the commands act in the order given.
        const bool accelerator = key && e.type == SDL_KEYDOWN && IsAcceleratorKey(e);
        const bool plainPress =
            key && e.type == SDL_KEYDOWN && !IsModifierScancode(e.key.keysym.scancode) && !accelerator;
        const bool pressAfter = (plainPress || accelerator) && (keySeen || buttonSeen);
        if (turn || buttonAgain || modsChange || keyAgain || pressAfter) {
            HeldEvents.assign(batch.begin() + static_cast<std::ptrdiff_t>(i), batch.end());
            break;
        }
        if (button) buttonSeen = true;
        if (button || e.type == SDL_MOUSEMOTION)
            LiveTrace(e.type == SDL_MOUSEMOTION ? "motion" : e.type == SDL_MOUSEBUTTONDOWN ? "down" : "up");
        if (buttonIndex >= 0) buttonChanged[static_cast<std::size_t>(buttonIndex)] = true;
        if (e.type == SDL_MOUSEMOTION) motionSeen = true;
        if (PreFilterKeyEvent(e)) {
            dropText = true;  // the key's character, if any, follows it
            continue;
        }
        if (e.type == SDL_TEXTINPUT && dropText) {
            dropText = false;
            continue;
        }
        if (key) changedKeys.insert(e.key.keysym.scancode);
        if (plainPress) {
            keySeen = true;
            keyMods = static_cast<Uint16>(e.key.keysym.mod & kChordMods);
        }
        dropText = false;
        HandleEvent(e);
    }
}

// [SECTION] Frame

// Replaces the back end's pointer (global position minus SDL's cached window
// position) with the position the mouse events gave, in window pixels. Kept
// while a button is held, when the pointer may leave the window; otherwise
// a pointer outside the window points at nothing.
void FeedPointer(ImGuiIO& io) {
    // The buttons too follow the handled events, not SDL's latest state, so
    // that a press held back for the next frame is not seen early. With
    // nothing held back both agree, except where a release never reached the
    // window (the window manager took the pointer): SDL's state wins then.
    const Uint32 state = SDL_GetMouseState(nullptr, nullptr);
    const Uint32 masks[3] = {SDL_BUTTON_LMASK, SDL_BUTTON_RMASK, SDL_BUTTON_MMASK};
    bool pressed = false;
    for (std::size_t i = 0; i < 3; ++i) {
        if (HeldEvents.empty()) ButtonDown[i] = (state & masks[i]) != 0;
        io.MouseDown[i] = ButtonDown[i] || ButtonPressed[i];
        pressed = pressed || ButtonPressed[i];
        ButtonPressed[i] = false;
    }
    // The back end gives the pointer only to a window with SDL's keyboard or
    // mouse focus; a press that reached this window is its own even before
    // the desktop gave it either (the first click on a new window, such as
    // the launcher's), so it lands where it was made.
    const bool notOurs = io.MousePos.x == -FLT_MAX || io.MousePos.y == -FLT_MAX;
    if (notOurs && !(pressed && PointerKnown)) return;
    if (!PointerKnown) {
        SDL_GetMouseState(&PointerX, &PointerY);
        PointerKnown = true;
    }
    const bool held = io.MouseDown[0] || io.MouseDown[1] || io.MouseDown[2];
    if (!held && SDL_GetMouseFocus() != MainWindowHandle) {
        io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
        return;
    }
    io.MousePos = ImVec2(static_cast<float>(PointerX), static_cast<float>(PointerY));
}

void DrawUIGuarded() {
    // Anything thrown from the frame's work ends only this frame's drawing;
    // the UI library's stacks are unwound so the frame still renders.
    try {
        DrawUI();
    } catch (...) {
    }
    ImGui::ErrorCheckEndFrameRecover(nullptr);
}

// Without a swap that waits for the display (a virtual display, a minimised
// window) busy frames would spin: they are held to 60 a second. A job under
// the frozen picture shows only its overlay, whose rings and bar move slowly:
// 30 frames a second show them as well and leave the cores to the job (a
// software renderer spends as long on a frame of it as on any other).
void PaceFrame() {
    const bool hidden = (SDL_GetWindowFlags(MainWindowHandle) & (SDL_WINDOW_MINIMIZED | SDL_WINDOW_HIDDEN)) != 0;
    const BackgroundJob& job = GlobalAppState.backgroundJob;
    const bool frozenJob = job.active.load(std::memory_order_acquire) && !job.revealBuildProgress;
    const double frequency = static_cast<double>(SDL_GetPerformanceFrequency());
    Uint64 now = SDL_GetPerformanceCounter();
    if ((!SwapWaits || hidden || frozenJob) && LastPresentCounter != 0) {
        const double elapsed = static_cast<double>(now - LastPresentCounter) / frequency;
        const double minimum = frozenJob ? 1.0 / 30.0 : 1.0 / 60.0;
        if (elapsed < minimum) {
            SDL_Delay(static_cast<Uint32>((minimum - elapsed) * 1000.0));
            now = SDL_GetPerformanceCounter();
        }
    }
    LastPresentCounter = now;
}

}  // namespace

void RenderFrame() {
    if (FrameInProgress || !MainLoopRunning || MainWindowHandle == nullptr) return;
    FrameInProgress = true;

    int drawableWidth = 0;
    int drawableHeight = 0;
    int windowWidth = 0;
    int windowHeight = 0;
    SDL_GL_GetDrawableSize(MainWindowHandle, &drawableWidth, &drawableHeight);
    SDL_GetWindowSize(MainWindowHandle, &windowWidth, &windowHeight);

    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplSDL2_NewFrame();
    // The UI works in UI units: window pixels over the scale.
    ImGuiIO& io = ImGui::GetIO();
    FeedPointer(io);
    io.DisplaySize = ImVec2(static_cast<float>(windowWidth) / UiScale, static_cast<float>(windowHeight) / UiScale);
    if (io.DisplaySize.x > 0.0f && io.DisplaySize.y > 0.0f) {
        io.DisplayFramebufferScale = ImVec2(static_cast<float>(drawableWidth) / io.DisplaySize.x,
                                            static_cast<float>(drawableHeight) / io.DisplaySize.y);
    }
    if (io.MousePos.x != -FLT_MAX && io.MousePos.y != -FLT_MAX) {
        io.MousePos = ImVec2(io.MousePos.x / UiScale, io.MousePos.y / UiScale);
    }
    NewUiFrame();
    // The desktop's rule is read at the first click, not before the first frame.
    const bool clicked = io.MouseClicked[0] || io.MouseClicked[1] || io.MouseClicked[2];
    CountFrameClicks(io, clicked ? DoubleClickRuleNow() : DoubleClickRule{});

    const double drawStart = Seconds();
    LiveTrace("begun");
    DrawUIGuarded();
    const double renderStart = Seconds();
    LiveTrace("built");

    ImGui::Render();
    glViewport(0, 0, drawableWidth, drawableHeight);
    glClearColor(0.043f, 0.051f, 0.063f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());

    BackgroundJob& job = GlobalAppState.backgroundJob;
    if (job.snapshotRequested && !CaptureBackBufferSnapshot(drawableWidth, drawableHeight))
        SnapshotCopyFinished(job, false, nullptr);
    CaptureProjectThumbnail();
    LiveTrace("swap");
    SDL_GL_SwapWindow(MainWindowHandle);
    // The picture is read ahead by how long frames take to get here.
    NoteFramePresented(ClockSeconds());

    FrameStats.frames += 1;
    FrameStats.drawSeconds += renderStart - drawStart;
    FrameStats.renderSeconds += Seconds() - renderStart;
    PaceFrame();
    FrameInProgress = false;
}

bool PreFilterKeyEvent(const SDL_Event& event) {
    if (event.type != SDL_KEYDOWN && event.type != SDL_KEYUP) return false;
    // An open popup has the keyboard, as a native menu does: Escape closes
    // it and goes no further (its repeats and its release neither), and no
    // accelerator acts.
    const bool popupOpen = GImGui != nullptr && UiPopupOpen();
    if (event.key.keysym.sym == SDLK_ESCAPE) {
        if (event.type == SDL_KEYUP) {
            const bool taken = EscapeTakenByPopup;
            EscapeTakenByPopup = false;
            return taken;
        }
        if (EscapeTakenByPopup) return true;
        if (!popupOpen) {
            // A running build hears the key as it is read, not when the
            // frame's job runner comes to it after drawing the window (most
            // of a frame on a loaded machine); the frame still sees it.
            if (event.type == SDL_KEYDOWN) CancelJobOnEscape(GlobalAppState.backgroundJob);
            return false;
        }
        EscapeTakenByPopup = true;
        PopupEscapeRequested = true;
        return true;
    }
    if (event.type != SDL_KEYDOWN) return false;
    const Uint16 mod = event.key.keysym.mod;
    const int command = AcceleratorCommand(event.key.keysym.sym, (mod & KMOD_CTRL) != 0, (mod & KMOD_SHIFT) != 0,
                                           (mod & KMOD_ALT) != 0);
    if (command == 0) return false;
    if (!popupOpen) {
        PostCommand(GlobalAppState, command, event.key.repeat != 0);
    } else if (event.key.repeat == 0) {
        SayCommandRefused(command, "a menu is open");
    }
    return true;
}

int AcceleratorCommand(int keycode, bool ctrl, bool shift, bool alt) {
    return AcceleratorCommandFor(keycode, ctrl, shift, alt);
}

// [SECTION] Start-up

namespace {

// Said on the console: there is no window to say it in.
bool StartFailed(int& exitCode, const std::string& why) {
    std::fprintf(stderr, "[Startup] %s\n", why.c_str());
    exitCode = 1;
    ShutDown();
    return false;
}

// Without a display SDL falls back to drawing off screen, where nobody
// would see the window: that is a failed start unless asked for by name.
bool OnRealDisplay() {
    const char* driver = SDL_GetCurrentVideoDriver();
    if (driver == nullptr) return false;
    const std::string name = driver;
    if (name == "x11" || name == "wayland") return true;
    const char* requested = SDL_getenv("SDL_VIDEODRIVER");
    return requested != nullptr && name == requested;
}

SDL_GLContext CreateGlContext(SDL_Window* window) {
    // 3.3 core; 3.2 is the least the UI library's renderer needs.
    for (int minor : {3, 2}) {
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, minor);
        if (SDL_GLContext context = SDL_GL_CreateContext(window)) return context;
    }
    return nullptr;
}

void InstallPlatformHooks() {
    AppState& state = GlobalAppState;
    PlatformHooks& hooks = state.platformHooks;
    hooks.closeWindow = [] { DestroyMainWindow(); };
    hooks.drawMenuButton = [](float& x, float titleHeight) { return DrawMenuButton(x, titleHeight); };
    if (state.windowChrome.customTitleBar) {
        hooks.drawCaptionButtons = [](float titleHeight) { return DrawCaptionButtons(titleHeight); };
    }
    hooks.EngineOutputHook = RefAudioOutputHook;
    SetEngineOutputHook(hooks.EngineOutputHook);
    hooks.openFileDialog = ShowOpenFileDialog;
    hooks.openVideoDialog = ShowVideoOpenDialog;
    // The strip's geometry is laid out again each frame; only its gestures matter.
    ProjectLifeHooks.resetTimelineState = [] { Timeline = TimelineState{}; };
    ProjectLifeCycle.saveProject = SaveProject;
    ProjectLifeCycle.runPendingProjectAction = RunPendingProjectAction;
    ProjectLifeCycle.autoSaveProject = AutoSaveProject;
    hooks.saveFileDialog = ShowSaveFileDialog;
    hooks.askQuestion = AskQuestion;
    hooks.pickFolder = PickFolderDialog;
    hooks.pickExportLocation = ShowExportSaveDialog;
    hooks.revealInExplorer = RevealInExplorer;
    hooks.openDocument = ShellOpen;
    hooks.openUrl = ShellOpen;
    hooks.HttpGetHook = [](HttpResponse& response, const std::string& url) { response = HttpGet(url); };
    hooks.readBackBuffer = [](ThumbnailFrame& frame) { return ReadBackBuffer(frame); };
    EventMenuServices.bounceSelectionToClip = [] { return BounceSelectionToClip(); };
    EventMenuServices.revertBounce = [](std::int32_t index) { return RevertBounce(index); };
}

// Seconds since the program's own start.
double SecondsSinceLaunch() { return BootClockSeconds() - Launched.seconds; }

// The start's two moments a designer waits for: the window drawn, and the
// command line's project playable (its voices loaded).
void SayStartUpTimes() {
    const AppState& state = GlobalAppState;
    if (!FirstFrameSaid && FrameStats.frames > 0) {
        FirstFrameSaid = true;
        std::printf("[Startup] First frame drawn %.2f s after launch\n", SecondsSinceLaunch());
        std::fflush(stdout);
    }
    if (PlayableSaid || !FirstFrameSaid || !state.PendingOpenPath.empty() || !state.parkedOpenPath.empty() ||
        state.backgroundJob.active.load(std::memory_order_acquire))
        return;
    if (!state.projectPath.empty() && !LivePlaybackEngine.ready.load(std::memory_order_acquire)) return;
    PlayableSaid = true;
    std::printf("[Startup] Playable %.2f s after launch\n", SecondsSinceLaunch());
    std::fflush(stdout);
    DoubleClickRuleNow();
}

}  // namespace

bool StartUp(const std::string& commandLinePath, int& exitCode) {
    exitCode = 0;
    AppState& state = GlobalAppState;

    // A copy that already runs opens the project instead; one that does not
    // answer (stopped or hung) leaves it to this copy.
    HandOverNote.clear();
    FirstFrameSaid = PlayableSaid = false;
    if (!commandLinePath.empty()) {
        const HandOverResult handOver = SendHandOver(commandLinePath);
        if (handOver == HandOverResult::Taken) return false;
        if (handOver == HandOverResult::NoAnswer) {
            HandOverNote = "the Korvel already running did not answer, so it opened here";
            std::printf("[HandOver] The running copy did not answer within %.0f s: opening here\n",
                        kHandOverAnswerSeconds);
        }
    }
    // A logout or shutdown ends the program without anyone to answer the
    // unsaved-changes prompt. Installed before SDL, which then leaves these
    // signals alone and keeps turning Ctrl+C into a close request.
    TerminationSignalled = 0;
    KeepCrashLockAtExit = false;
    struct sigaction termination {};
    termination.sa_handler = OnTermination;
    sigemptyset(&termination.sa_mask);
    sigaction(SIGTERM, &termination, nullptr);
    sigaction(SIGHUP, &termination, nullptr);
    // A dialog open at that moment runs a loop of its own: it closes, and
    // this loop's next pass backs up and ends.
    DialogsMustEnd = [] { return TerminationSignalled != 0; };

    // Without a Wayland session SDL's Wayland probe only prints complaints.
    if (SDL_getenv("WAYLAND_DISPLAY") == nullptr) SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
    if (SDL_Init(SDL_INIT_VIDEO) != 0)
        return StartFailed(exitCode, std::string("No display: Korvel's window needs an X display (") + SDL_GetError() +
                                         ")");
    SdlStarted = true;
    if (!OnRealDisplay()) return StartFailed(exitCode, "No display: Korvel's window needs an X display");

    // The scale and the folder are all the fonts need; they bake while the
    // window and its GL context are made.
    UiScale = UiScaleFromDpi(ReadDesktopDpi());
    state.executableFolder = GetExecutableDir();
    StartFontBake(state.executableFolder, UiScale, state.boldFonts);

    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);
    MainWindowHandle = SDL_CreateWindow(
        "Korvel", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, static_cast<int>(1280.0f * UiScale),
        static_cast<int>(720.0f * UiScale),
        SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_BORDERLESS | SDL_WINDOW_ALLOW_HIGHDPI | SDL_WINDOW_HIDDEN);
    if (MainWindowHandle == nullptr)
        return StartFailed(exitCode, std::string("Could not open the window: ") + SDL_GetError());
    SDL_SetWindowMinimumSize(MainWindowHandle, static_cast<int>(960.0f * UiScale), static_cast<int>(540.0f * UiScale));

    GlContext = CreateGlContext(MainWindowHandle);
    if (GlContext == nullptr || SDL_GL_MakeCurrent(MainWindowHandle, GlContext) != 0)
        return StartFailed(exitCode, std::string("No OpenGL 3.2 context: ") + SDL_GetError());
    // Refused by virtual displays; frames are then paced by PaceFrame.
    SwapWaits = SDL_GL_SetSwapInterval(1) == 0;

    // Without hit-test support the system draws the frame and caption.
    WindowChrome& chrome = state.windowChrome;
    chrome.customTitleBar = SDL_SetWindowHitTest(MainWindowHandle, HitTestCallback, nullptr) == 0;
    StartEventTimes();
    // A running build hears Escape as it is pressed, not once the loop's
    // next pass reads it.
    StartEscapeWatch(MainWindowHandle, [] { CancelJobOnEscapeHeard(GlobalAppState.backgroundJob); });
    if (!chrome.customTitleBar) SDL_SetWindowBordered(MainWindowHandle, SDL_TRUE);
    chrome.titleLeftPad = 12.0f;
    chrome.captionButtonsWidth = 142.0f;
    SDL_ShowWindow(MainWindowHandle);

    IMGUI_CHECKVERSION();
    FinishFontBake();
    ImGui::CreateContext(FontBake.atlas);
    UiContextMade = true;
    ImGuiIO& io = ImGui::GetIO();
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;

    UseBakedFonts(FontBake.fonts, UiScale, state);
    std::printf("[UI] uiScale=%.2f, autoFontPreset=Medium\n", static_cast<double>(UiScale));
    std::fflush(stdout);

    InitHttpClient();
    InstallPlatformHooks();
    DesktopDoubleClickRead = false;
    MainTabPanels[0] = DrawEventsTab;
    MainTabPanels[1] = DrawTraceTab;
    MainTabPanels[2] = DrawLibraryTab;
    MainTabPanels[3] = DrawMixerTab;
    MainTabPanels[4] = DrawExportTab;
    MainTabPanels[5] = DrawSettingsTab;
    ShellThemeHooks.applyTheme = ApplyThemeToStyle;
    ApplyTheme();

    if (!ImGui_ImplSDL2_InitForOpenGL(MainWindowHandle, GlContext) || !ImGui_ImplOpenGL3_Init("#version 150")) {
        UiBackendsStarted = true;
        return StartFailed(exitCode, "Could not start drawing in the window (OpenGL 3.2)");
    }
    UiBackendsStarted = true;

    state.logoTexture = LoadTextureFromFile(state.executableFolder + kLogoFile, state.logoWidth, state.logoHeight);
    GlobalVideoPlayer.device = &VideoTexture;

    // Audio: the engine runs at the project's rate; the output hook is in
    // place before the stream starts. No device is a normal state: the
    // output stays closed and says so on the status line.
    PlaybackEngine& engine = LivePlaybackEngine;
    SetPlaybackSampleRate(engine, state.projectSampleRate);
    ResetReverb(engine.reverbState, engine.sampleRate);
    LiveAudioOutput.rewind = LivePlaybackRewind();
    // The output's worker connects and opens: a sound server that does not
    // answer must not hold the first frame.
    StartAudioOutputInBackground(LiveAudioOutput, AudioRenderCallback, &engine.transport,
                                 static_cast<std::uint32_t>(std::max(engine.sampleRate.load(), 0)),
                                 [] { return EngineOutputStamp(LivePlaybackEngine); });
    ProjectLifeCycle.recoverAudioDevice = [] { RecoverAudioDevice(LiveAudioOutput); };

    // A second copy without a project path runs without the listener.
    HandOver.Open();

    if (!commandLinePath.empty()) state.PendingOpenPath = commandLinePath;
    QuitLoop = false;
    MainLoopRunning = true;
    return true;
}

// [SECTION] Loop and shutdown

void DestroyMainWindow() {
    QuitLoop = true;
    if (MainWindowHandle != nullptr) SDL_HideWindow(MainWindowHandle);
}

bool LoopBusyNow() {
    LoopInputState input;
    input.wantsTextInput = TextFieldHasKeyboard();
    input.popupOpen = !GImGui->OpenPopupStack.empty();
    input.widgetActive = ImGui::IsAnyItemActive();
    input.queuedInput = !HeldEvents.empty();
    input.pictureRunsOn = FrameWork.stopRunsOn || FrameWork.zeroAfterStop;
    return MainLoopBusy(GlobalAppState, SoundLibrary, input);
}

bool RunLoopPass() {
    if (!MainLoopRunning || QuitLoop) return false;
    AppState& state = GlobalAppState;

    PumpEvents(LoopBusyNow());
    if (TerminationSignalled != 0) {
        // Workers first: the backup reads the project they may change.
        StopWorkers();
        KeepCrashLockAtExit = BackUpBeforeTermination();
        SavePrefs();
        QuitLoop = true;
        return false;
    }
    FollowTitleDrag();
    KeepTitleOnScreen();

    if (state.PrefsSaveRequested.exchange(false)) {
        SavePrefs();
    }

    std::string handedOver;
    if (HandOver.Poll(UiClockSeconds(), handedOver)) {
        state.PendingOpenPath = std::move(handedOver);
        if ((SDL_GetWindowFlags(MainWindowHandle) & SDL_WINDOW_MINIMIZED) != 0) SDL_RestoreWindow(MainWindowHandle);
        SDL_RaiseWindow(MainWindowHandle);
    }

    RenderFrame();
    LiveTrace("drawn");
    SayStartUpTimes();
    if (!HandOverNote.empty() && state.PendingOpenPath.empty() && state.parkedOpenPath.empty()) {
        PostStatus(state.statusMessage + " (" + HandOverNote + ")", 6.0f);
        HandOverNote.clear();
    }
    // The menu the title bar asks for (PendingMenuPopup) is shown by the
    // frame's command handling.
    return !QuitLoop;
}

void ShutDown() {
    StopEscapeWatch();
    StopEventTimes();
    AppState& state = GlobalAppState;
    MainLoopRunning = false;

    // The crash lock survives only a crash, or an end of session that left
    // the unsaved work in a backup (and another window's lock is left to
    // that window).
    if (!KeepCrashLockAtExit) DeleteCrashLock();
    KeepCrashLockAtExit = false;
    signal(SIGTERM, SIG_DFL);
    signal(SIGHUP, SIG_DFL);
    DialogsMustEnd = nullptr;
    TerminationSignalled = 0;
    StopWorkers();
    // Saving the preferences comes here once it is built. The stream stops
    // before the hook it calls is taken back. The video closes while its
    // texture's context still exists; closing stops its sound's decoding
    // worker.
    ProjectLifeCycle.recoverAudioDevice = nullptr;
    ShutDownAudioOutput(LiveAudioOutput);
    SetEngineOutputHook(nullptr);
    GlobalVideoPlayer.Close();
    GlobalVideoPlayer.device = nullptr;

    HandOver.Close();
    if (UiBackendsStarted) {
        ImGui_ImplOpenGL3_Shutdown();
        ImGui_ImplSDL2_Shutdown();
        UiBackendsStarted = false;
    }
    if (UiContextMade) {
        ImGui::DestroyContext();
        UiContextMade = false;
    }
    FinishFontBake();
    if (FontBake.atlas != nullptr) IM_DELETE(FontBake.atlas);
    FontBake.atlas = nullptr;
    FontBake.fonts = FontTable{};
    if (GlContext != nullptr) {
        DestroyTexture(state.logoTexture);
        ReleaseBackBufferSnapshot();
        SDL_GL_DeleteContext(GlContext);
        GlContext = nullptr;
    }
    state.logoTexture = nullptr;
    state.logoWidth = state.logoHeight = 0;
    if (MainWindowHandle != nullptr) {
        SDL_DestroyWindow(MainWindowHandle);
        MainWindowHandle = nullptr;
    }
    if (SdlStarted) {
        SDL_Quit();
        SdlStarted = false;
    }
    state.platformHooks = PlatformHooks{};
    ShellThemeHooks.applyTheme = nullptr;
    ShellThemeHooks.setDefaultFont = nullptr;
    state.fonts = FontTable{};  // they lived in the destroyed context's atlas
    HeldEvents.clear();
    EscapeTakenByPopup = false;
    PopupEscapeRequested = false;
    TitleDrag = {};
    LastTitlePress = {};
    LastDragHit = {};
    PointerKnown = false;
    ButtonDown = {};
    ButtonPressed = {};
    ResetFrameClicks();
    CaptionButtonRects = {};
    HoveredCaptionButton = 0;
    LastPresentCounter = 0;
    QuitLoop = false;
}

int RunKorvel(int argc, char** argv) {
    int exitCode = 0;
    if (!StartUp(CommandLineProjectFile(argc, argv), exitCode)) return exitCode;
    while (RunLoopPass()) {
    }
    ShutDown();
    return 0;
}

}  // namespace korvel
