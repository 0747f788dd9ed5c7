// Saving onto a drive whose file system has neither hard links nor a rename
// that refuses to replace (exFAT, as external drives shared with other
// systems are): Save As onto a project keeps the replaced one and writes the
// new, and the project's sounds are collected into its Audio folder. Run on
// a real exFAT mount where the test can make one, and everywhere with the
// two calls failing as exFAT fails them.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "project/project_file_read.h"
#include "project/project_life_fixture.h"
#include "support/exfat_drive.h"
#include "support/special_files.h"

namespace korvel {
namespace {

using namespace lifetest;

enum class Drive { CallsFailing, Exfat };

class DriveWithoutLinks : public ProjectLife, public ::testing::WithParamInterface<Drive> {
protected:
    void SetUp() override {
        ProjectLife::SetUp();
        if (GetParam() == Drive::Exfat) {
            exfat.emplace();
            if (!exfat->mounted())
                GTEST_SKIP() << "no exFAT drive can be mounted here (" << exfat->why()
                             << "); the case with the calls failing still runs";
            drive = exfat->path();
        } else {
            calls.emplace();
            drive = dir.path() / "drive";
        }
    }
    void TearDown() override {
        calls.reset();
        exfat.reset();
        ProjectLife::TearDown();
    }

    std::string OnDrive(const std::string& relative) const { return (drive / relative).string(); }

    // Answers every question with `answer`.
    static void AnswerWith(int answer) {
        GlobalAppState.platformHooks.askQuestion = [answer](const std::string&, const std::vector<std::string>&,
                                                            int) { return answer; };
    }

    std::optional<test::ExfatDrive> exfat;
    std::optional<test::CallsWithoutLinks> calls;
    fs::path drive;
};

Project ReadBack(const std::string& path) {
    Project project;
    std::string text;
    const ProjectLoadResult result = ReadProjectFile(path, project, text);
    EXPECT_TRUE(result.ok) << path;
    return project;
}

TEST_P(DriveWithoutLinks, SaveAsOntoAProjectReplacesItAndKeepsTheOldOne) {
    test::SavedProjectState earlier = Holding(1, "the other project");
    const std::string other = OnDrive("Films/Chase/Chase.kvproj");
    ASSERT_TRUE(earlier.Save(other));
    const std::string before = test::ReadBytes(other);
    AnswerWith(0);  // "Replace"

    CurrentProject.events.resize(2);
    ASSERT_TRUE(SaveProject(OnDrive("Films/Chase")));
    EXPECT_EQ(GlobalAppState.statusMessage, "Saved into its own folder: Films/Chase/Chase.kvproj");
    EXPECT_EQ(ReadBack(other).events.size(), 2u);
    EXPECT_EQ(test::ReadBytes(other + ".replaced"), before);

    // The next replacement finds the first copy's name taken.
    const std::string second = test::ReadBytes(other);
    NewProject();
    CurrentProject.events.resize(3);
    ASSERT_TRUE(SaveProject(OnDrive("Films/Chase")));
    EXPECT_EQ(ReadBack(other).events.size(), 3u);
    EXPECT_EQ(test::ReadBytes(other + ".replaced"), before);
    EXPECT_EQ(test::ReadBytes(other + ".replaced-2"), second);
}

// Two sources share a name, and a third differs from them only in case,
// which exFAT does not tell apart: each sound still gets a copy of its own
// and the saved file refers to it, never to the library. A copy carries its
// source's modification time.
TEST_P(DriveWithoutLinks, SoundsAreCollectedIntoTheAudioFolder) {
    const std::vector<std::pair<std::string, std::string>> sounds = {
        {"lib/a/x.wav", "aaa"}, {"lib/b/x.wav", "bbbb"}, {"lib/c/X.WAV", "ccccc"}, {"lib/Rain.wav", "rain"}};
    // Whole seconds, which every drive holds.
    const auto recorded =
        std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) - std::chrono::hours(1);
    for (const auto& [relative, bytes] : sounds) {
        ASSERT_TRUE(test::WriteBytes(dir.file(relative), bytes));
        fs::last_write_time(dir.file(relative), std::chrono::file_clock::from_sys(recorded));
        LayerResult layer;
        layer.filepath = dir.file(relative);
        CurrentProject.results.push_back(layer);
    }
    CurrentProject.events.resize(1);

