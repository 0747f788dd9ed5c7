#pragma once
// The X server's own time stamps and places of pointer events, for telling
// a double click. SDL stamps an event when a loop pass reads it, so a slow pass could
// make two quick presses look far apart; the server stamps them as they
// happen. Where SDL does not run on X11, SDL's stamps stand in.
#include <SDL.h>

#include <cstdint>

#include "platform/window_hit_test.h"

struct ImGuiIO;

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

// The next button press the loop takes from SDL's queue, in the order SDL
// queued them: the X server's time and its place in the window. SDL gives a
// press the place of the last motion it read, which after the window moved
// under a still pointer (a restore) may be far from where the press was.
// Without X: `queued` (the SDL event's own stamp) and its place.
PressRecord TakePress(const SDL_MouseButtonEvent& queued);

// When a key press was given, in seconds of the steady clock: the X
// server's stamp of it (which a loop pass held up by a loaded machine reads
// long after), moved onto the steady clock by the smallest gap yet seen
// between a key's stamp and its reading. Below 0 where it cannot be told (no
// server stamps, or a key event SDL did not get from the server).
double KeyPressGivenAt(const SDL_KeyboardEvent& key);

// The UI library's clicks counted by the presses' stamps and places. Its own
// count compares the frames that saw the presses, which on a slow machine
// lie further apart than the presses did, so a double click there was
// taken for two single clicks. All on the UI thread.
//
// Notes the press of `button` (0 left, 1 right, 2 middle) that the next
// frame shows the UI library; the loop shows it at most one a frame.
void NoteFramePress(int button, const PressRecord& press);
// Right after the UI library's NewFrame: each button it saw go down gets its
// click count (1 single, 2 double, 3 triple) from the noted press against
// the one before, by `rule`. A button seen down without a noted press (its
// state read from SDL) starts a new count.
void CountFrameClicks(ImGuiIO& io, const DoubleClickRule& rule);
// Forgets the noted presses and the counts (shut-down, tests).
void ResetFrameClicks();

}  // namespace korvel
