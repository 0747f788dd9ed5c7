#include "platform/window/event_times.h"

#include <SDL_syswm.h>

#include <deque>

namespace korvel {
namespace {

// All on the UI thread: SDL pumps X events, and so runs the filter, there.
std::uint32_t LastPointerTime = 0;  // the server's stamp of the latest pointer event
int LastPointerX = 0;               // its place in the window it went to
int LastPointerY = 0;
bool ServerTimes = false;           // stamps come from the X server
bool LastWasPress = false;          // the latest pointer event is a press
bool Started = false;
std::deque<LeftPress> LeftPresses;  // one per queued left press, oldest first

// A press SDL drops after the filter has seen it would leave its time
// behind: far more than any loop pass holds means the two lists parted.
constexpr std::size_t kMaxQueuedPresses = 64;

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
            } else if (x.type == MotionNotify) {
                LastPointerTime = static_cast<std::uint32_t>(x.xmotion.time);
                LastWasPress = false;
                ServerTimes = true;
            }
        }
#else
        (void)message;
#endif
        return 0;  // read here only: the loop has no use for them
    }
    if (ServerTimes && event->type == SDL_MOUSEBUTTONDOWN && event->button.button == SDL_BUTTON_LEFT) {
        if (LeftPresses.size() >= kMaxQueuedPresses) LeftPresses.clear();
        LeftPresses.push_back({LastPointerTime, LastPointerX, LastPointerY});
    }
    return 1;
}

}  // namespace

void StartEventTimes() {
    Started = true;
    LeftPresses.clear();
    ServerTimes = false;
    SDL_SetEventFilter(FilterEvent, nullptr);
    SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
}

void StopEventTimes() {
    if (!Started) return;
    Started = false;
    SDL_EventState(SDL_SYSWMEVENT, SDL_DISABLE);
    SDL_SetEventFilter(nullptr, nullptr);
    LeftPresses.clear();
    ServerTimes = false;
}

bool DispatchingPress() { return ServerTimes && LastWasPress; }

bool PointerTimesFromServer() { return ServerTimes; }

std::uint32_t CurrentPointerEventTime() { return ServerTimes ? LastPointerTime : SDL_GetTicks(); }

LeftPress TakeLeftPress(const SDL_MouseButtonEvent& queued) {
    if (!ServerTimes || LeftPresses.empty()) return {queued.timestamp, queued.x, queued.y};
    const LeftPress press = LeftPresses.front();
    LeftPresses.pop_front();
    return press;
}

}  // namespace korvel