    const std::string path = OnDrive("Reel 1/Reel 1.kvproj");
    const fs::path audio = drive / "Reel 1" / "Audio";
    for (int save = 1; save <= 2; ++save) {
        SCOPED_TRACE(save == 1 ? "the first save copies" : "the next save finds the copies");
        ASSERT_TRUE(SaveProject(path));
        EXPECT_EQ(GlobalAppState.statusMessage, "Project saved");
        EXPECT_EQ(test::ReadBytes(path).find(dir.file("lib")), std::string::npos) << "a library path was saved";
        const Project saved = ReadBack(path);
        ASSERT_EQ(saved.results.size(), sounds.size());
        for (std::size_t i = 0; i < sounds.size(); ++i) {
            SCOPED_TRACE(sounds[i].first);
            EXPECT_EQ(fs::path(saved.results[i].filepath).parent_path(), audio);
            EXPECT_EQ(test::ReadBytes(saved.results[i].filepath), sounds[i].second);
            std::error_code error;
            EXPECT_TRUE(std::chrono::file_clock::to_sys(fs::last_write_time(saved.results[i].filepath, error)) ==
                        recorded)
                << "the copy keeps its source's time";
        }
        EXPECT_EQ(TreeOf(audio).size(), sounds.size()) << "one copy each, nothing left beside them";
    }
}

INSTANTIATE_TEST_SUITE_P(Drives, DriveWithoutLinks, ::testing::Values(Drive::CallsFailing, Drive::Exfat),
                         [](const ::testing::TestParamInfo<Drive>& info) {
                             return std::string(info.param == Drive::Exfat ? "Exfat" : "CallsFailing");
                         });

// A sound that cannot be collected leaves the save standing but the project
// tied to the library: the status line says so, with the first reason.
TEST_F(ProjectLife, ASoundLeftOutOfTheAudioFolderIsNamedInTheStatus) {
    ASSERT_TRUE(test::WriteBytes(dir.file("lib/x.wav"), "RIFF"));
    ASSERT_TRUE(test::WriteBytes(dir.file("lib/y.wav"), "RIFF"));
    for (const char* name : {"lib/x.wav", "lib/y.wav"}) {
        LayerResult layer;
        layer.filepath = dir.file(name);
        CurrentProject.results.push_back(layer);
    }
    const std::string blocked = dir.file("Reel/Audio/x.wav");
    fs::create_directories(fs::path(blocked).parent_path());
    ASSERT_TRUE(test::MakeSpecialTarget(test::SpecialKind::Pipe, blocked, dir.file("side")));

    ASSERT_TRUE(SaveProject(dir.file("Reel/Reel.kvproj")));
    EXPECT_EQ(GlobalAppState.statusMessage, "Project saved \xE2\x80\x94 1 sound left out of its Audio folder: "
                                            "Not a regular file: " +
                                                blocked + " (" + dir.file("lib/x.wav") + ")");
    EXPECT_EQ(StatusTextColor(GlobalAppState.statusMessage), StatusTextColor("Opened (some files missing)"))
        << "shown as a warning";
    EXPECT_EQ(test::ReadBytes(dir.file("Reel/Audio/y.wav")), "RIFF") << "the other sound is collected";
}

// The same for every save and every way a sound is left out: an auto-save's
// backup tied to the library is said in the status line as a Ctrl+S is (not
// only in the log), and a sound whose status cannot be taken (here a link to
// itself; a folder closed to the user alike) is left out and said, never
// skipped in silence.
TEST_F(ProjectLife, EverySaveSaysWhatItLeftOut) {
    struct Case {
        const char* name;
        bool autoSave;
        bool linkLoop;  // else a pipe stands where the copy goes
    };
    const Case cases[] = {
        {"Ctrl+S, a pipe where the copy goes", false, false},
        {"auto-save, a pipe where the copy goes", true, false},
        {"Ctrl+S, a sound named by a link to itself", false, true},
        {"auto-save, a sound named by a link to itself", true, true},
    };
    AppState& s = GlobalAppState;
    ProjectLifeCycle.autoSaveProject = AutoSaveProject;
    int made = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = "Reel" + std::to_string(made++);
        const std::string source = dir.file(name + " library/x.wav");
        fs::create_directories(fs::path(source).parent_path());
        std::string reason;
        if (c.linkLoop) {
            fs::create_symlink(source, source);
            reason = std::make_error_code(std::errc::too_many_symbolic_link_levels).message();
        } else {
            ASSERT_TRUE(test::WriteBytes(source, "RIFF"));
            const std::string copy = dir.file(name + (c.autoSave ? "/Backups/Audio/x.wav" : "/Audio/x.wav"));
            fs::create_directories(fs::path(copy).parent_path());
            ASSERT_TRUE(test::MakeSpecialTarget(test::SpecialKind::Pipe, copy, dir.file(name + " side")));
            reason = "Not a regular file: " + copy;
        }
        CurrentProject = Project();
        LayerResult layer;
        layer.filepath = source;
        CurrentProject.results.push_back(layer);
        s.statusMessage.clear();
        s.statusTime = 0.0f;

        const std::string project = dir.file(name + "/" + name + ".kvproj");
        if (c.autoSave) {
            s.projectPath = WriteProject(name + "/" + name + ".kvproj", "saved");
            s.unsavedChanges = true;
            s.autoSaveInterval = 1.0f;
            AutoSaveTick(s, 1.5);
            ASSERT_TRUE(fs::exists(BackupPath(project, 1))) << "backed up all the same";
        } else {
            ASSERT_TRUE(SaveProject(project));
        }
        EXPECT_EQ(s.statusMessage, std::string(c.autoSave ? "Auto-saved (backup)" : "Project saved") +
                                       " \xE2\x80\x94 1 sound left out of its Audio folder: " + reason + " (" +
                                       source + ")");
        EXPECT_EQ(StatusTextColor(s.statusMessage), StatusTextColor("Opened (some files missing)"))
            << "shown as a warning";
    }
}

}  // namespace
}  // namespace korvel
