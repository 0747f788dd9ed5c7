#include "support/ui/x_input.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cmath>
#include <thread>

namespace korvel::test {
namespace {

// The window that holds the screen's window-manager selection, or None when
// no manager runs. A manager that is ending may still be a process (an
// unreaped one) while it no longer manages the screen; this asks the screen.
Window ManagerOf(Display* display) {
    char name[32];
    std::snprintf(name, sizeof name, "WM_S%d", DefaultScreen(display));
    return XGetSelectionOwner(display, XInternAtom(display, name, False));
}

// Whether some client redirects the root window's map requests. A manager
// lets go of its selection before it stops redirecting, and a window mapped
// in between waits for a map that the ending manager never makes.
bool RootRedirected(Display* display) {
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, DefaultRootWindow(display), &attributes) == 0) return false;
    return (attributes.all_event_masks & SubstructureRedirectMask) != 0;
}

// Waits up to five seconds until a manager runs (`running`: it holds the
// selection and redirects the root's requests) or none does (neither).
bool WaitForManager(Display* display, bool running) {
    for (int i = 0; i < 250; ++i) {
        const bool owned = ManagerOf(display) != None;
        const bool redirected = RootRedirected(display);
        if (running ? owned && redirected : !owned && !redirected) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

}  // namespace

void MapOurUnmappedWindows() {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return;
    const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) != 0) {
        for (unsigned int i = 0; i < count; ++i) {
            Atom type = None;
            int format = 0;
            unsigned long items = 0, after = 0;
            unsigned char* data = nullptr;
            const bool ours = XGetWindowProperty(display, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type,
                                                 &format, &items, &after, &data) == Success &&
                              data != nullptr && items == 1 && format == 32 &&
                              static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == getpid();
            if (data != nullptr) XFree(data);
            XWindowAttributes attributes{};
            if (ours && XGetWindowAttributes(display, children[i], &attributes) != 0 &&
                attributes.map_state == IsUnmapped && !attributes.override_redirect)
                XMapWindow(display, children[i]);
        }
        if (children != nullptr) XFree(children);
    }
    XSync(display, False);
    XCloseDisplay(display);
}

WindowManager::WindowManager() {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return;
    if (!WaitForManager(display, false)) {  // another one runs
        XCloseDisplay(display);
        return;
    }
    // Started through a child that ends at once, so the manager is not our
    // child: its end later sends no signal that could interrupt a read from
    // the display (an X connection takes an interrupted read as lost).
    int ends[2];
    if (pipe(ends) != 0) {
        XCloseDisplay(display);
        return;
    }
    const pid_t starter = fork();
    if (starter == 0) {
        close(ends[0]);
        const pid_t manager = fork();
        if (manager == 0) {
            close(ends[1]);
            execlp("openbox", "openbox", "--sm-disable", static_cast<char*>(nullptr));
            _exit(127);
        }
        const ssize_t written = write(ends[1], &manager, sizeof manager);
        _exit(written == static_cast<ssize_t>(sizeof manager) ? 0 : 1);
    }
    close(ends[1]);
    pid_t manager = -1;
    if (starter < 0 || read(ends[0], &manager, sizeof manager) != static_cast<ssize_t>(sizeof manager)) manager = -1;
    close(ends[0]);
    if (starter > 0) waitpid(starter, nullptr, 0);
    pid_ = manager;

    // A window mapped before the manager handles its requests would wait
    // for a map that never comes.
    const bool managing = pid_ > 0 && WaitForManager(display, true);
    XCloseDisplay(display);
    if (!managing && pid_ > 0) {
        Stop();
        pid_ = -1;
    }
}

void WindowManager::Stop() {
    kill(pid_, SIGTERM);
    // Not our child: wait until it has let go of the screen, so the next
    // manager starts alone.
    if (Display* display = XOpenDisplay(nullptr)) {
        WaitForManager(display, false);
        XCloseDisplay(display);
    }
}

WindowManager::~WindowManager() {
    if (pid_ > 0) Stop();
}

XInput::XInput(SDL_Window* window) {
    int event = 0;
    int error = 0;
    int major = 0;
    int minor = 0;
    display_ = XOpenDisplay(nullptr);
    if (display_ == nullptr) return;
    if (!XTestQueryExtension(display_, &event, &error, &major, &minor)) {
        XCloseDisplay(display_);
        display_ = nullptr;
        return;
    }
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (window != nullptr && SDL_GetWindowWMInfo(window, &info) && info.subsystem == SDL_SYSWM_X11)
        window_ = info.info.x11.window;
    // Raw button events reach every client that asks, grabs or not, with
    // the server's stamps: the program's own selection is left alone.
    int opcode = 0;
    int xiMajor = 2;
    int xiMinor = 2;
    if (XQueryExtension(display_, "XInputExtension", &opcode, &event, &error) &&
        XIQueryVersion(display_, &xiMajor, &xiMinor) == Success) {
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(bits, XI_RawButtonPress);
        XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
        if (XISelectEvents(display_, DefaultRootWindow(display_), &mask, 1) == Success) inputOpcode_ = opcode;
        XSync(display_, False);
    }
}

XInput::~XInput() {
    if (display_ != nullptr) XCloseDisplay(display_);
}

void XInput::WindowOrigin(int& x, int& y) {
    Window child = 0;
    x = y = 0;
    XTranslateCoordinates(display_, window_, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
}

void XInput::MoveTo(float x, float y) {
    int left = 0;
    int top = 0;
    WindowOrigin(left, top);
    XTestFakeMotionEvent(display_, DefaultScreen(display_), left + static_cast<int>(std::lround(x)),
                         top + static_cast<int>(std::lround(y)), CurrentTime);
    XSync(display_, False);
}

void XInput::Button(int button, bool down) {
    XTestFakeButtonEvent(display_, static_cast<unsigned int>(button), down ? True : False, CurrentTime);
    XSync(display_, False);
}

std::vector<unsigned long> XInput::Clicks(int button, const unsigned long (&delays)[4]) {
    // Raw presses of earlier steps (single presses, drags) are not these.
    XSync(display_, False);
    while (XPending(display_) > 0) {
        XEvent stale;
        XNextEvent(display_, &stale);
    }
    for (int i = 0; i < 4; ++i)
        XTestFakeButtonEvent(display_, static_cast<unsigned int>(button), i % 2 == 0 ? True : False, delays[i]);
    XSync(display_, False);
    std::vector<unsigned long> presses;
    if (inputOpcode_ < 0) return presses;
    // The server delivers the raw events as it makes the fake ones, before
    // it answers the sync; the wait is for a slow connection only.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (presses.size() < 2 && std::chrono::steady_clock::now() < end) {
        if (XPending(display_) == 0) {
            pollfd readable{ConnectionNumber(display_), POLLIN, 0};
            poll(&readable, 1, 20);
            continue;
        }
        XEvent event;
        XNextEvent(display_, &event);
        XGenericEventCookie& cookie = event.xcookie;
        if (cookie.type != GenericEvent || cookie.extension != inputOpcode_ || !XGetEventData(display_, &cookie))
            continue;
        if (cookie.evtype == XI_RawButtonPress) {
            const auto* raw = static_cast<const XIRawEvent*>(cookie.data);
            if (raw->detail == button) presses.push_back(raw->time);
        }
        XFreeEventData(display_, &cookie);
    }
    return presses;
}

void XInput::Key(unsigned long keysym, bool down) {
    const KeyCode code = XKeysymToKeycode(display_, keysym);
    XTestFakeKeyEvent(display_, code, down ? True : False, CurrentTime);
    XSync(display_, False);
}

}  // namespace korvel::test
