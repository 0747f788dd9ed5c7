#pragma once
// Real input on the virtual display: a window manager (openbox) for the
// test's life, and pointer and key events made by the X server's XTest
// extension, so they reach the program through the same path a user's do.
#include <sys/types.h>

#include <string>
#include <vector>

struct SDL_Window;
typedef struct _XDisplay Display;

namespace korvel::test {

// Starts openbox on the current display and waits until it manages the
// screen; stops it when destroyed. `running()` is false when it could not
// be started (not installed, no display).
class WindowManager {
public:
    WindowManager();
    ~WindowManager();
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;
    bool running() const { return pid_ > 0; }

private:
    void Stop();
    pid_t pid_ = -1;
};

// Asks again to map every top-level window of this process that is still
// unmapped. A map request sent while one window manager hands the screen to
// the next can be lost, and SDL then waits for the map forever; asking again
// reaches the manager that runs now. Windows shown already are not touched.
void MapOurUnmappedWindows();

// The pointer and keyboard through XTest, in window pixels of `window`
// (translated to the screen by the X server, never by a cached position).
class XInput {
public:
    explicit XInput(SDL_Window* window);
    ~XInput();
    XInput(const XInput&) = delete;
    XInput& operator=(const XInput&) = delete;
    bool ready() const { return display_ != nullptr && window_ != 0; }

    void MoveTo(float x, float y);
    void Button(int button, bool down);
    // Presses and releases of `button` made by the X server one after
    // another, each `delays[i]` milliseconds after the one before: their
    // time stamps are the server's, whatever the program's loop is doing.
    // A delay is counted from when the server made the event before, so a
    // loaded server stretches them. Returns the server's stamps of the two
    // presses (milliseconds), or fewer when it did not report them.
    std::vector<unsigned long> Clicks(int button, const unsigned long (&delays)[4]);
    void Key(unsigned long keysym, bool down);
    // The window's top left on the screen, as the X server has it.
    void WindowOrigin(int& x, int& y);

private:
    Display* display_ = nullptr;
    unsigned long window_ = 0;
    int inputOpcode_ = -1;  // XInput 2's, for its raw button events; -1 without it
};

}  // namespace korvel::test
