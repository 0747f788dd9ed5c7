// A named pipe or a device where Korvel expects a file it did not make:
// opening a pipe waits for a writer and /dev/zero reads for ever, so each
// reader must refuse them unopened, and name them in the status line where
// the user asked for the file (a project, a recent one, the video, a drop).
// Every case runs in a child that an alarm ends after a second, so a reader
// that blocks fails its case instead of hanging the run.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "app/drops.h"
#include "app/frame_work.h"
#include "app/launcher.h"
#include "library/audio_file.h"
#include "library/waveform.h"
#include "picture/markers.h"
#include "picture/video_decoder.h"
#include "presets/preferences.h"
#include "presets/recipes.h"
#include "project/app_state.h"
#include "project/event.h"
#include "project/file_io.h"
#include "project/fixed_text.h"
#include "project/project.h"
#include "project/project_file_fixture.h"
#include "project/project_life.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace korvel {
namespace {

// Puts a special file at `path`: a named pipe, or a link to /dev/zero.
bool MakeSpecial(const std::string& path, FileKind kind) {
    if (kind == FileKind::Pipe) return mkfifo(path.c_str(), 0600) == 0;
    return symlink("/dev/zero", path.c_str()) == 0;
}

TEST(SpecialFiles, EveryReaderRefusesAPipeOrDeviceAtOnceAndNamesIt) {
    struct Case {
        const char* name;
        const char* fileName;
        // Runs in the child with the special file at `path`; 0 when it was
        // refused as it should be, else the number of the check that failed.
        std::function<int(const std::string& path, FileKind kind)> refuse;
    };
    AppState& state = GlobalAppState;
    const auto statusNames = [&](const std::string& path, FileKind kind) {
        return state.statusMessage == NotAFileText(path, kind);
    };
    const Case cases[] = {
        {"a project", "Film.kvproj",
         [&](const std::string& path, FileKind kind) {
             if (OpenProject(path)) return 1;
             return statusNames(path, kind) ? 0 : 2;
         }},
        {"a recent project", "Recent.kvproj",
         [&](const std::string& path, FileKind kind) {
             if (!ReadProjectDescription(path).empty()) return 1;
             state.recentProjects = {path};
             if (LauncherOpenRecent(state, 0) || !state.recentProjects.empty()) return 2;
             return state.statusMessage == NotAFileText(path, kind) + " \xe2\x80\x94 removed from recent" ? 0 : 3;
         }},
        {"the preferences", "Korvel/com.korvel.prefs",
         [&](const std::string& path, FileKind kind) {
             LoadPreferences();
             return statusNames(path, kind) ? 0 : 1;
         }},
        {"a session text", "markers.txt",
         [&](const std::string& path, FileKind kind) {
             std::vector<MarkerEvent> markers;
             std::vector<MarkerScene> scenes;
             MarkerReadReport report;
             ImportProToolsMarkers(path, 24.0f, markers, &scenes, {}, &report);
             if (!markers.empty() || !report.notAFile) return 1;
             return MarkerImportStatus(report, 0, path) == NotAFileText(path, kind) ? 0 : 2;
         }},
        {"a recipe", "Recipes/Door.kvrecipe",
         [&](const std::string& path, FileKind) {
             // Not listed at all: a nameless entry in the browser helps nobody.
             const std::vector<EventPreset> recipes =
                 LoadRecipesFrom(std::filesystem::path(path).parent_path().string());
             return recipes.empty() ? 0 : 1;
         }},
        {"a sound file", "hit.wav",
         [&](const std::string& path, FileKind) {
             SF_INFO info{};
             if (OpenSoundFileHeader(path, info)) return 1;
             if (OpenSoundFile(path, info)) return 2;
             LoadWaveformOverview(path.c_str());
             return FindWaveformOverview(path) == nullptr ? 0 : 3;
         }},
        {"the project's video", "picture.mp4",
         [&](const std::string& path, FileKind kind) {
             if (ProbeVideoFile(path.c_str()) != VideoProbe::NotVideo) return 1;
             FfmpegVideo video;
             if (OpenFfmpegVideo(video, path.c_str())) return 2;
             state.pendingVideoPath = path;
             FrameProjectVideo();
             if (!state.videoPath.empty() || !statusNames(path, kind)) return 3;
             state.statusMessage.clear();
             state.dropState.droppedVideo = path;
             FrameDroppedVideo();
             return statusNames(path, kind) ? 0 : 4;
         }},
        {"a Clip's pinned file", "pinned.wav",
         [&](const std::string& path, FileKind) {
             test::SavedProjectState file;
             Event clip;
             clip.shape = KindValue(EventKind::Clip);
             CopyText(clip.pinnedFile, path);
             clip.usePinnedFile = true;
             file.project.events.push_back(clip);
             const std::string project = path + "-project/Clip.kvproj";
             if (!file.Save(project)) return 1;
             if (!OpenProject(project)) return 2;
             return FindWaveformOverview(path) == nullptr ? 0 : 3;
         }},
        {"a dropped sound", "drop.wav",
         [&](const std::string& path, FileKind kind) {
             DropState& drop = state.dropState;
             drop.receivingNames = {path};
             if (CompleteDrop(drop, 10.0f, 10.0f, false)) return 1;
             if (!drop.arrivingAudio.empty()) return 2;
             return statusNames(path, kind) ? 0 : 3;
         }},
    };
    for (const FileKind kind : {FileKind::Pipe, FileKind::Device}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (kind == FileKind::Pipe ? " as a named pipe" : " as /dev/zero"));
            test::TempDir dir;
            const std::string path = dir.file(c.fileName);
            ASSERT_TRUE(std::filesystem::create_directories(std::filesystem::path(path).parent_path()) ||
                        std::filesystem::is_directory(std::filesystem::path(path).parent_path()));
            ASSERT_TRUE(MakeSpecial(path, kind));
            const test::ChildOutcome outcome = test::RunInChildWithin(
                [&] {
                    // The preferences are looked for under this folder.
                    setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
                    state.statusMessage.clear();
                    return c.refuse(path, kind);
                },
                1);
            EXPECT_TRUE(outcome.exited) << "ended by signal " << outcome.signal << " (SIGALRM: it blocked)";
            EXPECT_EQ(outcome.exitCode, 0) << "the check that failed";
        }
    }
}

}  // namespace
}  // namespace korvel
