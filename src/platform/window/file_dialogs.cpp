#include "platform/window/file_dialogs.h"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <imgui.h>

#include <cstring>

#include "platform/file_dialog_rules.h"
#include "presets/user_folders.h"
#include "project/app_state.h"

namespace korvel {

bool (*DialogsMustEnd)() = nullptr;
bool (*DialogHeldTooLong)(double openSeconds) = nullptr;

namespace {

// UI thread only. GTK is started on the first dialog; a failed start (no
// display) is remembered and every later dialog returns empty.
enum class GtkStart { NotTried, Running, Failed };
GtkStart gtkStart = GtkStart::NotTried;

bool EnsureGtk() {
    if (gtkStart == GtkStart::NotTried) {
        // GTK would switch the process to the user's locale, and number
        // reading and writing rely on the C locale.
        gtk_disable_setlocale();
        gtkStart = gtk_init_check(nullptr, nullptr) ? GtkStart::Running : GtkStart::Failed;
    }
    return gtkStart == GtkStart::Running;
}

// The dialog took the mouse and keys; their releases went to it, so ImGui
// would think them still held.
void ForgetHeldInput() {
    if (ImGui::GetCurrentContext() == nullptr) return;
    ImGuiIO& io = ImGui::GetIO();
    std::memset(io.MouseDown, 0, sizeof(io.MouseDown));
    std::memset(io.KeysDown, 0, sizeof(io.KeysDown));
    io.KeyCtrl = io.KeyShift = io.KeyAlt = io.KeySuper = false;
}

// Lets GTK finish closing the dialog's window before the frame loop goes on.
void DrainGtkEvents() {
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
}

void AddFilter(GtkFileChooser* chooser, const std::string& extension) {
    const std::vector<std::string> patterns = FileFilterPatterns(extension);
    if (patterns.empty()) return;
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, "Files");
    for (const std::string& pattern : patterns) gtk_file_filter_add_pattern(filter, pattern.c_str());
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
}

bool MustEnd() { return DialogsMustEnd != nullptr && DialogsMustEnd(); }

// Watches for the end of the session while a dialog's own loop runs, which
// the host's loop cannot, and for a harness that ends the dialog: `close`
// dismisses it unanswered. It also tells the status line how long the
// dialog held the loop, so the messages keep their time for after it.
class EndWatch {
public:
    EndWatch(void (*close)(gpointer dialog), gpointer dialog)
        : close_(close), dialog_(dialog), opened_(g_get_monotonic_time()) {
        source_ = g_timeout_add(100, Check, this);
    }
    ~EndWatch() {
        if (source_ != 0) g_source_remove(source_);
        GlobalAppState.loopHeldSeconds += static_cast<double>(g_get_monotonic_time() - opened_) * 1e-6;
    }
    EndWatch(const EndWatch&) = delete;
    EndWatch& operator=(const EndWatch&) = delete;

private:
    static gboolean Check(gpointer self) {
        auto* watch = static_cast<EndWatch*>(self);
        const double open = static_cast<double>(g_get_monotonic_time() - watch->opened_) * 1e-6;
        if (!MustEnd() && (DialogHeldTooLong == nullptr || !DialogHeldTooLong(open))) return G_SOURCE_CONTINUE;
        watch->source_ = 0;
        watch->close_(watch->dialog_);
        return G_SOURCE_REMOVE;
    }
    void (*close_)(gpointer dialog);
    gpointer dialog_;
    gint64 opened_;
    guint source_ = 0;
};

using Setup = void (*)(GtkFileChooser* chooser, const std::string& extension);

std::string RunChooser(const std::string& title, GtkFileChooserAction action, const std::string& extension,
                       Setup setup) {
    if (MustEnd() || !EnsureGtk()) return {};
    const char* accept = action == GTK_FILE_CHOOSER_ACTION_SAVE ? "_Save"
                         : action == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER ? "_Select"
                                                                          : "_Open";
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(title.c_str(), nullptr, action, accept, "_Cancel");
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    // Without a folder the chooser starts where the program was started,
    // which is rarely where a designer keeps projects.
    const std::string start = DialogStartFolder(GlobalAppState.projectPath, DocumentsFolder());
    if (!start.empty()) gtk_file_chooser_set_current_folder(chooser, start.c_str());
    if (setup != nullptr) setup(chooser, extension);
    std::string result;
    gint response = GTK_RESPONSE_CANCEL;
    {
        const EndWatch watch(
            [](gpointer native) {
                // Hidden first: a chooser the desktop's portal shows in a
                // process of its own closes only then.
                gtk_native_dialog_hide(GTK_NATIVE_DIALOG(native));
                g_signal_emit_by_name(native, "response", static_cast<gint>(GTK_RESPONSE_DELETE_EVENT));
            },
            dialog);
        response = gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog));
    }
    if (response == GTK_RESPONSE_ACCEPT && !MustEnd()) {
        if (gchar* name = gtk_file_chooser_get_filename(chooser)) {
            result = name;
            g_free(name);
        }
    }
    g_object_unref(dialog);
    DrainGtkEvents();
    ForgetHeldInput();
    return result;
}

}  // namespace

