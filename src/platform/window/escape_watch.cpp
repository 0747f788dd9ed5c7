#include "platform/window/escape_watch.h"

#include <SDL.h>
#include <SDL_syswm.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <cstdio>
#include <thread>

#if defined(SDL_VIDEO_DRIVER_X11)
#include <X11/Xlib.h>
#include <X11/keysym.h>
#endif

#include "platform/thread_checks.h"

namespace korvel {
namespace {

// Owned by the UI thread, which starts and stops the watch; the watch's
// thread reads only what it was handed at its start and the wake pipe.
std::thread Watch;
int WakePipe[2] = {-1, -1};

void ClosePipe() {
    for (int& fd : WakePipe) {
        if (fd >= 0) close(fd);
        fd = -1;
    }
}

#if defined(SDL_VIDEO_DRIVER_X11)
// The watch's thread: its connection is its own, so no lock is shared with
// SDL's. Ends when the wake pipe is written or the display goes away.
// A display that went away is left as it is: Xlib ends the process on a
// lost connection from whichever thread reads it, and the loop's own read
// is the one to meet it.
bool ConnectionLost(int fd) {
    char byte = 0;
    const ssize_t got = recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

void WatchKeys(Display* display, KeyCode escape, EscapeHeardFn onEscape, int wake) {
    const int fd = ConnectionNumber(display);
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
    for (;;) {
        // Events read with the last reply may wait in Xlib's queue already.
        while (XQLength(display) > 0 || ((fds[0].revents & POLLIN) != 0 && XPending(display) > 0)) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == KeyPress && event.xkey.keycode == escape) onEscape();
        }
        fds[0].revents = fds[1].revents = 0;
        if (poll(fds, 2, -1) < 0) continue;
        if ((fds[1].revents & POLLIN) != 0) break;
        if ((fds[0].revents & (POLLERR | POLLHUP)) != 0 || ((fds[0].revents & POLLIN) != 0 && ConnectionLost(fd)))
            return;
    }
    XCloseDisplay(display);
}
#endif

}  // namespace

bool StartEscapeWatch(SDL_Window* window, EscapeHeardFn onEscape) {
    KORVEL_CHECK_THREAD(ui);
    if (Watch.joinable() || window == nullptr || onEscape == nullptr) return false;
#if defined(SDL_VIDEO_DRIVER_X11)
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) return false;
    // The same display SDL uses, by name: a second client may ask for key
    // presses on the window too (only button presses are one client's).
    Display* display = XOpenDisplay(XDisplayString(info.info.x11.display));
    if (display == nullptr) {
        std::fprintf(stderr, "[Window] Escape is read once a frame: no second connection to the display\n");
        return false;
    }
    XSelectInput(display, info.info.x11.window, KeyPressMask);
    const KeyCode escape = XKeysymToKeycode(display, XK_Escape);
    XFlush(display);
    if (pipe2(WakePipe, O_CLOEXEC) != 0) {
        XCloseDisplay(display);
        return false;
    }
    Watch = std::thread(WatchKeys, display, escape, onEscape, WakePipe[0]);
    return true;
#else
    return false;
#endif
}

void StopEscapeWatch() {
    if (!Watch.joinable()) return;
    const char wake = 1;
    if (write(WakePipe[1], &wake, 1) < 0) {
        // A full pipe already wakes it.
    }
    Watch.join();
    ClosePipe();
}

}  // namespace korvel
