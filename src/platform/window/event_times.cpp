#include "platform/window/event_times.h"

#include <SDL_syswm.h>
#include <imgui.h>

#include <time.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <deque>

#include "platform/live_trace.h"

namespace korvel {
namespace {

// All on the UI thread: SDL pumps X events, and so runs the filter, there.
std::uint32_t LastPointerTime = 0;  // the server's stamp of the latest pointer event
int LastPointerX = 0;               // its place in the window it went to
int LastPointerY = 0;
bool ServerTimes = false;           // stamps come from the X server
bool LastWasPress = false;          // the latest pointer event is a press
// The server's stamp of the latest key press, not yet given to the SDL key
// event it makes; and the smallest gap seen between such a stamp and the
// steady clock's milliseconds as SDL read the event (the two clocks' offset,
// give or take the quickest read).
std::uint32_t LastKeyTime = 0;
bool KeyTimeWaiting = false;
bool KeyOffsetKnown = false;
std::int64_t KeyClockOffset = 0;
bool Started = false;
std::deque<PressRecord> Presses;    // one per queued button press, oldest first

// A press SDL drops after the filter has seen it would leave its time
// behind: far more than any loop pass holds means the two lists parted.
constexpr std::size_t kMaxQueuedPresses = 64;

// With KV_LIVE_TRACE, when the X server stamped a pointer event SDL reads
// now, on the wall clock: its stamps are milliseconds of the monotonic clock.
void TracePointerEvent(const char* what, unsigned long stamp) {
    if (!LiveTraceOn()) return;
    timespec mono{};
    clock_gettime(CLOCK_MONOTONIC, &mono);
    const auto nowMs = static_cast<std::uint32_t>(mono.tv_sec * 1000 + mono.tv_nsec / 1000000);
    const auto ageMs = static_cast<std::int32_t>(nowMs - static_cast<std::uint32_t>(stamp));
    char line[64];
    std::snprintf(line, sizeof line, "%s %d", what, ageMs);
    LiveTrace(line);
}

std::int64_t SteadyMilliseconds() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int FilterEvent(void*, SDL_Event* event) {
    if (event->type == SDL_SYSWMEVENT) {
        const SDL_SysWMmsg* message = event->syswm.msg;
#if defined(SDL_VIDEO_DRIVER_X11)
        if (message != nullptr && message->subsystem == SDL_SYSWM_X11) {
            const XEvent& x = message->msg.x11.event;
            if (x.type == ButtonPress || x.type == ButtonRelease) {
                LastPointerTime = static_cast<std::uint32_t>(x.xbutton.time);
                LastPointerX = x.xbutton.x;
                LastPointerY = x.xbutton.y;
                LastWasPress = x.type == ButtonPress;
                ServerTimes = true;
                TracePointerEvent(LastWasPress ? "xpress" : "xrelease", x.xbutton.time);
            } else if (x.type == KeyPress) {
                LastKeyTime = static_cast<std::uint32_t>(x.xkey.time);
                KeyTimeWaiting = true;
            } else if (x.type == MotionNotify) {
                LastPointerTime = static_cast<std::uint32_t>(x.xmotion.time);
                LastWasPress = false;
                ServerTimes = true;
                TracePointerEvent("xmotion", x.xmotion.time);
            }
        }
#else
        (void)message;
#endif
        return 0;  // read here only: the loop has no use for them
    }
    if (event->type == SDL_KEYDOWN) {
        // The key event carries the server's stamp from here on; 0 where the
        // server gave none (an event made by the program itself).
        event->key.timestamp = KeyTimeWaiting ? LastKeyTime : 0;
        if (KeyTimeWaiting) {
            const std::int64_t gap = SteadyMilliseconds() - static_cast<std::int64_t>(LastKeyTime);
            if (!KeyOffsetKnown || gap < KeyClockOffset) KeyClockOffset = gap;
            KeyOffsetKnown = true;
        }
        KeyTimeWaiting = false;
    }
    if (ServerTimes && event->type == SDL_MOUSEBUTTONDOWN) {
        if (Presses.size() >= kMaxQueuedPresses) Presses.clear();
        Presses.push_back({LastPointerTime, LastPointerX, LastPointerY});
    }
    return 1;
}

}  // namespace

void StartEventTimes() {
    Started = true;
    Presses.clear();
    ServerTimes = false;
    SDL_SetEventFilter(FilterEvent, nullptr);
    SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
}

void StopEventTimes() {
    if (!Started) return;
    Started = false;
    KeyTimeWaiting = KeyOffsetKnown = false;
    SDL_EventState(SDL_SYSWMEVENT, SDL_DISABLE);
    SDL_SetEventFilter(nullptr, nullptr);
    Presses.clear();
    ServerTimes = false;
}

bool DispatchingPress() { return ServerTimes && LastWasPress; }

bool PointerTimesFromServer() { return ServerTimes; }

std::uint32_t CurrentPointerEventTime() { return ServerTimes ? LastPointerTime : SDL_GetTicks(); }

double KeyPressGivenAt(const SDL_KeyboardEvent& key) {
    if (!Started || !KeyOffsetKnown || key.timestamp == 0) return -1.0;
    // The stamp's clock wraps every 49 days: the offset is taken near it.
    const auto stamp = static_cast<std::uint32_t>(key.timestamp);
    const auto offset = static_cast<std::uint32_t>(KeyClockOffset);
    const std::int64_t steady = SteadyMilliseconds();
    const auto age = static_cast<std::int32_t>(static_cast<std::uint32_t>(steady) - (stamp + offset));
    return static_cast<double>(steady - age) / 1000.0;
}

PressRecord TakePress(const SDL_MouseButtonEvent& queued) {
    if (!ServerTimes || Presses.empty()) return {queued.timestamp, queued.x, queued.y};
    const PressRecord press = Presses.front();
    Presses.pop_front();
    return press;
}

namespace {

// UI thread. The press each button showed the UI library for the coming
// frame (ticks 0: none), and each button's last counted press and count.
std::array<PressRecord, 3> FramePresses = {};
std::array<PressRecord, 3> CountedPresses = {};
std::array<int, 3> ClickCounts = {};

}  // namespace

void NoteFramePress(int button, const PressRecord& press) {
    if (button < 0 || button >= 3) return;
    // Stamp 0 means no press: a press stamped at the clock's very start
    // still counts as one.
    PressRecord noted = press;
    if (noted.ticks == 0) noted.ticks = 1;
    FramePresses[static_cast<std::size_t>(button)] = noted;
}

void CountFrameClicks(ImGuiIO& io, const DoubleClickRule& rule) {
    for (std::size_t i = 0; i < 3; ++i) {
        const PressRecord press = FramePresses[i];
        FramePresses[i] = {};
        if (!io.MouseClicked[i]) continue;
        int count = 1;
        if (press.ticks == 0) {
            CountedPresses[i] = {};
        } else {
            if (IsSecondPress(CountedPresses[i], press.ticks, press.x, press.y, rule)) count = ClickCounts[i] + 1;
            CountedPresses[i] = press;
        }
        ClickCounts[i] = count;
        const auto shown = static_cast<ImU16>(count);
        io.MouseClickedCount[i] = shown;
        io.MouseClickedLastCount[i] = shown;
        io.MouseDoubleClicked[i] = count == 2;
    }
}

void ResetFrameClicks() {
    FramePresses = {};
    CountedPresses = {};
    ClickCounts = {};
}

}  // namespace korvel
