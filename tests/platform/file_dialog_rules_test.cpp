/*
 * Tests the rules behind the file dialogs: the filter patterns an extension yields, the extension
 * added to a save path, the proposed export name, the folder a dialog opens in, and which
 * addresses and files may be passed to the desktop. Most tests are tables of input and expected
 * output. The start-folder and document tests build real folders under the test temp dir and
 * remove them afterwards, because those functions look at the file system.
 */
#include "platform/file_dialog_rules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace korvel {
namespace {

TEST(FileDialogRules, FilterPatternsCoverBothLetterCasesAndStopAt63Bytes) {
    EXPECT_TRUE(FileFilterPatterns("").empty());
    EXPECT_EQ(FileFilterPatterns("kvproj"), (std::vector<std::string>{"*.kvproj", "*.KVPROJ"}));
    // The extension is given as typed, in lower case and in upper case, with duplicates dropped.
    // So "kvproj" yields two patterns, since its lower-case form equals the typed one, and "Wav"
    // yields three.
    EXPECT_EQ(FileFilterPatterns("Wav"), (std::vector<std::string>{"*.Wav", "*.wav", "*.WAV"}));
    const std::string longExtension(70, 'x');
    // With 70 letters every pattern is exactly 63 bytes, so the extension is cut to fit rather
    // than the pattern being dropped.
    for (const std::string& pattern : FileFilterPatterns(longExtension)) EXPECT_EQ(pattern.size(), 63u);
}

// The file system tells letter cases apart: "CLIP.MOV" must show as well.
TEST(FileDialogRules, VideoDialogFiltersInBothCases) {
    const std::vector<NamedFileFilter> filters = VideoOpenFilters();
    ASSERT_EQ(filters.size(), 2u);
    EXPECT_EQ(filters[0].name, "Video Files");
    const std::vector<std::string>& video = filters[0].patterns;
    // Eight extensions, each in lower and upper case, make sixteen patterns, with no mixed-case
    // extras.
    EXPECT_EQ(video.size(), 16u);
    for (const char* pattern : {"*.mp4", "*.MP4", "*.mov", "*.MOV", "*.m4v", "*.M4V", "*.avi", "*.AVI", "*.mkv",
                                "*.MKV", "*.wmv", "*.WMV", "*.webm", "*.WEBM", "*.mxf", "*.MXF"}) {
        EXPECT_NE(std::find(video.begin(), video.end(), pattern), video.end()) << pattern;
    }
    EXPECT_EQ(filters[1].name, "All Files");
    EXPECT_EQ(filters[1].patterns, std::vector<std::string>{"*"});
}

TEST(FileDialogRules, SavePathGetsTheCutDefaultExtensionOnlyWhenMissing) {
    struct Case {
        const char* path;
        const char* extension;
        const char* expected;
    };
    // An extension counts only after the last slash and in any letter case. A different one, like
    // ".v2", still gets the default added. A 20-letter default is cut to 15 letters, matching the
    // length checked for DefaultSaveExtension below.
    const Case cases[] = {
        {"/p/Scene", "kvproj", "/p/Scene.kvproj"},
        {"/p/Scene.kvproj", "kvproj", "/p/Scene.kvproj"},
        {"/p/Scene.KVPROJ", "kvproj", "/p/Scene.KVPROJ"},
        {"/p/Scene.v2", "kvproj", "/p/Scene.v2.kvproj"},
        {"/p.kvproj/Scene", "kvproj", "/p.kvproj/Scene.kvproj"},  // a dot in a folder is no extension
        {"/p/Scene", "", "/p/Scene"},
        {"", "kvproj", ""},  // cancelled stays cancelled
        {"/p/a", "abcdefghijklmnopqrst", "/p/a.abcdefghijklmno"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AppendMissingExtension(c.path, c.extension), c.expected) << c.path << " " << c.extension;
    }
    EXPECT_EQ(DefaultSaveExtension(std::string(20, 'e')).size(), 15u);
}

TEST(FileDialogRules, ExportProposesTheProjectFileName) {
    // No project gives "Untitled". Either slash kind separates folders, only the last extension is
    // removed, and a dot in a folder name is ignored.
    EXPECT_EQ(ProposedExportName(""), "Untitled");
    EXPECT_EQ(ProposedExportName("/work/films/Scene 12.kvproj"), "Scene 12");
    EXPECT_EQ(ProposedExportName("C:\\films\\Scene 12.kvproj"), "Scene 12");
    EXPECT_EQ(ProposedExportName("Scene 12.kvproj"), "Scene 12");
    EXPECT_EQ(ProposedExportName("/a.b/Reel"), "Reel");
}

// Dialogs opened in the folder the program was started from; they start in
// the open project's folder, else the projects folder, else Documents/Korvel.
TEST(FileDialogRules, DialogsStartInTheProjectsFolderNotTheStartFolder) {
    namespace fs = std::filesystem;
    const fs::path root = fs::path(testing::TempDir()) / "korvel_dialog_start";
    std::error_code ec;
    // Leftovers from an earlier run are removed first so they cannot change which folders exist.
    // The error_code form keeps a missing folder from throwing.
    fs::remove_all(root, ec);
    const std::string documents = (root / "Documents" / "Korvel").string();
    const std::string projects = documents + "/Projects";
    const std::string scene = (root / "Work" / "Scene 12").string();
    fs::create_directories(projects, ec);
    fs::create_directories(scene, ec);
    struct Case {
        const char* name;
        std::string projectPath, documents, expected;
    };
    // Order tried: the project's folder if it exists, then documents + "/Projects" if it exists,
    // then the documents folder itself, then empty. A project at the root gives "/", not empty.
    const Case cases[] = {
        {"open project", scene + "/Scene 12.kvproj", documents, scene},
        {"new project", "", documents, projects},
        {"project folder gone", (root / "Gone" / "a.kvproj").string(), documents, projects},
        {"no projects folder yet", "", (root / "Documents").string(), (root / "Documents").string()},
        {"no folder at all", "", "", ""},
        {"project at the root", "/a.kvproj", documents, "/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DialogStartFolder(c.projectPath, c.documents), c.expected);
    }
    fs::remove_all(root, ec);
}

TEST(FileDialogRules, OnlySecureAddressesAndExistingRegularFilesReachTheDesktop) {
    for (const char* url : {"https://korvel.example/guide", "HTTPS://x"}) EXPECT_TRUE(IsLaunchableUrl(url)) << url;
    // Only https, in any letter case and with something after the scheme, is accepted; other
    // schemes, bare paths and an empty string are refused.
    for (const char* url : {"http://x", "file:///etc/passwd", "javascript:alert(1)", "https://", "", "/tmp/x"}) {
        EXPECT_FALSE(IsLaunchableUrl(url)) << url;
    }
    const std::filesystem::path dir = std::filesystem::path(testing::TempDir()) / "korvel_open_document";
    std::filesystem::create_directories(dir);
    const std::filesystem::path file = dir / "guide.pdf";
    std::ofstream(file) << "x";
    // Only an existing regular file passes; a folder, a missing file and an empty path are
    // refused.
    EXPECT_TRUE(IsOpenableDocument(file.string()));
    EXPECT_FALSE(IsOpenableDocument(dir.string()));
    EXPECT_FALSE(IsOpenableDocument((dir / "missing.pdf").string()));
    EXPECT_FALSE(IsOpenableDocument(""));
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace korvel
