#include "platform/window/file_dialogs.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <functional>
#include <string>

namespace korvel {
namespace {

// Closes every toplevel GTK window, as a user dismissing the dialog would.
gboolean CloseDialogs(gpointer) {
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w != nullptr; w = w->next) {
        if (gtk_widget_get_visible(GTK_WIDGET(w->data))) gtk_window_close(GTK_WINDOW(w->data));
    }
    g_list_free(windows);
    return G_SOURCE_CONTINUE;
}

// Presses Enter in every open window: a question takes its default button.
// One that takes none is closed after a few tries, so the test ends.
int EnterPresses = 0;
gboolean AcceptDefault(gpointer) {
    if (++EnterPresses > 5) return CloseDialogs(nullptr);
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w != nullptr; w = w->next) {
        if (gtk_widget_get_visible(GTK_WIDGET(w->data))) gtk_window_activate_default(GTK_WINDOW(w->data));
    }
    g_list_free(windows);
    return G_SOURCE_CONTINUE;
}

// Without a display GTK cannot start: every dialog returns empty at once
// instead of blocking or ending the program. Run in a child process, as the
// first GTK start in a process is the one that counts.
TEST(FileDialogsDeathTest, WithoutADisplayEveryDialogIsCancelled) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            unsetenv("DISPLAY");
            unsetenv("WAYLAND_DISPLAY");
            const bool empty = ShowOpenFileDialog("Open Korvel Project", "kvproj").empty() &&
                               ShowSaveFileDialog("Save Korvel Project", "kvproj").empty() &&
                               PickFolderDialog().empty() && ShowExportSaveDialog().empty() &&
                               AskQuestion("Replace the project \"Chase\"?", {"Replace", "No"}, 1) == -1;
            std::exit(empty ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// A question that replaces a file must not be answered Yes by a stray
// Enter or by closing it: closed is no answer, Enter takes the default.
TEST(FileDialogs, AClosedQuestionIsNoAnswerAndEnterTakesTheDefault) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr);
    guint timer = g_timeout_add(300, CloseDialogs, nullptr);
    EXPECT_EQ(AskQuestion("Replace the project \"Chase\"?", {"Replace", "No"}, 1), -1);
    g_source_remove(timer);
    timer = g_timeout_add(300, AcceptDefault, nullptr);
    EnterPresses = 0;
    EXPECT_EQ(AskQuestion("Replace the project \"Chase\"?", {"Replace", "No"}, 1), 1);
    EnterPresses = 0;
    EXPECT_EQ(AskQuestion("Changed on disk", {"Save As...", "Overwrite", "Cancel"}, 0), 0);
    g_source_remove(timer);
}

// Under the virtual display each dialog really opens, and is dismissed.
TEST(FileDialogs, DismissedDialogsReturnEmpty) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr);
    const guint timer = g_timeout_add(300, CloseDialogs, nullptr);
    EXPECT_EQ(ShowOpenFileDialog("Open Korvel Project", "kvproj"), "");
    EXPECT_EQ(ShowOpenFileDialog("Import Pro Tools Session Text", "txt"), "");
    EXPECT_EQ(ShowSaveFileDialog("Save Korvel Project As", "kvproj"), "");
    EXPECT_EQ(PickFolderDialog(), "");
    EXPECT_EQ(ShowExportSaveDialog(), "");
    g_source_remove(timer);
}

// A harness ends a dialog nobody answers, whose own loop its frames cannot
// reach: each kind closes unanswered once the harness says so, and the next
// opens as usual. Without the harness's word only the late closer here
// would end them, and says so.
int LateCloses = 0;
gboolean CloseLate(gpointer) {
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w != nullptr; w = w->next) {
        if (gtk_widget_get_visible(GTK_WIDGET(w->data))) {
            ++LateCloses;
            gtk_window_close(GTK_WINDOW(w->data));
        }
    }
    g_list_free(windows);
    return G_SOURCE_CONTINUE;
}
double LastAsked = -1.0;

TEST(FileDialogs, AHarnessEndsADialogNobodyAnswers) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr);
    struct Case {
        const char* name;
        std::function<bool()> unanswered;
    };
    const Case cases[] = {
        {"open", [] { return ShowOpenFileDialog("Open Korvel Project", "kvproj").empty(); }},
        {"save", [] { return ShowSaveFileDialog("Save Korvel Project As", "kvproj").empty(); }},
        {"folder", [] { return PickFolderDialog().empty(); }},
        {"video", [] { return ShowVideoOpenDialog().empty(); }},
        {"export", [] { return ShowExportSaveDialog().empty(); }},
        {"question", [] { return AskQuestion("Replace the project \"Chase\"?", {"Replace", "No"}, 1) == -1; }},
    };
    constexpr double kBound = 0.5;
    DialogHeldTooLong = [](double openSeconds) {
        LastAsked = openSeconds;
        return openSeconds >= kBound;
    };
    const guint late = g_timeout_add(20000, CloseLate, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LastAsked = -1.0;
        LateCloses = 0;
        EXPECT_TRUE(c.unanswered());
        EXPECT_EQ(LateCloses, 0) << "the harness did not end the dialog";
        EXPECT_GE(LastAsked, kBound) << "closed before the harness's bound, or the harness never asked";
    }
    g_source_remove(late);
    DialogHeldTooLong = nullptr;
}

}  // namespace
}  // namespace korvel
