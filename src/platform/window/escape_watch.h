#pragma once
// Escape heard as the X server delivers it. The window reads its keys once
// a loop pass, and a pass held up by a loaded machine (or a long frame) left
// a running build going on for as long: a thread of its own, with its own
// connection to the display, hears the key on the window the moment it
// arrives. SDL's queue still gets the key as before. Without X the watch
// does nothing and the loop's own read is all there is.
struct SDL_Window;

namespace korvel {

using EscapeHeardFn = void (*)();

// UI thread, at the window's start-up: `onEscape` is called on the watch's
// thread for each press of Escape on `window`. False when no watch could be
// started (not X11, no display); nothing else changes then.
bool StartEscapeWatch(SDL_Window* window, EscapeHeardFn onEscape);
// UI thread, at shut-down (and harmless without a watch): ends and joins it.
void StopEscapeWatch();

}  // namespace korvel