std::string ShowOpenFileDialog(const std::string& title, const std::string& extension) {
    return RunChooser(title, GTK_FILE_CHOOSER_ACTION_OPEN, extension,
                      [](GtkFileChooser* chooser, const std::string& ext) { AddFilter(chooser, ext); });
}

std::string ShowSaveFileDialog(const std::string& title, const std::string& extension) {
    const std::string path = RunChooser(title, GTK_FILE_CHOOSER_ACTION_SAVE, extension,
                                        [](GtkFileChooser* chooser, const std::string& ext) {
                                            AddFilter(chooser, ext);
                                            gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
                                        });
    // The chooser has no default extension: a name typed without one gets it
    // here. The overwrite question covered the name as typed only.
    return AppendMissingExtension(path, extension);
}

std::string ShowVideoOpenDialog() {
    return RunChooser("Select a video file for reference", GTK_FILE_CHOOSER_ACTION_OPEN, {},
                      [](GtkFileChooser* chooser, const std::string&) {
                          for (const NamedFileFilter& named : VideoOpenFilters()) {
                              GtkFileFilter* filter = gtk_file_filter_new();
                              gtk_file_filter_set_name(filter, named.name.c_str());
                              for (const std::string& pattern : named.patterns) {
                                  gtk_file_filter_add_pattern(filter, pattern.c_str());
                              }
                              gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
                          }
                      });
}

std::string PickFolderDialog() {
    return RunChooser("Select a folder containing audio files to scan", GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, {},
                      nullptr);
}

std::string ShowExportSaveDialog() {
    // Read on the UI thread, which owns the project path.
    static std::string proposed;
    proposed = ProposedExportName(GlobalAppState.projectPath);
    // No overwrite question here: the name typed is an export's base, not a
    // file, and Korvel asks itself before it replaces an earlier export.
    return RunChooser("Export", GTK_FILE_CHOOSER_ACTION_SAVE, {}, [](GtkFileChooser* chooser, const std::string&) {
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, FALSE);
        gtk_file_chooser_set_current_name(chooser, proposed.c_str());
    });
}

DoubleClickRule ReadDesktopDoubleClick() {
    DoubleClickRule rule;
    if (!EnsureGtk()) return rule;
    GtkSettings* settings = gtk_settings_get_default();
    if (settings == nullptr) return rule;
    gint milliseconds = 0;
    gint distance = 0;
    g_object_get(settings, "gtk-double-click-time", &milliseconds, "gtk-double-click-distance", &distance, nullptr);
    if (milliseconds > 0) rule.milliseconds = static_cast<std::uint32_t>(milliseconds);
    if (distance > 0) rule.distance = distance;
    return rule;
}

int AskQuestion(const std::string& question, const std::vector<std::string>& buttons, int defaultButton) {
    if (MustEnd() || !EnsureGtk() || buttons.empty()) return -1;
    GtkWidget* dialog =
        gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", question.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), "Korvel");
    for (std::size_t i = 0; i < buttons.size(); ++i)
        gtk_dialog_add_button(GTK_DIALOG(dialog), buttons[i].c_str(), static_cast<gint>(i));
    if (defaultButton >= 0 && static_cast<std::size_t>(defaultButton) < buttons.size())
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), defaultButton);
    gint response = GTK_RESPONSE_DELETE_EVENT;
    {
        const EndWatch watch(
            [](gpointer question) { gtk_dialog_response(GTK_DIALOG(question), GTK_RESPONSE_DELETE_EVENT); }, dialog);
        response = gtk_dialog_run(GTK_DIALOG(dialog));
    }
    gtk_widget_destroy(dialog);
    if (MustEnd()) return -1;
    DrainGtkEvents();
    ForgetHeldInput();
    // Escape and the window's close give negative responses.
    return response >= 0 && static_cast<std::size_t>(response) < buttons.size() ? response : -1;
}

bool ShellOpen(const std::string& pathOrUrl) {
    std::string uri;
    if (IsLaunchableUrl(pathOrUrl)) {
        uri = pathOrUrl;
    } else if (IsOpenableDocument(pathOrUrl)) {
        gchar* fileUri = g_filename_to_uri(pathOrUrl.c_str(), nullptr, nullptr);
        if (fileUri == nullptr) return false;
        uri = fileUri;
        g_free(fileUri);
    } else {
        return false;
    }
    return g_app_info_launch_default_for_uri(uri.c_str(), nullptr, nullptr) != FALSE;
}

void RevealInExplorer(const std::string& path) {
    if (path.empty()) return;
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    if (uri == nullptr) return;
    bool shown = false;
    if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
        const gchar* uris[] = {uri, nullptr};
        GVariant* reply = g_dbus_connection_call_sync(
            bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
            "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
        if (reply != nullptr) {
            shown = true;
            g_variant_unref(reply);
        }
        g_object_unref(bus);
    }
    g_free(uri);
    if (shown) return;
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    if (gchar* folderUri = g_filename_to_uri(folder.c_str(), nullptr, nullptr)) {
        g_app_info_launch_default_for_uri(folderUri, nullptr, nullptr);
        g_free(folderUri);
    }
}

}  // namespace korvel
