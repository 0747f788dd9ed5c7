#pragma once
// The file dialogs and shell calls behind PlatformHooks. The dialogs run
// modally on the UI thread and block the frame loop while they are open;
// each returns a UTF-8 path, or empty when nothing was chosen or no dialog
// could be shown (no display).
#include <string>
#include <vector>

#include "platform/window_hit_test.h"

namespace korvel {

std::string ShowOpenFileDialog(const std::string& title, const std::string& extension);
std::string ShowSaveFileDialog(const std::string& title, const std::string& extension);
std::string PickFolderDialog();
// "Select a video file for reference", with the video containers' filter
// and "All Files".
std::string ShowVideoOpenDialog();
// Proposes the open project's file name (ProposedExportName).
std::string ShowExportSaveDialog();

// The desktop's double-click time and distance from its settings (the
// XSETTINGS the desktop publishes, through GTK); SDL's defaults when there
// is no display. Starts GTK as the dialogs do.
DoubleClickRule ReadDesktopDoubleClick();

// Asked ten times a second while a dialog is open. Once it holds, the dialog
// closes unanswered (as if cancelled) and every later one returns at once
// the same way: the session is ending and nobody is there to answer. The
// host installs its check for the end of the session. UI thread.
extern bool (*DialogsMustEnd)();

// A test harness's hold on the modal dialogs, which run loops of their own
// that its frames cannot reach: asked ten times a second while one is open,
// with the seconds since it opened. True closes that dialog unanswered (as
// if cancelled); the next opens as usual. Null outside a harness. UI thread.
extern bool (*DialogHeldTooLong)(double openSeconds);

// A modal question with the given buttons: the index chosen, or -1 when it
// was closed (or no dialog could be shown, which reads as the safe answer).
int AskQuestion(const std::string& question, const std::vector<std::string>& buttons, int defaultButton);

// Shows the file selected in the file manager, else opens its folder.
void RevealInExplorer(const std::string& path);
// Opens an existing regular file, or an https:// address, with the
// desktop's default handler; anything else is ignored. False when nothing
// was opened (no handler is set for the file's type, or the launch failed).
bool ShellOpen(const std::string& pathOrUrl);

}  // namespace korvel
