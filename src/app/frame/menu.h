#pragma once
// The window half of the commands: the frame's key decoding read from the
// UI library, and the menu drawn as a popup under the title bar's menu
// button.
#include <cstdint>

namespace korvel {

// Where a key code sits on the keyboard (the UI library's key index, an SDL
// scancode), following the keyboard layout. SDL's own lookup by default;
// tests put a layout of their own here. UI thread.
using ScancodeLookupFn = std::int32_t (*)(std::int32_t key);
extern ScancodeLookupFn CommandScancodeLookup;

// The command the keys make in this frame, or 0: none while a text field
// has the keyboard, a background job runs or a menu or popup is open. A key
// given while a job ran (FrameKeyGivenAt) is answered as under that job
// though the frame reading it came after the job's end (GivenUnderEndedJob):
// a loaded machine reads the keys pressed during a job's last frames only
// once it has ended.
std::int32_t DecodeFrameKeys();

// When the key press the frame decodes was given, steady-clock seconds;
// below 0 when not known. Set by the window's input as it hands the UI
// library a key press. UI thread.
extern double FrameKeyGivenAt;

// A text field is the active widget now (not as of the last frame).
bool TextFieldHasKeyboard();

// A popup (the menu, a context menu, a picker) was drawn in the last frame.
bool UiPopupOpen();

// Set by the window's input when Escape was taken for an open popup; the
// frame closes the popup. UI thread.
extern bool PopupEscapeRequested;

// Escape closes the topmost popup (a menu with its open submenus), and
// the key goes no further. Called once a frame after the keys are decoded.
void ClosePopupOnEscape();

// Opens the menu when the title bar asked for it, and draws it while open;
// a chosen entry goes to HandleMenuChoice, Escape closes it. Called once a
// frame outside any window.
void DrawAppMenu();

}  // namespace korvel
