#pragma once
// The frame: its work in a fixed order, then the window's drawing.

namespace korvel {

// Set by a widget whose own list takes the arrow keys, Enter and Escape (the
// keyword completion list) so the next frame starts without keyboard
// navigation; cleared at the start of every DrawUI. UI thread only.
extern bool SuppressKeyboardNav;

// Whether the next frame may navigate by keyboard: only inside a popup or
// a text field, and not while SuppressKeyboardNav is set.
bool KeyboardNavigationWanted();

// The UI library's new frame, with keyboard navigation switched off for this
// one call unless it is wanted (navigation reads its keys there); without
// it the navigation focus is dropped too.
void NewUiFrame();

// Called by RenderFrame between the UI library's new frame and its render.
void DrawUI();

}  // namespace korvel
