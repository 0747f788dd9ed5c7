#pragma once
// The X server's own time stamps and places of pointer events, for telling
// a double click. SDL stamps an event when a loop pass reads it, so a slow pass could
// make two quick presses look far apart; the server stamps them as they
// happen. Where SDL does not run on X11, SDL's stamps stand in.
#include <SDL.h>

#include <cstdint>

namespace korvel {

// Starts and stops reading the stamps (the window host's start-up and
// shut-down, on the UI thread).
void StartEventTimes();
void StopEventTimes();

// The time of the pointer event SDL is dispatching now (for the window's
// hit test, which SDL calls while it dispatches a press), in milliseconds.
std::uint32_t CurrentPointerEventTime();

// Whether the pointer event SDL is dispatching now is a button press, as the
// X server reported it; false where there are no server stamps.
bool DispatchingPress();
bool PointerTimesFromServer();

// The next left press the loop takes from SDL's queue, in the order SDL
// queued them: the X server's time and its place in the window. SDL gives a
// press the place of the last motion it read, which after the window moved
// under a still pointer (a restore) may be far from where the press was.
// Without X: `queued` (the SDL event's own stamp) and its place.
struct LeftPress {
    std::uint32_t ticks = 0;
    int x = 0;
    int y = 0;
};
LeftPress TakeLeftPress(const SDL_MouseButtonEvent& queued);

}  // namespace korvel
