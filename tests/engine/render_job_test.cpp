#include "engine/render_job.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <numeric>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "build_fixture.h"
#include "engine/bed_event.h"
#include "engine/build_events.h"
#include "engine/clip_event.h"
#include "engine/build_random.h"
#include "engine/voice_gain.h"
#include "engine/voice_sync.h"
#include "engine/pinned_sources.h"
#include "library/brightness_probe.h"
#include "library/missing_sources.h"
#include "library/decoded_source_cache.h"
#include "library/file_id.h"
#include "library/folder_scan.h"
#include "library/library.h"
#include "playback/mixer_publishing.h"
#include "playback/playback_engine.h"
#include "project/app_state.h"
#include "playback/render_cache.h"
#include "playback/voice_snapshot.h"
#include "project/fixed_text.h"
#include "project/json.h"
#include "project/project.h"
#include "project/project_file_read.h"
#include "project/project_file_write.h"
#include "engine/layer_render.h"
#include "engine/published_layers.h"
#include "support/at_scope_end.h"
#include "support/audio_fixture.h"
#include "support/temp_dir.h"

namespace korvel {
namespace {

// The project as a save writes it, with nothing beside it: what the tests
// read back is the layers' own saved fields.
bool SaveProject(const std::string& path) {
    const std::string none;
    const std::vector<std::string> folders;
    const ReverbSettings reverb;
    const TraceAnalysis trace;
    const std::set<std::string> groups;
    const ProjectSaveRequest request{.project = CurrentProject,
                                     .videoPath = none,
                                     .libraryPaths = folders,
                                     .projectDescription = none,
                                     .reverb = reverb,
                                     .scenes = CurrentProject.scenes,
                                     .traceAnalysis = trace,
                                     .linkedGroups = groups};
    return WriteProjectFile(path, request);
}

// A library of two folders of one-second sines: "SFXLib", which a test takes
// away, and "Other", which stays; the files named as given.
struct TwoFolders {
    std::string gone;
    std::string other;
};
TwoFolders MakeTwoFolderLibrary(const test::TempDir& dir, std::initializer_list<const char*> goneNames,
                                std::initializer_list<const char*> otherNames) {
    const TwoFolders folders{(dir.path() / "SFXLib").string(), (dir.path() / "Other").string()};
    std::filesystem::create_directories(folders.gone);
    std::filesystem::create_directories(folders.other);
    const auto palette = [](const char* name, const std::string& folder, std::initializer_list<const char*> names) {
        std::vector<LibraryFile> files;
        for (const char* file : names) files.push_back(test::MakeFile(file, 1.0f, folder));
        Palette made = test::MakePalette(name, std::move(files));
        made.folder = folder;
        return made;
    };
    SoundLibrary.palettes = {palette("SFXLib", folders.gone, goneNames), palette("Other", folders.other, otherNames)};
    for (const Palette& made : SoundLibrary.palettes)
        for (const LibraryFile& file : made.files)
            EXPECT_TRUE(test::WriteSoundFile(file.path, test::MakeSine(330.0, 1.0, 48000), 1, 48000)) << file.path;
    return folders;
}

using test::MakeEvent;
using test::MakeFile;
using test::MakePalette;
using test::ScopedBuildSeed;

class ScopedEnv {
public:
    explicit ScopedEnv(const char* name) : name_(name) { setenv(name, "1", 1); }
    ~ScopedEnv() { unsetenv(name_); }

private:
    const char* name_;
};

RenderRequest FullRequest(std::int32_t mode = kRenderBuild, float rangeStart = -1.0f, float rangeEnd = -1.0f) {
    RenderRequest request;
    request.mode = mode;
    request.full = true;
    request.rangeStart = rangeStart;
    request.rangeEnd = rangeEnd;
    return request;
}

RenderRequest ListRequest(std::vector<std::int32_t> events, float rangeStart = -1.0f, float rangeEnd = -1.0f) {
    RenderRequest request;
    request.mode = kRenderEventList;
    request.eventList = std::move(events);
    request.rangeStart = rangeStart;
    request.rangeEnd = rangeEnd;
    return request;
}

RenderRequest EventRequest(std::int32_t event) {
    RenderRequest request;
    request.mode = kRenderRebuildEvent;
    request.eventIndex = event;
    return request;
}

class RenderJobTest : public ::testing::Test {
protected:
    ScopedBuildSeed seed;

    void SetUp() override {
        CurrentProject = Project{};
        SoundLibrary.palettes = {MakePalette("All", {MakeFile("a"), MakeFile("b"), MakeFile("c")})};
        BackgroundJob& job = GlobalAppState.backgroundJob;
        job.done.store(false);
        job.cancel.store(false);
        job.doneStatus.clear();
        job.jobEventsDone.store(0);
        job.jobEventTotal.store(0);
        job.builtEvents.clear();
        job.doneStatus.clear();
        LivePlaybackEngine.voicesRendered.store(0);
        GlobalAppState.playhead = 0.0f;
        unsetenv("KV_SINGLE_PASS");
        unsetenv("KV_RENDER_TIMING");
    }
    void TearDown() override {
        CurrentProject = Project{};
        SoundLibrary.palettes.clear();
    }

    // An event whose one pinned file gives it exactly one layer per build.
    static Event PinnedEvent(float time, float duration, const char* path, bool locked = false) {
        Event event = MakeEvent(EventKind::Spot, time, duration, 0.2f);
        event.pinnedFiles = {path};
        event.locked = locked;
        return event;
    }
    static LayerResult OldLayer(std::int32_t event) {
        LayerResult layer;
        layer.eventIdx = event;
        layer.name = "old";
        return layer;
    }
    static std::vector<std::string> Names(std::int32_t event) {
        std::vector<std::string> names;
        for (const LayerResult& layer : CurrentProject.results)
            if (layer.eventIdx == event) names.push_back(layer.name);
        return names;
    }
    static bool Done() { return GlobalAppState.backgroundJob.done.load(); }
};

TEST_F(RenderJobTest, FullBuildWithAWorkAreaKeepsLockedAndOutsideEvents) {
    CurrentProject.events = {PinnedEvent(8.0f, 4.0f, "/lib/a.wav"), PinnedEvent(20.0f, 1.0f, "/lib/b.wav"),
                             PinnedEvent(12.0f, 1.0f, "/lib/c.wav", true), PinnedEvent(15.0f, 1.0f, "/lib/c.wav")};
    CurrentProject.results = {OldLayer(0), OldLayer(1), OldLayer(2), OldLayer(3), OldLayer(7)};
    RunRenderJob(FullRequest(kRenderBuild, 10.0f, 20.0f));

    EXPECT_TRUE(Done());
    EXPECT_EQ(Names(0), std::vector<std::string>{"a"});
    EXPECT_EQ(Names(1), std::vector<std::string>{"old"});
    EXPECT_EQ(Names(2), std::vector<std::string>{"old"});
    EXPECT_EQ(Names(3), std::vector<std::string>{"c"});
    EXPECT_TRUE(Names(7).empty());  // its event does not exist
    EXPECT_EQ(GlobalAppState.backgroundJob.jobEventTotal.load(), 2);
    EXPECT_EQ(GlobalAppState.backgroundJob.jobEventsDone.load(), 2);
    // Kept layers and new ones are all rendered while the build grows.
    EXPECT_EQ(LivePlaybackEngine.voicesRendered.load(), 4);
    EXPECT_EQ(CurrentProject.builtResultCount.load(), 4);
}

TEST_F(RenderJobTest, TheStatusNamesKeywordsThatMatchedNoFile) {
    // Files that exist: a missing one would be named too.
    const test::TempDir dir;
    const std::string folder = dir.path().string();
    SoundLibrary.palettes = {MakePalette("All", {MakeFile("Metal_Hit", 2.0f, folder), MakeFile("WoodCreak", 2.0f, folder)})};
    for (const LibraryFile& file : SoundLibrary.palettes[0].files)
        ASSERT_TRUE(test::WriteSoundFile(file.path, test::MakeSine(440.0, 0.5, 48000), 1, 48000));
    const auto keyed = [](float time, const char* keywords) {
        Event event = MakeEvent(EventKind::Spot, time, 1.0f, 0.5f);
        CopyText(event.keywords, keywords);
        return event;
    };
    struct Case {
        const char* name;
        RenderRequest request;
        std::string status;
    };
    const std::vector<Case> cases = {
        // The event whose words found a file is told as padded: the second
        // file holds none of them and a third layer found nothing.
        {"a full build names each word once", FullRequest(),
         "No sound matched: door, sword, explosion \xc2\xb7 Spot 'creak door': 1 of 3 layers matched; 1 left empty"},
        // Found by "creak": "door" is named all the same.
        {"one event whose keywords found a file", EventRequest(2),
         "No sound matched: door \xc2\xb7 Spot 'creak door': 1 of 3 layers matched; 1 left empty"},
        {"an event without keywords", EventRequest(3), ""},
        {"a list render", ListRequest({1, 3}), "No sound matched: SWORD, explosion"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CurrentProject.events = {keyed(0.0f, "door sword"), keyed(2.0f, "SWORD explosion"),
                                 keyed(4.0f, "creak door"), keyed(6.0f, "")};
        CurrentProject.results.clear();
        GlobalAppState.backgroundJob.doneStatus.clear();
        GlobalAppState.backgroundJob.builtEvents.clear();
        RunRenderJob(c.request);
        EXPECT_TRUE(Done());
        EXPECT_EQ(GlobalAppState.backgroundJob.doneStatus, c.status);
        // Optional words steer the score only: the events still got sounds.
        EXPECT_FALSE(CurrentProject.results.empty());
    }
}

TEST_F(RenderJobTest, FilesRemovedAfterTheScanAreNamed) {
    const test::TempDir dir;
    const std::string folder = dir.path().string();
    SoundLibrary.palettes = {MakePalette("All", {MakeFile("Kept", 2.0f, folder), MakeFile("Gone", 2.0f, folder)})};
    for (const LibraryFile& file : SoundLibrary.palettes[0].files)
        ASSERT_TRUE(test::WriteSoundFile(file.path, test::MakeSine(440.0, 0.5, 48000), 1, 48000));
    std::filesystem::remove(SoundLibrary.palettes[0].files[1].path);
    // One layer each: a soft Spot.
    const auto keyed = [](float time, const char* keywords) {
        Event event = MakeEvent(EventKind::Spot, time, 1.0f, 0.2f);
        CopyText(event.keywords, keywords);
        return event;
    };
    struct Case {
        const char* name;
        const char* keywords;
        std::string status;
    };
    // The one file holding the required word is gone: it is named, and the
    // layer is left out rather than placed on it.
    const std::string goneEvent = "Spot 'gone': 0 of 1 layer matched; 1 left empty";
    const std::vector<Case> cases = {
        {"a removed file drawn", "+gone",
         goneEvent + " \xc2\xb7 " + goneEvent + " \xc2\xb7 Missing files: Gone.wav"},
        {"only files still there", "+kept", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CurrentProject.events = {keyed(0.0f, c.keywords), keyed(3.0f, c.keywords)};
        CurrentProject.results.clear();
        GlobalAppState.backgroundJob.done.store(false);
        GlobalAppState.backgroundJob.doneStatus.clear();
        GlobalAppState.backgroundJob.builtEvents.clear();
        RunRenderJob(FullRequest());
        EXPECT_TRUE(Done());
        EXPECT_EQ(GlobalAppState.backgroundJob.doneStatus, c.status);
        for (const LayerResult& layer : CurrentProject.results) EXPECT_NE(layer.name, "Gone");
    }
}

// Half of a palette deleted after the scan: every request and kind still
// finds sounds among the files left, no layer plays a deleted one (a silent
// layer), and the deleted files the build met are named.
// Deleted, or (as a plain user) left without read permission: the build's
// gone-file and candidate-pool checks ask whether a file opens.
void CheckNoLayerOnFilesGone(bool unreadable) {
    const test::TempDir dir;
    const std::string folder = dir.path().string();
    std::vector<LibraryFile> files;
    for (int i = 0; i < 8; ++i)
        files.push_back(MakeFile("hit" + std::to_string(i), 1.0f + 0.1f * static_cast<float>(i), folder));
    SoundLibrary.palettes = {MakePalette("Hits", files)};
    std::set<std::string> deleted;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const double hz = 220.0 * static_cast<double>(i + 1);
        ASSERT_TRUE(test::WriteSoundFile(files[i].path, test::MakeSine(hz, 1.0, 48000), 1, 48000));
        if (i % 2 == 1) deleted.insert(files[i].path);
    }
    for (const std::string& path : deleted) {
        if (unreadable) std::filesystem::permissions(path, std::filesystem::perms::none);
        else std::filesystem::remove(path);
    }

    const auto event = [](EventKind kind, float time) {
        Event e = MakeEvent(kind, time, kind == EventKind::Scatter ? 1.0f : 2.0f, 0.9f);
        e.spread = 1.0f;
        CopyText(e.keywords, "hit");
        return e;
    };
    struct Case {
        const char* name;
        RenderRequest request;
    };
    const std::vector<Case> cases = {
        {"a full build", FullRequest()},
        {"a list", ListRequest({0, 1, 2})},
        {"every event in one call", ListRequest({})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CurrentProject.events = {event(EventKind::Spot, 0.0f), event(EventKind::Scatter, 4.0f),
                                 event(EventKind::Bloom, 8.0f)};
        CurrentProject.results.clear();
        GlobalAppState.backgroundJob.done.store(false);
        GlobalAppState.backgroundJob.doneStatus.clear();
        GlobalAppState.backgroundJob.builtEvents.clear();
        RunRenderJob(c.request);
        EXPECT_TRUE(GlobalAppState.backgroundJob.done.load());
        std::set<std::int32_t> voicedEvents;
        for (const LayerResult& layer : CurrentProject.results) {
            EXPECT_EQ(deleted.count(layer.filepath), 0u) << layer.name << " of event " << layer.eventIdx;
            if (!layer.filepath.empty()) voicedEvents.insert(layer.eventIdx);
        }
        EXPECT_EQ(voicedEvents, (std::set<std::int32_t>{0, 1, 2})) << "each event still sounds";
        EXPECT_NE(GlobalAppState.backgroundJob.doneStatus.find("Missing files: hit"), std::string::npos)
            << GlobalAppState.backgroundJob.doneStatus;
    }
}

TEST_F(RenderJobTest, ABuildPlacesNoLayerOnAFileGoneSinceTheScan) { CheckNoLayerOnFilesGone(false); }

// True when the user running the tests opens files it has no permission to
// read (root): the tests of such files then run by
// plain_user_sources_out_of_reach.
bool EveryFileOpens() {
    const test::TempDir dir;
    const std::string closed = dir.file("closed.wav");
    EXPECT_TRUE(test::WriteSoundFile(closed, test::MakeSine(80.0, 0.1, 48000), 1, 48000));
    std::filesystem::permissions(closed, std::filesystem::perms::none);
    return SourceReadable(closed);
}

TEST_F(RenderJobTest, ABuildPlacesNoLayerOnAFileThatCannotBeRead) {
    if (EveryFileOpens()) GTEST_SKIP() << "every file opens for this user: see plain_user_sources_out_of_reach";
    CheckNoLayerOnFilesGone(true);
}

// A library file with no read permission is gone to the build, to the
// missing-sources card (which then offers to locate it), to the bed section
// and to the brightness probe alike, and present to all of them once it
// opens again.
TEST(SourceJudges, AFileWithNoReadPermissionIsGoneToEveryJudge) {
    if (EveryFileOpens()) GTEST_SKIP() << "every file opens for this user: see plain_user_sources_out_of_reach";
    const test::TempDir dir;
    const std::string path = dir.file("Rain_Closed.wav");
    ASSERT_TRUE(test::WriteSoundFile(path, test::MakeSine(300.0, 0.5, 48000), 1, 48000));
    const FileId id = ComputeFileId(path).id;
    ASSERT_FALSE(id.empty());
    Project project;
    Event bed = MakeEvent(EventKind::Bed, 0.0f, 4.0f);
    bed.pinnedFiles = {path};
    bed.pinnedFileIds = {id};
    project.events = {bed};
    LayerResult layer;
    layer.eventIdx = 0;
    layer.filepath = path;
    layer.fileId = id;
    project.results = {layer};
    for (const bool open : {false, true}) {
        SCOPED_TRACE(open ? "readable again" : "no read permission");
        std::filesystem::permissions(path, open ? std::filesystem::perms::owner_read : std::filesystem::perms::none);
        ForgetExistenceChecks();
        EXPECT_EQ(SourceReadable(path), open) << "the build";
        EXPECT_EQ(PinnedSourceGone(id, path), !open) << "the bed section";
        const std::vector<MissingSource> rows = FindMissingSources(project, Library());
        EXPECT_EQ(rows.size(), open ? 0u : 1u) << "the card";
        bool changed = false;
        std::vector<ProbeItem> work;
        float weight = -1.0f;
        QueueBrightnessProbe(changed, work, id, path, weight);
        EXPECT_EQ(work.size(), open ? 1u : 0u) << "the brightness probe: queued once it opens";
    }
}

// One file of a library folder that stays changes under the project (the
// folder, and so the palette's flag, does not): the card lists it at the
// first folder check after, whether it lists another file already or not,
// clears it at the first check after it is back, and says then what the
// build and the bed section say. A file without read permission is gone to a
// plain user and present to root, to all three alike.
TEST(SourceJudges, TheCardFollowsEachFileOfAFolderThatStays) {
    namespace fs = std::filesystem;
    const bool everyFileOpens = EveryFileOpens();
    struct Case {
        const char* name;
        bool removed;       // else its read permission is taken away
        bool otherListed;   // another file of the project is on the card already
    };
    const Case cases[] = {
        {"removed", true, false},
        {"removed beside a listed file", true, true},
        {"no read permission", false, false},
        {"no read permission beside a listed file", false, true},
    };
    const Project saved = CurrentProject;
    const test::AtScopeEnd restore([&] {
        CurrentProject = saved;
        GlobalAppState.MissingSources.clear();
    });
    double now = 9000.0;
    int made = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool gone = c.removed || !everyFileOpens;
        const test::TempDir dir;
        const std::string folder = dir.file("Library");
        fs::create_directories(folder);
        Palette palette;
        palette.name = "Library";
        palette.folder = folder;
        CurrentProject = Project();
        std::vector<std::string> paths;
        std::vector<FileId> ids;
        for (const char* name : {"Rain", "Wind", "Door"}) {
            const std::string path = folder + "/" + name + ".wav";
            // A sound of its own per case: the registry knows each by its content.
            ASSERT_TRUE(test::WriteSoundFile(path, test::MakeSine(200.0 + 10.0 * made++, 0.2, 48000), 1, 48000));
            LibraryFile file;
            file.path = path;
            file.fileId = ComputeFileId(path).id;
            ASSERT_FALSE(file.fileId.empty());
            palette.files.push_back(file);
            paths.push_back(path);
            ids.push_back(file.fileId);
        }
        for (std::size_t i = 0; i < paths.size(); ++i) {
            LayerResult layer;
            layer.eventIdx = static_cast<std::int32_t>(i);
            layer.filepath = paths[i];
            layer.fileId = ids[i];
            CurrentProject.results.push_back(layer);
            Event bed = MakeEvent(EventKind::Bed, 0.0f, 4.0f);
            bed.pinnedFiles = {paths[i]};
            bed.pinnedFileIds = {ids[i]};
            CurrentProject.events.push_back(bed);
        }
        Library library;
        library.idHashStarted = true;  // no hashing thread
        library.palettes = {palette};
        if (c.otherListed) fs::remove(paths[2]);
        UpdateLibrary(library, now);  // the checks start counting
        ScanMissingSources(true, now);
        ASSERT_EQ(GlobalAppState.MissingSources.size(), c.otherListed ? 1u : 0u);

        const std::string& rain = paths[0];
        const std::vector<float> sound = test::MakeSine(200.0 + 10.0 * (made - 3), 0.2, 48000);
        const auto listed = [&] {
            return std::ranges::any_of(GlobalAppState.MissingSources,
                                       [&](const MissingSource& row) { return row.fileId == ids[0]; });
        };
        for (const bool away : {true, false}) {
            SCOPED_TRACE(away ? "changed" : "back");
            if (away && c.removed) fs::remove(rain);
            if (away && !c.removed) fs::permissions(rain, fs::perms::none);
            if (!away && c.removed) ASSERT_TRUE(test::WriteSoundFile(rain, sound, 1, 48000));
            if (!away && !c.removed) fs::permissions(rain, fs::perms::owner_read | fs::perms::owner_write);
            const bool expectGone = away && gone;
            // Frames every 0.5 s, up to where one folder check has surely run.
            for (const double end = now + kFolderCheckSeconds + 0.5; now < end;) UpdateLibrary(library, now += 0.5);
            EXPECT_EQ(listed(), expectGone) << "the card";
            EXPECT_EQ(SourceReadable(rain), !expectGone) << "the build";
            EXPECT_EQ(PinnedSourceGone(ids[0], rain), expectGone) << "the bed section";
            EXPECT_EQ(GlobalAppState.MissingSources.size(), (c.otherListed ? 1u : 0u) + (expectGone ? 1u : 0u))
                << "the other files keep their rows";
        }
    }
}

// The library folder moved away after a build: rebuilding an event that
// draws only from it keeps the layers and voices it had and names the
// folder, whichever request rebuilds it; an event drawing from a folder still
// there is built as usual.
TEST_F(RenderJobTest, ABuildWhoseLibraryFolderIsGoneKeepsTheEventAndNamesTheFolder) {
    const test::TempDir dir;
    const TwoFolders library = MakeTwoFolderLibrary(dir, {"Impact_Heavy_Boom_04", "Thud"}, {"Whoosh"});
    ASSERT_FALSE(HasFailure());
    const std::string& folder = library.gone;
    const std::string& other = library.other;
    const auto event = [](float time, const char* palette) {
        Event e = MakeEvent(EventKind::Spot, time, 1.0f, 0.2f);
        CopyText(e.libFilter, palette);
        return e;
    };
    struct Heard {
        std::int32_t id;
        std::string path;
        std::int32_t frames;  // -1: no voice
    };
    const auto heardOf = [](std::int32_t eventIndex) {
        std::vector<Heard> heard;
        for (const LayerResult& layer : CurrentProject.results) {
            if (layer.eventIdx != eventIndex) continue;
            Heard h{layer.id, layer.filepath, -1};
            for (const Voice& voice : LivePlaybackEngine.voices)
                if (voice.resultId == layer.id) h.frames = voice.frameCount;
            heard.push_back(std::move(h));
        }
        return heard;
    };
    const std::string named = "Library folder missing: SFXLib (" + folder + ") \xc2\xb7 used by 1 event, left as it was";
    struct Case {
        const char* name;
        RenderRequest request;
    };
    const std::vector<Case> cases = {
        {"a full build", FullRequest()},
        {"a full build with a work area", FullRequest(kRenderBuild, 0.0f, 10.0f)},
        {"a list", ListRequest({0, 1, 2})},
        {"one event", EventRequest(0)},
        {"every event in one call", ListRequest({})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Back in place after the previous case moved it away.
        std::error_code notMovedYet;
        std::filesystem::rename(dir.path() / "moved", folder, notMovedYet);
        // The third draws from both folders: it is built from the one left.
        CurrentProject.events = {event(0.0f, "SFXLib"), event(3.0f, "Other"), event(6.0f, "")};
        CurrentProject.results.clear();
        GlobalAppState.backgroundJob.done.store(false);
        RunRenderJob(FullRequest());
        ASSERT_TRUE(Done());
        const std::vector<Heard> before = heardOf(0);
        ASSERT_FALSE(before.empty());
        for (const Heard& h : before) ASSERT_GT(h.frames, 0) << h.path;

        std::filesystem::rename(folder, dir.path() / "moved");
        GlobalAppState.backgroundJob.done.store(false);
        GlobalAppState.backgroundJob.doneStatus.clear();
        GlobalAppState.backgroundJob.builtEvents.clear();
        RunRenderJob(c.request);
        ASSERT_TRUE(Done());
        const std::vector<Heard> after = heardOf(0);
        ASSERT_EQ(after.size(), before.size());
        for (std::size_t i = 0; i < after.size(); ++i) {
            EXPECT_EQ(after[i].id, before[i].id);
            EXPECT_EQ(after[i].path, before[i].path);
            EXPECT_EQ(after[i].frames, before[i].frames) << after[i].path;
        }
        const std::string& status = GlobalAppState.backgroundJob.doneStatus;
        EXPECT_EQ(status.substr(0, named.size()), named) << status;
        EXPECT_EQ(status.find("Missing files"), std::string::npos) << status;
        const std::vector<std::int32_t>& built = GlobalAppState.backgroundJob.builtEvents;
        // Not built, so a build's lock does not keep it from the next one.
        EXPECT_EQ(std::ranges::count(built, 0), 0);
        if (c.request.mode != kRenderRebuildEvent) {
            for (const std::int32_t index : {1, 2}) {
                EXPECT_EQ(std::ranges::count(built, index), 1) << index;
                const std::vector<Heard> rebuilt = heardOf(index);
                ASSERT_FALSE(rebuilt.empty()) << index;
                for (const Heard& h : rebuilt) EXPECT_TRUE(h.path.starts_with(other)) << h.path;
            }
        }
    }
}

// The library's folder of impacts moved away while another folder stays:
// an event with no palette of its own draws from both, but when its words
// find files only in the folder gone it keeps what it had and the folder is
// named, rather than be built on files that are not there (a layer left
// empty) or on others its words never asked for.
TEST_F(RenderJobTest, AnEventWhoseWordsFindOnlyAGoneFolderKeepsItsLayers) {
    const test::TempDir dir;
    const TwoFolders library =
        MakeTwoFolderLibrary(dir, {"Impact_Heavy_Boom_04", "Impact_Metal_Clang"}, {"Whoosh_Fast", "Wind_Low"});
    ASSERT_FALSE(HasFailure());
    const std::string& folder = library.gone;
    const std::string& other = library.other;
    struct Case {
        const char* words;
        bool kept;
    };
    const std::vector<Case> cases = {
        {"+impact metal", true},
        {"impact", true},
        {"impact -whoosh", true},
        {"whoosh", false},
        {"impact whoosh", false},
        {"-impact", false},
    };
    for (const Case& c : cases) {
        for (const bool list : {true, false}) {
            SCOPED_TRACE(std::string(c.words) + (list ? ", a list" : ", a full build"));
            std::error_code notMovedYet;
            std::filesystem::rename(dir.path() / "moved", folder, notMovedYet);
            Event event = MakeEvent(EventKind::Spot, 0.0f, 1.0f, 0.2f);
            CopyText(event.keywords, c.words);
            CurrentProject.events = {event};
            CurrentProject.results.clear();
            GlobalAppState.backgroundJob.done.store(false);
            RunRenderJob(FullRequest());
            ASSERT_TRUE(Done());
            std::vector<std::string> before;
            for (const LayerResult& layer : CurrentProject.results) before.push_back(layer.filepath);
            ASSERT_FALSE(before.empty());

            std::filesystem::rename(folder, dir.path() / "moved");
            GlobalAppState.backgroundJob.done.store(false);
            GlobalAppState.backgroundJob.doneStatus.clear();
            GlobalAppState.backgroundJob.builtEvents.clear();
            RunRenderJob(list ? ListRequest({0}) : FullRequest());
            ASSERT_TRUE(Done());
            std::vector<std::string> after;
            for (const LayerResult& layer : CurrentProject.results) after.push_back(layer.filepath);
            const std::string& status = GlobalAppState.backgroundJob.doneStatus;
            if (c.kept) {
                EXPECT_EQ(after, before);
                EXPECT_TRUE(GlobalAppState.backgroundJob.builtEvents.empty());
                EXPECT_TRUE(status.starts_with("Library folder missing: SFXLib (" + folder + ")")) << status;
            } else {
                ASSERT_FALSE(after.empty());
                for (const std::string& path : after) EXPECT_TRUE(path.starts_with(other)) << path;
                // The folder may still be named, for a file the build met gone.
                EXPECT_EQ(status.find("left as it was"), std::string::npos) << status;
            }
        }
    }
}

// A library folder that is gone, whether moved away or left empty as an
// unmounted drive leaves its mount point: every event drawing on it keeps
// its layers exactly as saved (names, channels, levels), the locked ones and
// the Clip and Bed events a build re-syncs included, through the build, a
// save and an open, and sound again once the folder is back. Only the event
// whose folder is there is built anew.
TEST_F(RenderJobTest, AFolderGoneOrEmptiedRewritesNoLayerOfItsFiles) {
    const test::TempDir dir;
    const TwoFolders library = MakeTwoFolderLibrary(dir, {"Impact_Heavy", "Impact_Thud"}, {"Whoosh"});
    ASSERT_FALSE(HasFailure());
    const std::string& folder = library.gone;
    // A quiet stereo rain and thunder: their levels and channels are what a
    // rewrite would lose.
    const std::string rain = folder + "/Rain_Loop.wav";
    const std::string thunder = folder + "/Thunder.wav";
    ASSERT_TRUE(test::WriteSoundFile(rain, test::MakeSine(500.0, 2.0, 48000, 2, 0.01f), 2, 48000));
    ASSERT_TRUE(test::WriteSoundFile(thunder, test::MakeSine(80.0, 2.0, 48000, 2, 0.05f), 2, 48000));

    const auto spot = [](float time, const char* palette, bool locked) {
        Event e = MakeEvent(EventKind::Spot, time, 1.0f, 0.2f);
        CopyText(e.libFilter, palette);
        e.locked = locked;
        return e;
    };
    Event clip = MakeEvent(EventKind::Clip, 30.0f, 1.5f);
    CopyText(clip.pinnedFile, thunder);
    clip.usePinnedFile = true;
    clip.locked = true;
    Event bed = MakeEvent(EventKind::Bed, 40.0f, 5.0f);
    bed.pinnedFiles = {rain};
    bed.bedLayerLoop = {1};
    bed.locked = true;
    const std::vector<Event> events = {spot(0.0f, "SFXLib", false), spot(10.0f, "Other", false),
                                       spot(20.0f, "SFXLib", true), clip, bed};
    constexpr std::int32_t kBuiltAnew = 1;
    // Each event's layers as a save writes them.
    const auto saved = [] {
        std::vector<std::vector<std::string>> perEvent(CurrentProject.events.size());
        for (const LayerResult& layer : CurrentProject.results)
            perEvent.at(static_cast<std::size_t>(layer.eventIdx)).push_back(LayerSavedText(layer));
        return perEvent;
    };
    const auto saveAndOpen = [&](const std::string& path) {
        ASSERT_TRUE(SaveProject(path));
        CurrentProject = Project{};
        ASSERT_TRUE(ReadProjectFile(path, CurrentProject).ok);
        RebuildCache(true);  // what the open starts
    };
    struct Case {
        const char* name;
        bool emptied;  // else moved away
        RenderRequest request;
    };
    const std::vector<Case> cases = {
        {"moved away, a full build", false, FullRequest()},
        {"moved away, a list", false, ListRequest({0, 1})},
        {"emptied, a full build", true, FullRequest()},
        {"emptied, a list", true, ListRequest({0, 1})},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ignored;
        std::filesystem::remove(folder, ignored);  // an empty mount point left by the previous case
        std::filesystem::rename(dir.path() / "moved", folder, ignored);
        CurrentProject = Project{};
        CurrentProject.totalDuration = 60.0f;
        CurrentProject.events = events;
        for (Event& event : CurrentProject.events) event.locked = false;
        GlobalAppState.backgroundJob.done.store(false);
        RunRenderJob(FullRequest());
        ASSERT_TRUE(Done());
        for (std::size_t e = 0; e < events.size(); ++e) CurrentProject.events[e].locked = events[e].locked;
        const auto before = saved();
        for (const auto& layers : before) ASSERT_FALSE(layers.empty());
        ASSERT_NE(before[3][0].find("Thunder"), std::string::npos) << before[3][0];

        std::filesystem::rename(folder, dir.path() / "moved");
        if (c.emptied) std::filesystem::create_directories(folder);
        // Nothing decoded before is at hand: a long session lets it go.
        ClearDecodedSourceCache();
        GlobalAppState.backgroundJob.done.store(false);
        GlobalAppState.backgroundJob.doneStatus.clear();
        GlobalAppState.backgroundJob.builtEvents.clear();
        RunRenderJob(c.request);
        ASSERT_TRUE(Done());
        const std::string& status = GlobalAppState.backgroundJob.doneStatus;
        EXPECT_TRUE(status.starts_with("Library folder missing: SFXLib (" + folder + ")")) << status;
        const auto after = saved();
        // The drive back, the relink card's render: every layer sounds again.
        std::filesystem::remove(folder, ignored);
        std::filesystem::rename(dir.path() / "moved", folder);
        RebuildCache(true);
        for (const LayerResult& layer : CurrentProject.results) {
            const auto voice = std::ranges::find(LivePlaybackEngine.voices, layer.id, &Voice::resultId);
            ASSERT_NE(voice, LivePlaybackEngine.voices.end()) << layer.name;
            EXPECT_FALSE(voice->silentStandIn) << "event " << layer.eventIdx << ", " << layer.name;
        }
        std::filesystem::rename(folder, dir.path() / "moved");
        if (c.emptied) std::filesystem::create_directories(folder);
        // The save collects no file it cannot read: the layers still name
        // the library's folder.
        saveAndOpen(dir.file("P" + std::to_string(++round) + "/P.kvproj"));
        const auto reopened = saved();
        for (std::size_t e = 0; e < events.size(); ++e) {
            if (static_cast<std::int32_t>(e) == kBuiltAnew) continue;
            EXPECT_EQ(after[e], before[e]) << "event " << e << " after the build";
            EXPECT_EQ(reopened[e], before[e]) << "event " << e << " saved and opened";
        }
        ASSERT_FALSE(after[kBuiltAnew].empty());
        EXPECT_NE(after[kBuiltAnew][0].find("Whoosh"), std::string::npos) << after[kBuiltAnew][0];
    }
}

// A Clip and a Bed whose files cannot be read now, B with every event
// unlocked (and a list, and the one event): each keeps its layers as a save
// writes them (level, channels, loop splices), is counted among the events
// left as they were, and sounds again with its file back.
struct OutOfReachCase {
    const char* name;
    RenderRequest request;
    std::string status;  // what the status holds
};
enum class Reach { FolderMovedAway, FilesUnreadable };

void CheckClipAndBedKeptOutOfReach(Reach reach, const std::vector<OutOfReachCase>& cases) {
    const test::TempDir dir;
    const TwoFolders library = MakeTwoFolderLibrary(dir, {"Impact_Heavy"}, {"Whoosh"});
    ASSERT_FALSE(::testing::Test::HasFailure());
    const std::string& folder = library.gone;
    const std::string rain = folder + "/Rain_Loop.wav";
    const std::string thunder = folder + "/Thunder.wav";
    ASSERT_TRUE(test::WriteSoundFile(rain, test::MakeSine(500.0, 2.0, 48000, 2, 0.01f), 2, 48000));
    ASSERT_TRUE(test::WriteSoundFile(thunder, test::MakeSine(80.0, 2.0, 48000, 2, 0.05f), 2, 48000));
    Event spot = MakeEvent(EventKind::Spot, 0.0f, 1.0f, 0.2f);
    CopyText(spot.libFilter, "Other");
    Event clip = MakeEvent(EventKind::Clip, 30.0f, 1.5f);
    CopyText(clip.pinnedFile, thunder);
    clip.usePinnedFile = true;
    clip.pinnedFileId = ComputeFileId(thunder).id;
    Event bed = MakeEvent(EventKind::Bed, 40.0f, 5.0f);
    bed.pinnedFiles = {rain};
    bed.pinnedFileIds = {ComputeFileId(rain).id};
    bed.bedLayerLoop = {1};
    constexpr std::int32_t kClip = 1, kBed = 2;
    const auto saved = [] {
        std::vector<std::vector<std::string>> perEvent(CurrentProject.events.size());
        for (const LayerResult& layer : CurrentProject.results)
            perEvent.at(static_cast<std::size_t>(layer.eventIdx)).push_back(LayerSavedText(layer));
        return perEvent;
    };
    const auto takeAway = [&] {
        if (reach == Reach::FolderMovedAway) {
            std::filesystem::rename(folder, dir.path() / "moved");
        } else {
            std::filesystem::permissions(thunder, std::filesystem::perms::none);
            std::filesystem::permissions(rain, std::filesystem::perms::none);
        }
        ForgetExistenceChecks();
    };
    const auto bringBack = [&] {
        if (reach == Reach::FolderMovedAway) {
            std::filesystem::rename(dir.path() / "moved", folder);
        } else {
            std::filesystem::permissions(thunder, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
            std::filesystem::permissions(rain, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        }
        ForgetExistenceChecks();
    };
    int round = 0;
    for (const OutOfReachCase& c : cases) {
        SCOPED_TRACE(c.name);
        CurrentProject = Project{};
        CurrentProject.totalDuration = 60.0f;
        CurrentProject.events = {spot, clip, bed};
        GlobalAppState.backgroundJob.done.store(false);
        RunRenderJob(FullRequest());
        ASSERT_TRUE(GlobalAppState.backgroundJob.done.load());
        // What the voice gains and a loop render leave on the layers.
        for (LayerResult& layer : CurrentProject.results) {
            if (layer.eventIdx == kClip) layer.normGain = 1.2586f;
            if (layer.eventIdx == kBed) {
                layer.normGain = 0.0613f;
                layer.fillChunks = {{0, 48000, 2400}, {24000, 48000, 2400}};
            }
        }
        const auto before = saved();
        ASSERT_EQ(before[kClip].size(), 1u);
        ASSERT_EQ(before[kBed].size(), 1u);

        takeAway();
        ClearDecodedSourceCache();
        GlobalAppState.backgroundJob.done.store(false);
        GlobalAppState.backgroundJob.doneStatus.clear();
        GlobalAppState.backgroundJob.builtEvents.clear();
        RunRenderJob(c.request);
        ASSERT_TRUE(GlobalAppState.backgroundJob.done.load());
        const std::string& status = GlobalAppState.backgroundJob.doneStatus;
        EXPECT_NE(status.find(c.status), std::string::npos) << status;
        const auto after = saved();
        EXPECT_EQ(after[kClip], before[kClip]) << "after the build";
        EXPECT_EQ(after[kBed], before[kBed]) << "after the build";
        const std::string path = dir.file("P" + std::to_string(++round) + "/P.kvproj");
        ASSERT_TRUE(SaveProject(path));
        CurrentProject = Project{};
        ASSERT_TRUE(ReadProjectFile(path, CurrentProject).ok);
        const auto reopened = saved();
        EXPECT_EQ(reopened[kClip], before[kClip]) << "saved and opened";
        EXPECT_EQ(reopened[kBed], before[kBed]) << "saved and opened";

        // The files back: a render hears both, and the next B reads them.
        bringBack();
        RebuildCache(true);
        for (const LayerResult& layer : CurrentProject.results) {
            if (layer.eventIdx != kClip && layer.eventIdx != kBed) continue;
            const auto voice = std::ranges::find(LivePlaybackEngine.voices, layer.id, &Voice::resultId);
            ASSERT_NE(voice, LivePlaybackEngine.voices.end()) << layer.name;
            EXPECT_FALSE(voice->silentStandIn) << layer.name;
        }
        GlobalAppState.backgroundJob.done.store(false);
        RunRenderJob(FullRequest());
        for (const LayerResult& layer : CurrentProject.results) {
            if (layer.eventIdx != kClip && layer.eventIdx != kBed) continue;
            EXPECT_FALSE(layer.isSketch) << layer.name;
            EXPECT_TRUE(layer.stereo) << layer.name;
        }
    }
}

TEST_F(RenderJobTest, AClipAndABedWhoseFolderIsGoneKeepTheirLayers) {
    const std::string dot = " \xc2\xb7 ";
    CheckClipAndBedKeptOutOfReach(
        Reach::FolderMovedAway,
        {{"a full build", FullRequest(), dot + "used by 2 events, left as they were"},
         {"a list of both", ListRequest({1, 2}), dot + "used by 2 events, left as they were"},
         {"a list of another event", ListRequest({0}), ""},
         {"the clip alone", EventRequest(1), "Library folder missing: SFXLib"},
         {"a work area over the bed", FullRequest(kRenderBuild, 39.0f, 50.0f), "used by 1 event, left as it was"}});
}

// Run by plain_user_sources_out_of_reach: as root every file opens.
TEST_F(RenderJobTest, AClipAndABedWhoseFilesCannotBeReadKeepTheirLayers) {
    if (EveryFileOpens()) GTEST_SKIP() << "every file opens for this user: see plain_user_sources_out_of_reach";
    CheckClipAndBedKeptOutOfReach(
        Reach::FilesUnreadable,
        {{"a full build", FullRequest(), "Missing files: Thunder.wav, Rain_Loop.wav \xc2\xb7 used by 2 events, left as they were"},
         {"a list of both", ListRequest({1, 2}), "used by 2 events, left as they were"},
         {"the bed alone", EventRequest(2), "Missing files: Rain_Loop.wav \xc2\xb7 used by 1 event, left as it was"}});
}

// A full build and a list render re-sync the Clips and Beds and finish the
// project once, not after every event: the project they leave (every
// layer's sound, place, gains, lanes and tracks, in order, and each group's
// lanes) is the one a whole BuildEvents call per event, in the order the build
// gives them, leaves. Projects of every kind, with a Clip and a Bed, a hero,
// locked events, budget mode and silence protection at a gap; lists in and
// out of event order.
TEST_F(RenderJobTest, BuildingTheEventsOneCallEachFinishingOnceLeavesTheProjectOfAFinishPerEvent) {
    const test::TempDir dir;
    std::vector<LibraryFile> files;
    for (int i = 0; i < 8; ++i) {
        LibraryFile file = MakeFile("Sound_" + std::to_string(i), 0.5f + 0.4f * static_cast<float>(i),
                                    dir.path().string());
        file.spectralWeight = 0.1f + 0.1f * static_cast<float>(i);
        file.bandEnergies = {0.1f * static_cast<float>(i % 3), 0.5f, 1.0f - 0.1f * static_cast<float>(i), 0.3f, 0.2f};
        ASSERT_TRUE(test::WriteSoundFile(file.path, test::MakeSine(200.0 + 90.0 * i, file.duration, 48000), 1, 48000));
        files.push_back(file);
    }
    Palette palette = MakePalette("Sounds", files);
    palette.folder = dir.path().string();
    SetKeywordPathStarts(palette);
    // A Fill draws from its own seed, to vary from build to build: given one
    // file, it draws the same in both orders.
    const std::string droneFolder = (dir.path() / "Drone").string();
    std::filesystem::create_directories(droneFolder);
    Palette drone = MakePalette("Drone", {MakeFile("Drone", 3.0f, droneFolder)});
    drone.folder = droneFolder;
    ASSERT_TRUE(test::WriteSoundFile(drone.files[0].path, test::MakeSine(110.0, 3.0, 48000), 1, 48000));
    SoundLibrary.palettes = {palette, drone};

    const auto events = [&] {
        std::vector<Event> e;
        e.push_back(MakeEvent(EventKind::Spot, 0.0f, 1.0f, 0.9f, 0.3f));
        e.push_back(MakeEvent(EventKind::Bloom, 0.5f, 3.0f, 0.7f, 0.6f));
        e.push_back(MakeEvent(EventKind::Contour, 2.0f, 2.0f, 0.5f, 0.4f));
        Event hero = MakeEvent(EventKind::Spot, 2.2f, 1.0f, 1.0f, 0.5f);
        hero.hero = true;
        hero.spread = 1.0f;
        e.push_back(hero);
        Event fill = MakeEvent(EventKind::Fill, 1.0f, 6.0f, 0.6f, 0.5f);
        fill.fillLayers = 4;
        CopyText(fill.libFilter, "Drone");
        e.push_back(fill);
        e.push_back(MakeEvent(EventKind::Scatter, 3.0f, 2.0f, 0.8f, 0.7f));
        Event clip = MakeEvent(EventKind::Clip, 1.0f, 1.5f);
        CopyText(clip.pinnedFile, files[5].path);
        clip.usePinnedFile = true;
        e.push_back(clip);
        Event bed = MakeEvent(EventKind::Bed, 0.0f, 8.0f);
        bed.pinnedFiles = {files[6].path, files[7].path};
        bed.bedLayerLoop = {1, 1};
        e.push_back(bed);
        e.push_back(MakeEvent(EventKind::Spot, 5.5f, 1.0f, 0.4f, 0.2f));
        // After a gap, for silence protection to cut what reaches it.
        e.push_back(MakeEvent(EventKind::Spot, 30.0f, 1.0f, 0.6f, 0.8f));
        return e;
    }();
    // What the build and its passes decide of each layer, in order (the
    // voices' render adds its measures to the job's).
    const auto state = [] {
        std::vector<std::string> layers;
        for (const LayerResult& layer : CurrentProject.results) {
            char text[512];
            std::snprintf(text, sizeof text,
                          "event %d %s at %.9g for %.9g from %.9g (%.9g) weight %.9g gain %.9g fades %.9g %.9g "
                          "group %d lane %d track %d muted %d pitch %.9g decon %.9g %d",
                          layer.eventIdx, layer.name.c_str(), layer.startTime, layer.duration, layer.sourceOffset,
                          layer.sourceDuration, layer.weight, layer.layerGain, layer.fadeIn, layer.fadeOut,
                          layer.group, layer.groupTrack, layer.track, layer.muted ? 1 : 0, layer.pitchShift,
                          layer.deconOffset, layer.hasDeconGain ? 1 : 0);
            layers.push_back(text);
        }
        for (const TrackGroupLayout& group : CurrentProject.trackLayout.groups)
            layers.push_back("lanes in use " + std::to_string(group.usedLanes));
        return layers;
    };
    struct Case {
        const char* name;
        bool budgetMode;
        bool protectSilence;
        std::vector<std::int32_t> locked;
        std::vector<std::int32_t> list;  // empty: a full build
    };
    const std::vector<Case> cases = {
        {"a full build", false, false, {}, {}},
        {"a full build, locked events", false, false, {1, 5}, {}},
        {"a full build, budget mode", true, false, {}, {}},
        {"a full build, silence protection", false, true, {}, {}},
        {"a list in event order", false, false, {}, {0, 1, 2, 3, 4, 5, 8, 9}},
        {"a list out of order, with the Clip", false, false, {}, {5, 2, 6, 0, 3}},
        {"a list, budget mode", true, false, {}, {4, 1, 0, 3}},
        {"a list, silence protection", false, true, {}, {9, 2, 1, 8}},
        {"a list, locked events besides", false, true, {0, 3}, {4, 5}},
    };
    const bool protectSilence = GlobalAppState.protectSilence;
    const test::AtScopeEnd restore([&] { GlobalAppState.protectSilence = protectSilence; });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GlobalAppState.protectSilence = c.protectSilence;
        // A project built before, its Clip's and Bed's layers cut at the gap
        // as the last passes left them.
        const auto start = [&] {
            CurrentProject = Project{};
            CurrentProject.totalDuration = 40.0f;
            CurrentProject.trackLayout.budgetMode = c.budgetMode;
            for (TrackGroupLayout& group : CurrentProject.trackLayout.groups) group.trackCount = 2;
            CurrentProject.events = events;
            GlobalAppState.backgroundJob.done.store(false);
            RunRenderJob(FullRequest());
            ASSERT_TRUE(Done());
            for (const std::int32_t e : c.locked) CurrentProject.events[static_cast<std::size_t>(e)].locked = true;
            GlobalAppState.backgroundJob.done.store(false);
            GlobalAppState.backgroundJob.builtEvents.clear();
        };
        ASSERT_NO_FATAL_FAILURE(start());
        // The build's own order: a whole BuildEvents call per event, then the passes.
        std::uint32_t seed = 12345;
        if (c.list.empty()) {
            {
                LayerStorageEdit edit(CurrentProject);
                std::erase_if(CurrentProject.results, [](const LayerResult& layer) {
                    return !CurrentProject.events[static_cast<std::size_t>(layer.eventIdx)].locked;
                });
            }
            for (std::size_t j = 0; j < CurrentProject.events.size(); ++j)
                if (!CurrentProject.events[j].locked)
                    BuildEvents(CurrentProject, SoundLibrary.palettes, static_cast<std::int32_t>(j), -1.0f, -1.0f, true,
                                true, nullptr, &seed);
        } else {
            for (const std::int32_t e : c.list) {
                CurrentProject.events[static_cast<std::size_t>(e)].locked = false;
                BuildEvents(CurrentProject, SoundLibrary.palettes, e, -1.0f, -1.0f, false, false, nullptr, &seed);
            }
        }
        RunPostBuildPasses(CurrentProject);
        const std::vector<std::string> perEvent = state();
        ASSERT_GT(perEvent.size(), 20u);

        ASSERT_NO_FATAL_FAILURE(start());
        RunRenderJob(c.list.empty() ? FullRequest() : ListRequest(c.list));
        ASSERT_TRUE(Done());
        const std::vector<std::string> once = state();
        ASSERT_EQ(once.size(), perEvent.size());
        for (std::size_t i = 0; i < once.size(); ++i) EXPECT_EQ(once[i], perEvent[i]) << "layer " << i;
    }
}

// Each event's layers are finished as the build makes them, before the next
// event is drawn: the next event's scoring weighs what sounds around it by
// those gains, and the voices heard while the build grows are rendered from
// them. Midway through a build, the first event's layers have the gains a
// whole build call of that event alone gives them.
// Written by the job thread's probe; read by the test once the job ended.
std::vector<std::string> GainsMidway;

std::vector<std::string> LayerGainsOf(std::int32_t event) {
    std::vector<std::string> gains;
    for (const LayerResult& layer : CurrentProject.results) {
        if (layer.eventIdx != event) continue;
        char text[160];
        std::snprintf(text, sizeof text, "%s gain %.9g fades %.9g %.9g pitch %.9g", layer.name.c_str(),
                      layer.layerGain, layer.fadeIn, layer.fadeOut, layer.pitchShift);
        gains.push_back(text);
    }
    std::sort(gains.begin(), gains.end());
    return gains;
}

TEST_F(RenderJobTest, EachEventIsFinishedAsItIsBuilt) {
    const test::TempDir dir;
    std::vector<LibraryFile> files;
    for (int i = 0; i < 4; ++i) {
        LibraryFile file = MakeFile("s" + std::to_string(i), 0.4f + 0.4f * static_cast<float>(i), dir.path().string());
        file.spectralWeight = 0.2f + 0.2f * static_cast<float>(i);
        ASSERT_TRUE(test::WriteSoundFile(file.path, test::MakeSine(200.0 + 90.0 * i, file.duration, 48000), 1, 48000));
        files.push_back(file);
    }
    Palette palette = MakePalette("All", files);
    palette.folder = dir.path().string();
    SoundLibrary.palettes = {palette};
    const auto events = [] {
        std::vector<Event> e;
        e.push_back(MakeEvent(EventKind::Bloom, 0.0f, 3.0f, 0.8f, 0.6f));
        e.push_back(MakeEvent(EventKind::Scatter, 1.0f, 2.0f, 0.5f, 0.4f));
        e.push_back(MakeEvent(EventKind::Spot, 1.5f, 1.0f, 0.9f, 0.3f));
        return e;
    }();
    CurrentProject.totalDuration = 10.0f;
    CurrentProject.events = events;
    std::uint32_t seed = 12345;
    BuildEvents(CurrentProject, SoundLibrary.palettes, 0, -1.0f, -1.0f, true, true, nullptr, &seed);
    const std::vector<std::string> alone = LayerGainsOf(0);
    ASSERT_GE(alone.size(), 2u);

    CurrentProject = Project{};
    CurrentProject.totalDuration = 10.0f;
    CurrentProject.events = events;
    GainsMidway.clear();
    SetBuildPhaseProbe([](BuildPhase phase) {
        if (phase == BuildPhase::kEventLoop && GainsMidway.empty()) GainsMidway = LayerGainsOf(0);
    });
    const test::AtScopeEnd noProbe([] { SetBuildPhaseProbe(nullptr); });
    RunRenderJob(FullRequest());
    ASSERT_TRUE(Done());
    EXPECT_EQ(GainsMidway, alone);
}

// Another sound saved under the names of a locked Clip's and a Bed's files:
// whichever build re-syncs them, each event pins the file its layer plays,
// and the saved project's references give that file the size and hash of the
// copy the save collected; the reopened project agrees with itself.
TEST_F(RenderJobTest, AClipAndABedOfASwappedFilePinTheSoundTheyPlay) {
    struct Case {
        const char* name;
        RenderRequest request;
    };
    const std::vector<Case> cases = {
        {"a list of another event", ListRequest({0})},
        {"a full build", FullRequest()},
        {"another event alone", EventRequest(0)},
    };
    constexpr std::int32_t kClip = 1, kBed = 2;
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++round;
        const test::TempDir dir;
        const TwoFolders library = MakeTwoFolderLibrary(dir, {"Impact_Heavy"}, {"Whoosh"});
        ASSERT_FALSE(HasFailure());
        const std::string thunder = library.gone + "/Thunder.wav";
        const std::string rain = library.gone + "/Rain_Loop.wav";
        // Each round its own content: one content is one identity.
        const auto write = [&](const std::string& path, double hz, double seconds) {
            ASSERT_TRUE(test::WriteSoundFile(path, test::MakeSine(hz + round, seconds, 48000, 2, 0.05f), 2, 48000));
        };
        write(thunder, 80.0, 2.0);
        write(rain, 500.0, 2.0);
        Event spot = MakeEvent(EventKind::Spot, 0.0f, 1.0f, 0.2f);
        CopyText(spot.libFilter, "Other");
        Event clip = MakeEvent(EventKind::Clip, 30.0f, 1.5f);
        CopyText(clip.pinnedFile, thunder);
        clip.usePinnedFile = true;
        clip.locked = true;
        clip.pinnedFileId = ComputeFileId(thunder).id;
        Event bed = MakeEvent(EventKind::Bed, 40.0f, 5.0f);
        bed.pinnedFiles = {rain};
        bed.pinnedFileIds = {ComputeFileId(rain).id};
        bed.bedLayerLoop = {1};
        const std::set<std::string> oldIds = {clip.pinnedFileId, bed.pinnedFileIds[0]};
        CurrentProject = Project{};
        CurrentProject.totalDuration = 60.0f;
        CurrentProject.events = {spot, clip, bed};
        GlobalAppState.backgroundJob.done.store(false);
        RunRenderJob(FullRequest());
        ASSERT_TRUE(GlobalAppState.backgroundJob.done.load());

        write(thunder, 120.0, 1.0);
        write(rain, 700.0, 1.5);
        ForgetExistenceChecks();
        ClearDecodedSourceCache();
        GlobalAppState.backgroundJob.done.store(false);
        RunRenderJob(c.request);
        ASSERT_TRUE(GlobalAppState.backgroundJob.done.load());

        // The pin of each event and the id of its layer, from the project.
        const auto pinsAndLayers = [&](const Project& project) {
            std::vector<std::pair<std::string, std::string>> both;
            for (const std::int32_t e : {kClip, kBed}) {
                const Event& event = project.events.at(static_cast<std::size_t>(e));
                const std::string pin = e == kClip ? event.pinnedFileId : event.pinnedFileIds.at(0);
                const auto layer = std::ranges::find(project.results, e, &LayerResult::eventIdx);
                both.emplace_back(pin, layer != project.results.end() ? layer->fileId : "no layer");
            }
            return both;
        };
        const auto live = pinsAndLayers(CurrentProject);
        for (const auto& [pin, layerId] : live) {
            EXPECT_EQ(pin, layerId) << "the event pins what its layer plays";
            EXPECT_FALSE(oldIds.contains(pin)) << "the sound that was there";
        }

        const std::string saved = dir.file("P/P.kvproj");
        ASSERT_TRUE(SaveProject(saved));
        const JsonValue root = ParseJson(test::ReadBytes(saved));
        std::map<std::string, const JsonValue*> refs;
        for (const JsonValue& ref : root.Get("fileRefs").array()) refs[std::string(ref.Get("id").string())] = &ref;
        for (const std::string& old : oldIds) EXPECT_FALSE(refs.contains(old)) << "no reference to a sound not played";
        const std::pair<std::string, const char*> collected[] = {{live[0].first, "Thunder.wav"},
                                                                 {live[1].first, "Rain_Loop.wav"}};
        for (const auto& [id, name] : collected) {
            SCOPED_TRACE(name);
            const auto ref = refs.find(id);
            ASSERT_NE(ref, refs.end());
            const std::string copy = dir.file(std::string("P/Audio/") + name);
            std::uint64_t fingerprint = 0, size = 0;
            ASSERT_TRUE(ComputeFileFingerprint(copy, fingerprint, size));
            EXPECT_EQ(ref->second->Get("size").string(), std::to_string(size));
            EXPECT_EQ(ref->second->Get("hash").string(), FormatHexId(fingerprint));
            EXPECT_EQ(ref->second->Get("path").string(), std::string("Audio/") + name);
        }

        Project reopened;
        ASSERT_TRUE(ReadProjectFile(saved, reopened).ok);
        for (const auto& [pin, layerId] : pinsAndLayers(reopened)) EXPECT_EQ(pin, layerId) << "reopened";
    }
}

// A Clip's and a Bed's file overwritten with a copy of another sound the
// registry knows under its own path: the render plays it from that path. One
// re-sync and one render take the new sound up; after them the event, its
// layer and the voice agree, and the next re-sync changes nothing (a Bed
// that re-synced for ever held the window under "Updating audio..." and B
// never built).
TEST_F(RenderJobTest, AFileOverwrittenWithAnotherKnownSoundSettlesAfterOneRender) {
    struct Case {
        const char* name;
        EventKind kind;
    };
    for (const Case c : {Case{"bed", EventKind::Bed}, Case{"clip", EventKind::Clip}}) {
        SCOPED_TRACE(c.name);
        const test::TempDir dir;
        const std::string rain = dir.file("Rain_Light_Loop.wav");
        const std::string roof = dir.file("Rain_Heavy_Roof.wav");
        const double hz = c.kind == EventKind::Bed ? 300.0 : 350.0;  // each case its own sounds
        ASSERT_TRUE(test::WriteSoundFile(rain, test::MakeSine(hz, 2.0, 48000, 2, 0.05f), 2, 48000));
        ASSERT_TRUE(test::WriteSoundFile(roof, test::MakeSine(hz * 3, 1.5, 48000, 1, 0.1f), 1, 48000));
        const FileId rainId = ComputeFileId(rain).id;
        const FileId roofId = ComputeFileId(roof).id;  // a library scan met it
        Event event = MakeEvent(c.kind, 1.0f, 4.0f);
        if (c.kind == EventKind::Bed) {
            event.pinnedFiles = {rain};
            event.pinnedFileIds = {rainId};
            event.bedLayerLoop = {1};
        } else {
            CopyText(event.pinnedFile, rain);
            event.usePinnedFile = true;
            event.pinnedFileId = rainId;
        }
        CurrentProject = Project{};
        CurrentProject.totalDuration = 20.0f;
        CurrentProject.events = {event};
        // The frame's re-sync: true when the layer changed.
        const auto resync = [&] {
            if (c.kind == EventKind::Bed) return SyncBedEventLayers(CurrentProject, 0, true);
            const std::int32_t before = CurrentProject.results.empty() ? -1 : CurrentProject.results[0].id;
            EXPECT_TRUE(BuildClipEvent(CurrentProject, 0, true));
            return CurrentProject.results.at(0).id != before;
        };
        ASSERT_TRUE(resync());
        RebuildCache(false);
        ASSERT_FALSE(resync()) << "built and rendered, nothing to do";

        std::filesystem::copy_file(roof, rain, std::filesystem::copy_options::overwrite_existing);
        ForgetExistenceChecks();
        ClearDecodedSourceCache();
        int renders = 0;
        while (renders < 4 && resync()) {
            RebuildCache(false);
            ++renders;
        }
        EXPECT_EQ(renders, 1) << "one render of the new sound, then nothing to do";

        const Event& now = CurrentProject.events[0];
        const LayerResult& layer = CurrentProject.results.at(0);
        const std::string pin = c.kind == EventKind::Bed ? now.pinnedFileIds.at(0) : now.pinnedFileId;
        EXPECT_EQ(pin, roofId);
        EXPECT_EQ(layer.fileId, roofId);
        EXPECT_FALSE(layer.isSketch);
        const auto voice = std::ranges::find(LivePlaybackEngine.voices, layer.id, &Voice::resultId);
        ASSERT_NE(voice, LivePlaybackEngine.voices.end());
        EXPECT_FALSE(voice->silentStandIn);
        EXPECT_FALSE(voice->stereo) << "the mono sound it plays now";
    }
}

TEST(MissingFoldersStatus, NamesTwoFoldersThenCountsTheEventsLeft) {
    struct Case {
        const char* name;
        std::vector<MissingFolder> folders;
        std::string status;
    };
    const std::string dot = " \xc2\xb7 ";
    const std::vector<Case> cases = {
        {"none", {}, ""},
        {"a folder whose files were drawn around", {{"A", "/a", {}}}, "Library folder missing: A (/a)"},
        {"one event left", {{"A", "/a", {4}}}, "Library folder missing: A (/a)" + dot + "used by 1 event, left as it was"},
        {"an event counted once over two folders",
         {{"A", "/a", {1}}, {"B", "/b", {1, 2}}, {"C", "/c", {}}},
         "Library folders missing: A (/a), B (/b) and 1 more" + dot + "used by 2 events, left as they were"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MissingFoldersStatus(c.folders), c.status);
    }
}

// One footstep among other sounds: the Scatter places it once (a sound is
// never repeated in an event) and leaves its other grains empty, the Spot
// pads with sounds that hold none of its words. Both say so, in the status
// and on the event the inspector shows.
TEST_F(RenderJobTest, AnEventPaddedBeyondItsWordsSaysHowFar) {
    const test::TempDir dir;
    const std::string folder = dir.path().string();
    std::vector<LibraryFile> files = {MakeFile("footsteps_gravel", 2.0f, folder)};
    for (const char* name : {"car_engine", "door_slam", "rain", "wind", "glass", "crowd", "bell"})
        files.push_back(MakeFile(name, 2.0f, folder));
    SoundLibrary.palettes = {MakePalette("All", files), MakePalette("Bells", {MakeFile("bell_small", 2.0f, folder)})};
    for (const Palette& palette : SoundLibrary.palettes)
        for (const LibraryFile& file : palette.files)
            ASSERT_TRUE(test::WriteSoundFile(file.path, test::MakeSine(440.0, 0.5, 48000), 1, 48000));

    Event scatter = MakeEvent(EventKind::Scatter, 0.0f, 6.0f, 1.0f);
    CopyText(scatter.keywords, "+footsteps");
    Event spot = MakeEvent(EventKind::Spot, 10.0f, 1.0f, 0.9f);
    spot.spread = 1.0f;
    CopyText(spot.keywords, "footsteps -rain");
    Event plain = MakeEvent(EventKind::Spot, 14.0f, 1.0f, 0.9f);
    Event matched = MakeEvent(EventKind::Spot, 18.0f, 1.0f, 0.2f);
    CopyText(matched.keywords, "bell");
    CopyText(matched.libFilter, "Bells");
    CurrentProject.events = {scatter, spot, plain, matched};
    RunRenderJob(FullRequest());
    ASSERT_TRUE(Done());

    const auto count = [](std::int32_t event, bool withFile) {
        return std::ranges::count_if(CurrentProject.results, [&](const LayerResult& layer) {
            return layer.eventIdx == event && layer.filepath.empty() != withFile;
        });
    };
    ASSERT_EQ(count(0, true), 1);
    ASSERT_EQ(count(0, false), 95);
    ASSERT_EQ(count(1, true), 4);
    const std::vector<std::string> texts = {"1 of 96 grains matched; 95 left empty", "1 of 4 layers matched", "", ""};
    for (std::size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(CurrentProject.events[i].wordMatches, texts[i]) << i;
    // Without words, or with every layer holding them, nothing is said.
    EXPECT_EQ(GlobalAppState.backgroundJob.doneStatus,
              "Scatter 'footsteps': 1 of 96 grains matched; 95 left empty \xc2\xb7 "
              "Spot 'footsteps': 1 of 4 layers matched");
}

TEST(PaddedEventsStatus, NamesTwoEventsOnceEachThenCountsTheRest) {
    std::vector<Event> events(4, MakeEvent(EventKind::Bloom, 0.0f, 1.0f));
    for (std::size_t i = 0; i < events.size(); ++i) {
        CopyText(events[i].keywords, ("+wind x -rain gust" + std::to_string(i)).c_str());
        events[i].wordMatches = WordMatchText(events[i].shape, 0, 1, 1);
    }
    struct Case {
        const char* name;
        std::vector<std::int32_t> built;
        std::string status;
    };
    const std::string first = "Bloom 'wind gust0': 0 of 1 layer matched; 1 left empty";
    const std::string second = "Bloom 'wind gust2': 0 of 1 layer matched; 1 left empty";
    const std::vector<Case> cases = {
        {"none built", {}, ""},
        {"one built twice", {0, 0}, first},
        {"outside the list", {-1, 9}, ""},
        {"four", {0, 2, 1, 3}, first + " \xc2\xb7 " + second + " and 2 more"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PaddedEventsStatus(events, c.built), c.status);
    }
    EXPECT_EQ(WordMatchText(KindValue(EventKind::Scatter), 3, 3, 0), "3 of 3 grains matched");
}

TEST_F(RenderJobTest, AllLockedBuildsNothingButStillFinishes) {
    CurrentProject.events = {PinnedEvent(0.0f, 1.0f, "/lib/a.wav", true), PinnedEvent(2.0f, 1.0f, "/lib/b.wav", true)};
    CurrentProject.results = {OldLayer(0), OldLayer(1)};
    GlobalAppState.playhead = 1.5f;
    LivePlaybackEngine.sampleRate = 48000;
    RunRenderJob(FullRequest());
    EXPECT_TRUE(Done());
    EXPECT_EQ(GlobalAppState.backgroundJob.jobEventTotal.load(), 0);
    EXPECT_EQ(Names(0), std::vector<std::string>{"old"});
    EXPECT_EQ(Names(1), std::vector<std::string>{"old"});
    EXPECT_EQ(LivePlaybackEngine.position.load(), 72000);
}

TEST_F(RenderJobTest, ListRenderUnlocksListedEventsOnly) {
    CurrentProject.events = {PinnedEvent(0.0f, 1.0f, "/lib/a.wav", true), PinnedEvent(2.0f, 1.0f, "/lib/b.wav", true),
                             PinnedEvent(4.0f, 1.0f, "/lib/c.wav")};
    CurrentProject.results = {OldLayer(0), OldLayer(1), OldLayer(2)};
    RunRenderJob(ListRequest({1, 9, -1}));
    EXPECT_TRUE(Done());
    EXPECT_FALSE(CurrentProject.events[1].locked);
    EXPECT_TRUE(CurrentProject.events[0].locked);
    EXPECT_EQ(Names(0), std::vector<std::string>{"old"});
    EXPECT_EQ(Names(1), std::vector<std::string>{"b"});
    EXPECT_EQ(Names(2), std::vector<std::string>{"old"});
    EXPECT_EQ(GlobalAppState.backgroundJob.jobEventsDone.load(), 1);  // the bad indices are skipped
}

// A list render lets the mix hear each event soon after it is built, in a
// few publications a second: one per event built a snapshot of the whole
// list each time, and a large project's list render grew with its square.
// The voices the mix ends with are the whole list all the same.
TEST_F(RenderJobTest, AListRenderPublishesTheVoicesAFewTimesASecondNotOncePerEvent) {
    constexpr int kEvents = 80;
    const char* files[] = {"/lib/a.wav", "/lib/b.wav", "/lib/c.wav"};
    for (int i = 0; i < kEvents; ++i)
        CurrentProject.events.push_back(PinnedEvent(2.0f * static_cast<float>(i), 1.0f, files[i % 3]));
    RunRenderJob(FullRequest());
    ASSERT_TRUE(Done());
    std::vector<std::int32_t> every(kEvents);
    std::iota(every.begin(), every.end(), 0);
    BackgroundJob& job = GlobalAppState.backgroundJob;
    job.done.store(false);
    job.jobEventsDone.store(0);
    job.builtEvents.clear();
    const std::uint64_t before = LivePlaybackEngine.voiceMutex.Publications();
    const auto start = std::chrono::steady_clock::now();
    RunRenderJob(ListRequest(every));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_TRUE(Done());
    EXPECT_EQ(job.jobEventsDone.load(), kEvents);
    // Two passes over the events, each published four times a second and
    // as it ends, and the settling steps after them.
    const auto most = static_cast<std::uint64_t>(2.0 * (seconds / 0.25 + 2.0)) + 8;
    EXPECT_LE(LivePlaybackEngine.voiceMutex.Publications() - before, most) << "in " << seconds << " s";
    ASSERT_EQ(LivePlaybackEngine.voices.size(), static_cast<std::size_t>(kEvents));
    const VoiceSnapshot* heard = LivePlaybackEngine.mixVoices.load();
    ASSERT_NE(heard, nullptr);
    EXPECT_EQ(heard->voiceCount, LivePlaybackEngine.voices.size());
    std::set<std::int32_t> voicedEvents;
    for (const Voice& voice : LivePlaybackEngine.voices) voicedEvents.insert(voice.eventIndex);
    EXPECT_EQ(voicedEvents.size(), static_cast<std::size_t>(kEvents));
}

// A list render's events are heard as they are built, a few times a second,
// not all at once when the list ends: each event here takes a third of a
// second, and the mix must have been handed the voices between them.
// Written by the job thread's probe; read by the test once the job ended.
std::vector<std::uint64_t> PublicationsAtEvents;

TEST_F(RenderJobTest, AListRenderIsHeardWhileItBuilds) {
    constexpr int kEvents = 6;
    const char* files[] = {"/lib/a.wav", "/lib/b.wav", "/lib/c.wav"};
    for (int i = 0; i < kEvents; ++i)
        CurrentProject.events.push_back(PinnedEvent(2.0f * static_cast<float>(i), 1.0f, files[i % 3]));
    RunRenderJob(FullRequest());
    ASSERT_TRUE(Done());
    std::vector<std::int32_t> every(kEvents);
    std::iota(every.begin(), every.end(), 0);
    BackgroundJob& job = GlobalAppState.backgroundJob;
    job.done.store(false);
    job.builtEvents.clear();
    PublicationsAtEvents.clear();
    SetBuildPhaseProbe([](BuildPhase phase) {
        if (phase != BuildPhase::kEventLoop) return;
        PublicationsAtEvents.push_back(LivePlaybackEngine.voiceMutex.Publications());
        std::this_thread::sleep_for(std::chrono::milliseconds(330));
    });
    const test::AtScopeEnd noProbe([] { SetBuildPhaseProbe(nullptr); });
    RunRenderJob(ListRequest(every));
    ASSERT_TRUE(Done());
    ASSERT_EQ(PublicationsAtEvents.size(), static_cast<std::size_t>(kEvents - 1));
    // Between the second event's start and the last's, over a second of
    // building: the mix heard what was built by then.
    EXPECT_GE(PublicationsAtEvents.back() - PublicationsAtEvents.front(), 2u);
}

TEST_F(RenderJobTest, EmptyListAndOneEventRequests) {
    CurrentProject.events = {PinnedEvent(0.0f, 1.0f, "/lib/a.wav", true), PinnedEvent(2.0f, 1.0f, "/lib/b.wav"),
                             PinnedEvent(30.0f, 1.0f, "/lib/c.wav")};
    CurrentProject.results = {OldLayer(0), OldLayer(1), OldLayer(2)};
    // An empty list builds every unlocked event in the range.
    RunRenderJob(ListRequest({}, 0.0f, 10.0f));
    EXPECT_TRUE(Done());
    EXPECT_EQ(Names(0), std::vector<std::string>{"old"});
    EXPECT_EQ(Names(1), std::vector<std::string>{"b"});
    EXPECT_EQ(Names(2), std::vector<std::string>{"old"});

    GlobalAppState.backgroundJob.done.store(false);
    RunRenderJob(EventRequest(0));
    EXPECT_TRUE(Done());
    EXPECT_EQ(Names(0), std::vector<std::string>{"a"});  // one event is rebuilt even when locked
    EXPECT_EQ(Names(2), std::vector<std::string>{"old"});
}

TEST_F(RenderJobTest, CancelStopsBetweenEventsAndTheJobStillEnds) {
    // Once the first event is built the job is cancelled, as the user's
    // Cancel would while it runs.
    SetBuildPhaseProbe([](BuildPhase phase) {
        if (phase == BuildPhase::kEventLoop) GlobalAppState.backgroundJob.cancel.store(true);
    });
    const test::AtScopeEnd noProbe([] { SetBuildPhaseProbe(nullptr); });
    CurrentProject.events = {PinnedEvent(0.0f, 1.0f, "/lib/a.wav"), PinnedEvent(2.0f, 1.0f, "/lib/b.wav"),
                             PinnedEvent(4.0f, 1.0f, "/lib/c.wav")};
    CurrentProject.results = {OldLayer(0), OldLayer(1), OldLayer(2)};
    RunRenderJob(FullRequest());
    BackgroundJob& job = GlobalAppState.backgroundJob;
    EXPECT_TRUE(Done());
    EXPECT_EQ(Names(0), std::vector<std::string>{"a"});
    // The events it did not reach keep the layers they had.
    EXPECT_EQ(Names(1), std::vector<std::string>{"old"});
    EXPECT_EQ(Names(2), std::vector<std::string>{"old"});
    EXPECT_EQ(job.jobEventsDone.load(), 1);
    // Kept, so that the cache rebuild does not render everything again.
    EXPECT_TRUE(job.cancel.load());
    EXPECT_EQ(job.builtEvents, std::vector<std::int32_t>{0}) << "only the built event is locked afterwards";
    EXPECT_EQ(job.doneStatus, "Build stopped at event 1 of 3: 1 rebuilt, the rest as before");

    // A list render keeps the event it built and voiced before the stop,
    // and leaves the others as they were.
    job.done.store(false);
    job.cancel.store(false);
    job.builtEvents.clear();
    job.doneStatus.clear();
    CurrentProject.results = {OldLayer(0), OldLayer(2)};
    CurrentProject.events[0].locked = true;
    RunRenderJob(ListRequest({2, 0, 1}));
    EXPECT_TRUE(Done());
    EXPECT_EQ(job.builtEvents, std::vector<std::int32_t>{2});
    EXPECT_EQ(job.doneStatus, "Build stopped at event 1 of 3: 1 rebuilt, the rest as before");
    EXPECT_EQ(Names(2), std::vector<std::string>{"c"});
    EXPECT_EQ(Names(0), std::vector<std::string>{"old"});
    EXPECT_TRUE(Names(1).empty());
    EXPECT_TRUE(CurrentProject.events[0].locked) << "an event it never reached keeps its lock";
}

// Escape during any phase of a build ends it with nothing more rendered: once
// the event loop stopped, the cache rebuild cleared the stop and rendered
// every layer again (seconds on a large project, Escape ignored), and the
// first render of the kept layers and a list render's voices never looked.
// Each case stops the job in its phase, then asks that the job ends, that at
// most the layer under way was rendered after the stop, that every layer
// still has a voice to be heard, and that each event the stop did not reach
// has the layers and voices it had before (a stopped full build left them
// with none, also those of the work area when stopped in its first phase;
// a list render threw away the events it had built).
std::atomic<std::int64_t> RendersAtStop{0};

// An event's layers and their voices as the mix has them.
struct HeardLayer {
    std::int32_t id = 0;
    std::string path;
    float start = 0.0f;
    std::int32_t frames = -1;  // of its voice; -1 without one
    bool operator==(const HeardLayer&) const = default;
};

std::vector<HeardLayer> HeardLayersOf(std::int32_t event) {
    std::vector<HeardLayer> heard;
    for (const LayerResult& layer : CurrentProject.results) {
        if (layer.eventIdx != event) continue;
        HeardLayer h{layer.id, layer.filepath, layer.startTime, -1};
        for (const Voice& voice : LivePlaybackEngine.voices)
            if (voice.resultId == layer.id) h.frames = voice.frameCount;
        heard.push_back(h);
    }
    return heard;
}

TEST_F(RenderJobTest, EscapeEndsEveryPhaseOfABuildWithoutRenderingOn) {
    const test::TempDir dir;
    constexpr int kKept = 40;   // events outside the work area: their layers are kept
    constexpr int kBuilt = 60;  // events in it
    constexpr float kRangeStart = 1000.0f;
    std::vector<Event> events;
    for (int i = 0; i < kKept + kBuilt; ++i) {
        const std::string path = dir.file("s" + std::to_string(i) + ".wav");
        ASSERT_TRUE(test::WriteSoundFile(path, test::MakeSine(220.0 + i, 2.0, 48000), 1, 48000));
        const float time = i < kKept ? 3.0f * static_cast<float>(i) : kRangeStart + 3.0f * static_cast<float>(i);
        events.push_back(PinnedEvent(time, 2.0f, path.c_str()));
    }
    GlobalAppState.projectSampleRate = 48000;
    CurrentProject.events = events;
    RunRenderJob(FullRequest());
    ASSERT_TRUE(Done());
    ASSERT_EQ(CurrentProject.results.size(), static_cast<std::size_t>(kKept + kBuilt));
    const Project built = CurrentProject;
    std::vector<std::int32_t> inRange;
    for (int i = kKept; i < kKept + kBuilt; ++i) inRange.push_back(i);

    enum class Stop {
        Before,      // Escape in the frame the job started in
        FirstBuild,  // Escape once the first event is built (the job's own thread asks)
        Renders,     // Escape once `at` layers were rendered
    };
    struct Case {
        const char* name;
        RenderRequest request;
        Stop stop;
        std::int64_t at;
        std::size_t builtAtLeast;  // events the stopped job keeps
        std::size_t builtAtMost;
    };
    const RenderRequest workArea = FullRequest(kRenderBuild, kRangeStart, 1.0e6f);
    const Case cases[] = {
        {"the kept layers' render", workArea, Stop::Before, 0, 0, 0},
        {"the kept layers' render, part way", workArea, Stop::Renders, kKept / 2, 0, 0},
        {"the event loop", workArea, Stop::FirstBuild, 0, 1, 1},
        {"the event loop of a build of everything", FullRequest(), Stop::FirstBuild, 0, 1, 1},
        // The whole rebuild of every layer is the room the test has to stop it in.
        {"the cache rebuild", workArea, Stop::Renders, kKept + kBuilt + 1, kBuilt, kBuilt},
        // Each listed event is voiced as it is built.
        {"a list render's events", ListRequest(inRange), Stop::FirstBuild, 0, 1, 1},
        {"a list render's events, part way", ListRequest(inRange), Stop::Renders, kBuilt / 3, 1, kBuilt - 1},
        {"a list render's voices after the passes", ListRequest(inRange), Stop::Renders, kBuilt + 1, kBuilt, kBuilt},
    };
    BackgroundJob& job = GlobalAppState.backgroundJob;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        job.cancel.store(false);
        CurrentProject = built;
        RebuildCache(false);  // every layer heard, as after the first build
        std::vector<std::vector<HeardLayer>> before;
        for (int i = 0; i < kKept + kBuilt; ++i) before.push_back(HeardLayersOf(i));
        job.done.store(false);
        job.builtEvents.clear();
        job.doneStatus.clear();
        GlobalAppState.audioUpdateRequested.store(false);
        if (c.stop == Stop::FirstBuild) {
            SetBuildPhaseProbe([](BuildPhase phase) {
                if (phase != BuildPhase::kEventLoop || GlobalAppState.backgroundJob.cancel.load()) return;
                GlobalAppState.backgroundJob.cancel.store(true);
                RendersAtStop.store(LayerRenderCount());
            });
        }
        if (c.stop == Stop::Before) {
            job.cancel.store(true);
            RendersAtStop.store(LayerRenderCount());
        }

        const std::int64_t start = LayerRenderCount();
        std::thread worker([&c] { RunRenderJob(c.request); });
        const test::AtScopeEnd joinWorker([&] {
            job.cancel.store(true);
            worker.join();
            SetBuildPhaseProbe(nullptr);
        });
        if (c.stop == Stop::Renders) {
            while (LayerRenderCount() - start < c.at && !Done()) std::this_thread::yield();
            ASSERT_FALSE(Done()) << "the job ended before the phase was reached";
            job.cancel.store(true);
            RendersAtStop.store(LayerRenderCount());
        }
        // Bounded, generous for a loaded machine: how long it takes is the
        // benchmark's to tell.
        for (int i = 0; i < 60000 && !Done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(Done()) << "the stopped job never ended";
        EXPECT_LE(LayerRenderCount() - RendersAtStop.load(), 1) << "rendered on after the stop";
        EXPECT_GE(job.builtEvents.size(), c.builtAtLeast);
        EXPECT_LE(job.builtEvents.size(), c.builtAtMost);
        const auto rebuilt = static_cast<int>(job.builtEvents.size());
        const int total = c.request.mode == kRenderEventList || c.request.rangeStart >= 0.0f ? kBuilt : kKept + kBuilt;
        EXPECT_EQ(job.doneStatus, BuildStoppedStatus(rebuilt, total));
        EXPECT_TRUE(CheckRenderCacheIntegrity()) << "a layer was left without its voice";
        EXPECT_FALSE(GlobalAppState.audioUpdateRequested.load()) << "nor is a full render asked for instead";
        EXPECT_TRUE(LivePlaybackEngine.ready.load());
        for (int i = 0; i < kKept + kBuilt; ++i) {
            if (std::find(job.builtEvents.begin(), job.builtEvents.end(), i) != job.builtEvents.end()) continue;
            EXPECT_EQ(HeardLayersOf(i), before[static_cast<std::size_t>(i)]) << "event " << i << " not reached";
        }
        if (rebuilt == 0) {
            EXPECT_EQ(CurrentProject.results.size(), built.results.size());
            for (std::size_t k = 0; k < std::min(CurrentProject.results.size(), built.results.size()); ++k)
                EXPECT_EQ(CurrentProject.results[k].id, built.results[k].id) << "layer " << k << " moved";
        }
    }
}

// A stop at the first moment of each phase of a build ends the job and
// leaves every event it did not build as it was, its record and its layers
// as a save writes them. The first call of a build re-syncs every Clip and
// Bed of the project before the first event counts: a stop there went on
// re-syncing them all and built the event, where a large project's Clips
// cost seconds.
BuildPhase StopPhase = BuildPhase::kStart;
// The engine's count of voice levellings when the stop was made.
std::int64_t LevellingsAtStop = 0;

void StopHere() {
    GlobalAppState.backgroundJob.cancel.store(true);
    LevellingsAtStop = static_cast<std::int64_t>(LivePlaybackEngine.revision);
}

TEST_F(RenderJobTest, AStopAtEachPhasesFirstMomentChangesNothingItDidNotReach) {
    const test::TempDir dir;
    std::vector<Event> events;
    for (int i = 0; i < 8; ++i) {
        const std::string path = dir.file("s" + std::to_string(i) + ".wav");
        ASSERT_TRUE(test::WriteSoundFile(path, test::MakeSine(220.0 + 20.0 * i, 1.0, 48000), 1, 48000));
        // A Clip and a Bed among the drawn events, each twice.
        const float time = 4.0f * static_cast<float>(i);
        if (i % 4 == 1) {
            Event clip = MakeEvent(EventKind::Clip, time, 1.0f);
            CopyText(clip.pinnedFile, path.c_str());
            clip.usePinnedFile = true;
            events.push_back(clip);
        } else if (i % 4 == 2) {
            Event bed = MakeEvent(EventKind::Bed, time, 2.0f);
            bed.pinnedFiles = {path};
            bed.bedLayerLoop = {1};
            events.push_back(bed);
        } else {
            // The locked one's layers are the kept layers' phase.
            events.push_back(PinnedEvent(time, 1.0f, path.c_str(), i == 7));
        }
    }
    GlobalAppState.projectSampleRate = 48000;
    CurrentProject.events = events;
    CurrentProject.totalDuration = 60.0f;
    RunRenderJob(FullRequest());
    ASSERT_TRUE(Done());
    const Project built = CurrentProject;
    const auto eventCount = static_cast<std::int32_t>(events.size());
    std::vector<std::int32_t> all(static_cast<std::size_t>(eventCount));
    std::iota(all.begin(), all.end(), 0);
    const std::size_t unlocked = events.size() - 1;

    const auto savedEvent = [](std::int32_t i) {
        JsonWriter writer;
        WriteEventJson(writer, CurrentProject.events[static_cast<std::size_t>(i)], {});
        return writer.stream.text;
    };
    const auto savedLayers = [](std::int32_t i) {
        std::vector<std::string> layers;
        for (const LayerResult& layer : CurrentProject.results)
            if (layer.eventIdx == i) layers.push_back(LayerSavedText(layer));
        return layers;
    };
    // A stop made once the first call has begun: as its seed is taken.
    constexpr auto kInFirstCall = static_cast<BuildPhase>(255);
    struct Case {
        const char* name;
        RenderRequest request;
        BuildPhase phase;
        std::size_t rebuilt;  // events the stopped job keeps as built
    };
    const Case cases[] = {
        {"the start", FullRequest(), BuildPhase::kStart, 0},
        {"the Clips' overviews", FullRequest(), BuildPhase::kOverviews, 0},
        {"the kept layers' voices", FullRequest(), BuildPhase::kKeptLayers, 0},
        {"the re-sync of every Clip and Bed", FullRequest(), BuildPhase::kResync, 0},
        {"the re-sync, once begun", FullRequest(), kInFirstCall, 0},
        {"the first event's voices", FullRequest(), BuildPhase::kEventVoices, 0},
        {"the event loop", FullRequest(), BuildPhase::kEventLoop, 1},
        {"the passes", FullRequest(), BuildPhase::kPasses, unlocked},
        {"the cache rebuild", FullRequest(), BuildPhase::kCacheRebuild, unlocked},
        {"a list render's re-sync", ListRequest(all), BuildPhase::kResync, 0},
        {"a list render's re-sync, once begun", ListRequest(all), kInFirstCall, 0},
        {"a list render's events", ListRequest(all), BuildPhase::kEventLoop, 1},
        {"a list render's passes", ListRequest(all), BuildPhase::kPasses, events.size()},
        {"a list render's voices", ListRequest(all), BuildPhase::kListVoices, events.size()},
    };
    // How often the settling of kept voices levels them.
    const std::int32_t levelledBefore = LivePlaybackEngine.revision;
    SyncVoicesToResults();
    SyncVoiceTimes();
    NormalizeVoiceGains(LivePlaybackEngine, true);
    const std::int64_t settling = LivePlaybackEngine.revision - levelledBefore;
    ASSERT_GE(settling, 1);
    BackgroundJob& job = GlobalAppState.backgroundJob;
    const test::AtScopeEnd noProbe([] { SetBuildPhaseProbe(nullptr); });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        job.cancel.store(false);  // the last case's stop would cut the rebuild short
        CurrentProject = built;
        RebuildCache(false);
        ASSERT_TRUE(CheckRenderCacheIntegrity());
        std::vector<std::string> eventsBefore;
        std::vector<std::vector<std::string>> layersBefore;
        for (std::int32_t i = 0; i < eventCount; ++i) {
            eventsBefore.push_back(savedEvent(i));
            layersBefore.push_back(savedLayers(i));
        }
        job.cancel.store(false);
        job.done.store(false);
        job.builtEvents.clear();
        job.doneStatus.clear();
        StopPhase = c.phase;
        SetBuildPhaseProbe([](BuildPhase phase) {
            if (phase == StopPhase && !GlobalAppState.backgroundJob.cancel.load()) StopHere();
        });
        SetBuildSeedSource([] {
            if (StopPhase == kInFirstCall) StopHere();
            return std::uint32_t{12345};
        });
        RunRenderJob(c.request);
        SetBuildPhaseProbe(nullptr);
        SetBuildSeedSource([] { return std::uint32_t{12345}; });
        ASSERT_TRUE(Done());
        EXPECT_EQ(job.builtEvents.size(), c.rebuilt);
        // The voices a stop keeps are levelled as one settling levels them,
        // not once more as the cut list before they are put together; a
        // stop that built nothing puts the voices back as they were.
        EXPECT_EQ(static_cast<std::int64_t>(LivePlaybackEngine.revision) - LevellingsAtStop,
                  c.rebuilt > 0 ? settling : 0);
        // Each Clip re-synced counts a revision: none may follow the stop.
        // (Stopped among the first call's voices, the call re-synced them
        // all before the stop.)
        if (c.rebuilt == 0 && c.phase != BuildPhase::kEventVoices)
            EXPECT_EQ(CurrentProject.revision, built.revision) << "re-synced on after the stop";
        EXPECT_TRUE(CheckRenderCacheIntegrity()) << "a layer was left without its voice";
        for (std::int32_t i = 0; i < eventCount; ++i) {
            if (std::ranges::find(job.builtEvents, i) != job.builtEvents.end()) continue;
            EXPECT_EQ(savedEvent(i), eventsBefore[static_cast<std::size_t>(i)]) << "event " << i << " not reached";
            EXPECT_EQ(savedLayers(i), layersBefore[static_cast<std::size_t>(i)]) << "event " << i << " not reached";
        }
    }
}

// The events a job reports as built, the ones the frame then locks: those
// it built and no other.
TEST_F(RenderJobTest, EachJobReportsTheEventsItBuilt) {
    struct Case {
        const char* name;
        RenderRequest request;
        std::vector<std::int32_t> built;
    };
    const Case cases[] = {
        {"a build of the work area: not the locked one, nor those outside", FullRequest(kRenderBuild, 10.0f, 20.0f),
         {0, 3}},
        {"a list: its valid indices", ListRequest({3, 9, -1}), {3}},
        {"one event, even a locked one", EventRequest(2), {2}},
        {"an empty list: the unlocked events of the range", ListRequest({}, 0.0f, 10.0f), {0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CurrentProject.events = {PinnedEvent(8.0f, 4.0f, "/lib/a.wav"), PinnedEvent(5.0f, 1.0f, "/lib/b.wav"),
                                 PinnedEvent(12.0f, 1.0f, "/lib/c.wav", true), PinnedEvent(15.0f, 1.0f, "/lib/c.wav"),
                                 PinnedEvent(20.0f, 1.0f, "/lib/a.wav")};
        CurrentProject.results.clear();
        BackgroundJob& job = GlobalAppState.backgroundJob;
        job.done.store(false);
        job.builtEvents.clear();
        RunRenderJob(c.request);
        EXPECT_TRUE(Done());
        EXPECT_EQ(job.builtEvents, c.built);
        EXPECT_TRUE(job.doneStatus.empty()) << "a job that ran to its end says nothing of stopping";
    }
}

// Escape in the frame that started a job, before its thread ran: every kind
// of request ends with nothing built and every layer where it was. The one
// event's and the empty list's paths look at no stop of their own: without
// the look at the job's start they rebuilt their events anyway.
TEST_F(RenderJobTest, AJobStoppedBeforeItBeganChangesNothing) {
    struct Case {
        const char* name;
        RenderRequest request;
        std::int32_t total;  // the events the stopped job names
    };
    const Case cases[] = {
        {"a build", FullRequest(), 3},
        {"a list", ListRequest({0, 2}), 2},
        {"one event", EventRequest(1), 1},
        {"an empty list", ListRequest({}), 3},
    };
    BackgroundJob& job = GlobalAppState.backgroundJob;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CurrentProject.events = {PinnedEvent(0.0f, 1.0f, "/lib/a.wav"), PinnedEvent(2.0f, 1.0f, "/lib/b.wav"),
                                 PinnedEvent(4.0f, 1.0f, "/lib/c.wav")};
        CurrentProject.results = {OldLayer(0), OldLayer(1), OldLayer(2)};
        std::vector<std::int32_t> ids;
        for (const LayerResult& layer : CurrentProject.results) ids.push_back(layer.id);
        job.done.store(false);
        job.builtEvents.clear();
        job.doneStatus.clear();
        job.cancel.store(true);
        RunRenderJob(c.request);
        EXPECT_TRUE(Done());
        EXPECT_TRUE(job.builtEvents.empty());
        EXPECT_EQ(job.doneStatus, BuildStoppedStatus(0, c.total));
        std::vector<std::int32_t> after;
        for (const LayerResult& layer : CurrentProject.results) after.push_back(layer.id);
        EXPECT_EQ(after, ids) << "a layer was rebuilt";
        job.cancel.store(false);
    }
}

// A job relocates playback after it changes the voices, while the UI's
// transport keeps moving the playhead and locating the engine every frame
// (playback goes on during a build). ThreadSanitizer reports any field the
// two touch without a lock or an atomic. The transport's clock runs on from
// job to job, so whichever located the engine last, the engine ends between
// the playhead the job started at and the transport's last frame; a job that
// ends before the transport's first frame is the only one to locate it.
TEST_F(RenderJobTest, APlayingTransportMovesThePlayheadWhileJobsRender) {
    CurrentProject.events = {PinnedEvent(0.0f, 1.0f, "/lib/a.wav"), PinnedEvent(2.0f, 1.0f, "/lib/b.wav")};
    GlobalAppState.projectSampleRate = 48000;
    LivePlaybackEngine.sampleRate = 48000;
    // A locate lands on the frame at or before its time.
    constexpr double kFrame = 1.0 / 48000.0;
    const std::vector<RenderRequest> requests = {FullRequest(), ListRequest({1}), EventRequest(0)};
    float t = 0.0f;
    for (std::size_t i = 0; i < requests.size(); ++i) {
        SCOPED_TRACE(i);
        GlobalAppState.backgroundJob.done.store(false);
        // The playhead moves on while the transport is away; the engine
        // stays where it was, well before it.
        t += 1.0f;
        GlobalAppState.playhead = t;
        const double started = t;
        std::thread job([&request = requests[i]] { RunRenderJob(request); });
        while (!Done()) {
            t += 0.001f;
            LocatePlayback(LivePlaybackEngine, static_cast<double>(t));
            GlobalAppState.playhead = t;
            std::this_thread::yield();
        }
        job.join();
        const double at = GetPlaybackTime(LivePlaybackEngine);
        EXPECT_GE(at, started - kFrame) << "the job located playback before the playhead it started with";
        EXPECT_LE(at, static_cast<double>(t) + kFrame) << "playback is past the transport's last frame";
    }
}

// The events tab, the list and the timeline draw every event's lock each
// frame while a job runs, and a list render clears each listed event's lock
// as it reaches it, on the job's thread; a stop puts back the lock of every
// event it did not reach. Whether it runs to its end or is stopped part way,
// each event the render built is unlocked and each one it did not reach keeps
// its lock. CI runs this under ThreadSanitizer, which reports a lock the two
// threads share without an atomic.
TEST_F(RenderJobTest, AListRenderClearsLocksWhileTheEventsTabDrawsThem) {
    constexpr int kEvents = 40;
    struct Case {
        const char* name;
        int stopAfter;  // events built before Escape; -1 none
    };
    const Case cases[] = {{"to its end", -1}, {"stopped part way", 10}};
    BackgroundJob& job = GlobalAppState.backgroundJob;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CurrentProject.events.clear();
        std::vector<std::int32_t> listed;
        for (int i = 0; i < kEvents; ++i) {
            CurrentProject.events.push_back(PinnedEvent(2.0f * static_cast<float>(i), 1.0f, "/lib/a.wav", true));
            listed.push_back(i);
        }
        CurrentProject.results.clear();
        job.done.store(false);
        job.cancel.store(false);
        job.builtEvents.clear();
        job.doneStatus.clear();
        job.jobEventsDone.store(0);
        std::thread worker([request = ListRequest(listed)] { RunRenderJob(request); });
        const test::AtScopeEnd joinWorker([&] {
            job.cancel.store(true);
            worker.join();
        });
        std::int64_t drawnLocked = 0;
        const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (!Done() && std::chrono::steady_clock::now() < end) {
            // A frame: every lock drawn, then the storage lock taken, under
            // which the events tab reads the words a build writes.
            for (const Event& event : CurrentProject.events) drawnLocked += event.locked ? 1 : 0;
            { const auto lock = JobReadLock(true); }
            if (c.stopAfter >= 0 && job.jobEventsDone.load() >= c.stopAfter) job.cancel.store(true);
        }
        ASSERT_TRUE(Done()) << "the list render never ended";
        EXPECT_GT(drawnLocked, 0);
        const std::set<std::int32_t> built(job.builtEvents.begin(), job.builtEvents.end());
        if (c.stopAfter < 0) EXPECT_EQ(built.size(), static_cast<std::size_t>(kEvents));
        if (c.stopAfter >= 0) EXPECT_LT(built.size(), static_cast<std::size_t>(kEvents));
        for (int i = 0; i < kEvents; ++i)
            EXPECT_EQ(static_cast<bool>(CurrentProject.events[static_cast<std::size_t>(i)].locked), built.count(i) == 0)
                << "event " << i;
    }
}

// The mixer's faders move on the UI thread while a build's job holds the mix
// ceiling, which weighs every voice by its group's fader. CI runs this under
// ThreadSanitizer, which reports a fader the job reads without an atomic.
TEST_F(RenderJobTest, AFaderMovesWhileABuildHoldsTheMixCeiling) {
    const test::TempDir dir;
    std::vector<Event> events;
    for (int i = 0; i < 12; ++i) {
        const std::string path = dir.file("s" + std::to_string(i) + ".wav");
        ASSERT_TRUE(test::WriteSoundFile(path, test::MakeSine(220.0 + 20.0 * i, 1.0, 48000), 1, 48000));
        events.push_back(PinnedEvent(0.5f * static_cast<float>(i), 1.0f, path.c_str()));
    }
    GlobalAppState.projectSampleRate = 48000;
    PlaybackEngine& engine = LivePlaybackEngine;
    const test::AtScopeEnd resetFaders([&] {
        engine.groupGain = {1.0f, 1.0f, 1.0f};
        engine.masterGain = 1.0f;
        PublishMixerSettings(engine);
    });
    const std::vector<RenderRequest> requests = {FullRequest(), ListRequest({0, 3, 5}), EventRequest(2)};
    float gain = 1.0f;
    for (std::size_t i = 0; i < requests.size(); ++i) {
        SCOPED_TRACE(i);
        CurrentProject.events = events;
        GlobalAppState.backgroundJob.done.store(false);
        std::thread worker([&request = requests[i]] { RunRenderJob(request); });
        const test::AtScopeEnd joinWorker([&] { worker.join(); });
        const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (!Done() && std::chrono::steady_clock::now() < end) {
            // As a fader's drag does, a frame at a time.
            gain = gain > 1.9f ? 0.1f : gain + 0.05f;
            for (float& fader : engine.groupGain) fader = gain;
            engine.masterGain = 0.5f + 0.5f * gain;
            PublishMixerSettings(engine);
            std::this_thread::yield();
        }
        ASSERT_TRUE(Done()) << "the build never ended";
        EXPECT_FALSE(engine.voices.empty());
    }
}

// A job takes the playhead where the transport has moved it by the job's end,
// not where it stood at the job's start. The build's seed source stands in
// for the transport's frames during the build.
TEST_F(RenderJobTest, AJobLocatesPlaybackAtThePlayheadWhereItEnds) {
    CurrentProject.events = {PinnedEvent(0.0f, 1.0f, "/lib/a.wav"), PinnedEvent(2.0f, 1.0f, "/lib/b.wav")};
    GlobalAppState.projectSampleRate = 48000;
    LivePlaybackEngine.sampleRate = 48000;
    const ScopedBuildSeed movingPlayhead([] {
        GlobalAppState.playhead = GlobalAppState.playhead + 0.5f;
        return std::uint32_t{5};
    });
    struct Case {
        const char* name;
        RenderRequest request;
        float builds;  // how many seeds the request takes: one per build, whatever its events
    };
    const std::vector<Case> cases = {
        {"full build", FullRequest(), 1.0f}, {"list", ListRequest({1}), 1.0f}, {"one event", EventRequest(0), 1.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GlobalAppState.playhead = 10.0f;
        LocatePlayback(LivePlaybackEngine, 10.0);
        RunRenderJob(c.request);
        EXPECT_FLOAT_EQ(GlobalAppState.playhead, 10.0f + 0.5f * c.builds) << "the build moved the playhead";
        EXPECT_NEAR(GetPlaybackTime(LivePlaybackEngine), 10.0 + 0.5 * c.builds, 1e-4);
    }
}

TEST_F(RenderJobTest, SinglePassRendersNoVoicesWhileBuilding) {
    CurrentProject.events = {PinnedEvent(0.0f, 1.0f, "/lib/a.wav"), PinnedEvent(2.0f, 1.0f, "/lib/b.wav", true)};
    CurrentProject.results = {OldLayer(1)};
    const ScopedEnv singlePass("KV_SINGLE_PASS");
    RunRenderJob(FullRequest(kRenderRebuildAll));
    EXPECT_TRUE(Done());
    EXPECT_EQ(CurrentProject.results.size(), 2u);
    // Only the final cache rebuild renders: it counts each layer once.
    EXPECT_EQ(LivePlaybackEngine.voicesRendered.load(), 2);
}

TEST_F(RenderJobTest, TimingLinesOnePerJob) {
    CurrentProject.events = {PinnedEvent(0.0f, 1.0f, "/lib/a.wav")};
    const ScopedEnv timing("KV_RENDER_TIMING");
    struct Case {
        const char* name;
        RenderRequest request;
        bool singlePass;
        std::string prefix;
    };
    const std::vector<Case> cases = {
        {"double pass", FullRequest(), false, "[RenderTiming] double-pass | stream(render+cache)="},
        {"single pass", FullRequest(), true, "[RenderTiming] SINGLE-PASS | stream(render)="},
        {"list", ListRequest({0}), false,
         "[RenderTiming] INCREMENTAL | 1 event(s) re-rendered, 1 total blocks, TOTAL="},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.singlePass) setenv("KV_SINGLE_PASS", "", 1);
        testing::internal::CaptureStderr();
        RunRenderJob(c.request);
        const std::string err = testing::internal::GetCapturedStderr();
        unsetenv("KV_SINGLE_PASS");
        EXPECT_EQ(err.rfind(c.prefix, 0), 0u) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
    }
    unsetenv("KV_RENDER_TIMING");
    testing::internal::CaptureStderr();
    RunRenderJob(FullRequest());
    EXPECT_TRUE(testing::internal::GetCapturedStderr().empty());
}

// A Bed reaches a crossfade past its event and a Clip may run past its
// event, so silence protection cuts both where a gap follows. Every build
// re-syncs them: the Bed saw another length, dropped its loop and reported a
// change; the Clip saw other fades and took a new id, which failed the list
// render's cache check and ran the full rebuild with playback silent.
TEST_F(RenderJobTest, BedsAndClipsCutAtAGapStayPutWhileAnotherEventRenders) {
    test::TempDir dir;
    const std::string room = dir.file("room.wav");
    std::vector<float> noise(48000);
    std::uint32_t x = 1;
    for (float& v : noise) {
        x = x * 1103515245u + 12345u;
        v = 0.2f * (static_cast<float>(x >> 16) / 65535.0f - 0.5f);
    }
    ASSERT_TRUE(test::WriteSoundFile(room, noise, 1, 48000));
    const std::string door = dir.file("door.wav");
    ASSERT_TRUE(test::WriteSoundFile(door, std::vector<float>(4 * 48000, 0.1f), 1, 48000));

    struct Case {
        const char* name;
        Event event;  // 0 to 2 s, before the gap up to the Spot at 4 s
        float cutTo;
    };
    Event bed = MakeEvent(EventKind::Bed, 0.0f, 2.0f);
    bed.pinnedFiles = {room};
    bed.bedLayerLoop = {1};
    Event sceneBed = bed;
    sceneBed.sceneLink = 0;
    sceneBed.sceneCrossfade = 12;  // half a second at 24 fps
    Event clip = MakeEvent(EventKind::Clip, 0.0f, 2.0f);
    CopyText(clip.pinnedFile, door);
    clip.clipSourceDuration = 3.0f;  // shorter than its file, longer than its event
    clip.clipFadeOut = 1.2f;         // capped at 0.45 × 2 s by the cut
    const Case cases[] = {
        {"Bed, one frame past its event", bed, 2.0f},
        {"Bed linked to a scene, half a second past", sceneBed, 2.0f},
        {"Clip with the designer's fade-out", clip, 2.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        CurrentProject.fps = 24.0f;
        CurrentProject.totalDuration = 30.0f;
        CurrentProject.events = {c.event, PinnedEvent(4.0f, 1.0f, "/lib/a.wav")};
        RunRenderJob(FullRequest());
        const auto layerOf = [](std::int32_t event) -> const LayerResult& {
            for (const LayerResult& layer : CurrentProject.results)
                if (layer.eventIdx == event) return layer;
            return CurrentProject.results.front();
        };
        const LayerResult first = layerOf(0);
        ASSERT_EQ(first.eventIdx, 0);
        ASSERT_NEAR(first.duration, c.cutTo, 1e-5f) << "cut at the gap";
        const bool isBed = IsKind(c.event.shape, EventKind::Bed);
        if (isBed) {
            ASSERT_FALSE(first.fillChunks.empty()) << "the loop is stored";
        }
        GlobalAppState.audioUpdateRequested.store(false);

        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(round);
            const int revision = CurrentProject.revision;
            RunRenderJob(ListRequest({1}));
            const LayerResult& now = layerOf(0);
            EXPECT_EQ(now.id, first.id);
            EXPECT_FLOAT_EQ(now.duration, first.duration);
            EXPECT_FLOAT_EQ(now.fadeOut, first.fadeOut);
            EXPECT_EQ(now.fillChunks.size(), first.fillChunks.size());
            EXPECT_TRUE(std::equal(now.fillChunks.begin(), now.fillChunks.end(), first.fillChunks.begin(),
                                   first.fillChunks.end(), [](const FillChunk& a, const FillChunk& b) {
                                       return a.s == b.s && a.l == b.l && a.x == b.x;
                                   }));
            EXPECT_FALSE(GlobalAppState.audioUpdateRequested.load()) << "no full rebuild asked";
            // One build's finish, nothing more: a changed bed adds its own
            // (a clip counts every re-sync).
            if (isBed) {
                EXPECT_EQ(CurrentProject.revision, revision + 1);
            }
        }
        // Nor does the upkeep after new analysis results, which would ask for
        // the full rebuild.
        EXPECT_FALSE(RefreshBedAndClipLayers()) << "an untouched bed reports no change";
        EXPECT_EQ(layerOf(0).id, first.id);
    }
}

// With silence protection switched off no build cuts at a gap, so a layer an
// earlier build cut is laid out whole again by the next list render, not
// kept cut until a full build.
TEST_F(RenderJobTest, ABedOrClipCutAtAGapGrowsBackOnceSilenceProtectionIsOff) {
    test::TempDir dir;
    const std::string room = dir.file("room.wav");
    ASSERT_TRUE(test::WriteSoundFile(room, std::vector<float>(48000, 0.1f), 1, 48000));
    const std::string door = dir.file("door.wav");
    ASSERT_TRUE(test::WriteSoundFile(door, std::vector<float>(4 * 48000, 0.1f), 1, 48000));
    struct Case {
        const char* name;
        Event event;  // 0 to 2 s, before the gap up to the Spot at 4 s
        float whole;  // its length uncut
    };
    Event bed = MakeEvent(EventKind::Bed, 0.0f, 2.0f);
    bed.pinnedFiles = {room};
    bed.bedLayerLoop = {1};
    bed.sceneLink = 0;
    bed.sceneCrossfade = 12;  // half a second at 24 fps
    Event clip = MakeEvent(EventKind::Clip, 0.0f, 2.0f);
    CopyText(clip.pinnedFile, door);
    clip.clipSourceDuration = 3.0f;
    const Case cases[] = {{"Bed", bed, 2.5f}, {"Clip", clip, 3.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        GlobalAppState.protectSilence = true;
        CurrentProject.fps = 24.0f;
        CurrentProject.totalDuration = 30.0f;
        CurrentProject.events = {c.event, PinnedEvent(4.0f, 1.0f, "/lib/a.wav")};
        RunRenderJob(FullRequest());
        const auto lengthOf = [] {
            for (const LayerResult& layer : CurrentProject.results)
                if (layer.eventIdx == 0) return layer.duration;
            return -1.0f;
        };
        ASSERT_NEAR(lengthOf(), 2.0f, 1e-5f) << "cut at the gap";

        GlobalAppState.protectSilence = false;
        RunRenderJob(ListRequest({1}));
        EXPECT_NEAR(lengthOf(), c.whole, 1e-4f);
        GlobalAppState.protectSilence = true;
    }
}

// The project file keeps six significant digits, so every Clip read back
// differs from what its event builds in the last digits. Compared exactly,
// each Clip took a new id at the first render after a reopen, which failed
// the cache check and ran the full rebuild with playback silent.
TEST_F(RenderJobTest, AReopenedProjectsClipsKeepTheirLayersAtTheFirstRender) {
    test::TempDir dir;
    const std::string door = dir.file("door.wav");
    // 154301 frames: 3.21460414 s, which the file keeps as 3.2146.
    ASSERT_TRUE(test::WriteSoundFile(door, std::vector<float>(154301, 0.1f), 1, 48000));
    const std::string hit = dir.file("hit.wav");
    ASSERT_TRUE(test::WriteSoundFile(hit, std::vector<float>(48000, 0.1f), 2, 48000));
    struct Clip {
        float time, syncOffset, sourceOffset, sourceDuration, fadeIn, fadeOut, weight;
        const std::string* file;
    };
    const Clip clips[] = {
        {1.23456789f, 0.0f, 0.0f, 0.0f, -1.0f, -1.0f, -1.0f, &door},         // automatic fades, whole file
        {7.7777777f, 0.0123456789f, 0.1111111f, 0.0f, 0.0333333f, 0.1234567f, 0.3333333f, &door},
        {12.345678f, -0.0987654f, 0.0f, 0.7654321f, -1.0f, 0.0555555f, -1.0f, &hit},  // a chosen length
        {123.456789f, 0.0f, 0.2222222f, 2.9876543f, 0.0101010f, -1.0f, 0.6666667f, &door},  // past 100 s
    };
    CurrentProject.fps = 23.976f;
    CurrentProject.totalDuration = 200.0f;
    for (const Clip& c : clips) {
        Event event = MakeEvent(EventKind::Clip, c.time, 2.5f);
        CopyText(event.pinnedFile, *c.file);
        event.usePinnedFile = true;
        event.syncOffset = c.syncOffset;
        event.clipSourceOffset = c.sourceOffset;
        event.clipSourceDuration = c.sourceDuration;
        event.clipFadeIn = c.fadeIn;
        event.clipFadeOut = c.fadeOut;
        event.clipWeight = c.weight;
        for (int i = 0; i < kCurvePoints; ++i) event.intensity[static_cast<std::size_t>(i)] = 0.3f + i / 777.0f;
        event.intensityScale = 0.91234567f;
        CurrentProject.events.push_back(event);
    }
    const auto spot = static_cast<std::int32_t>(CurrentProject.events.size());
    CurrentProject.events.push_back(PinnedEvent(40.0f, 1.0f, "/lib/a.wav"));
    RunRenderJob(FullRequest());
    ASSERT_EQ(CurrentProject.results.size(), std::size(clips) + 1);

    const std::string path = dir.file("Reel/Reel.kvproj");
    ASSERT_TRUE(SaveProject(path));
    CurrentProject = Project{};
    ASSERT_TRUE(ReadProjectFile(path, CurrentProject).ok);
    RebuildCache(true);  // what the open starts
    // The id of the layer each Clip holds; -1 for none.
    const auto layerIdOf = [](std::int32_t event) {
        for (const LayerResult& layer : CurrentProject.results)
            if (layer.eventIdx == event) return layer.id;
        return std::int32_t{-1};
    };
    std::vector<std::int32_t> reopened;
    for (std::int32_t e = 0; e < spot; ++e) reopened.push_back(layerIdOf(e));
    GlobalAppState.audioUpdateRequested.store(false);

    RunRenderJob(ListRequest({spot}));
    for (std::int32_t e = 0; e < spot; ++e) {
        const auto k = static_cast<std::size_t>(e);
        EXPECT_NE(reopened[k], -1) << "Clip " << e << " at " << clips[k].time << " s has no layer after the reopen";
        EXPECT_EQ(layerIdOf(e), reopened[k]) << "Clip " << e << " at " << clips[k].time
                                             << " s took a new layer at the first render";
    }
    EXPECT_FALSE(GlobalAppState.audioUpdateRequested.load()) << "no full rebuild asked";
}

TEST(IsResultInRebuildRange, ExistingUnlockedEventsInTheRange) {
    std::vector<Event> events = {MakeEvent(EventKind::Spot, 8.0f, 4.0f), MakeEvent(EventKind::Spot, 20.0f, 1.0f),
                                 MakeEvent(EventKind::Spot, 12.0f, 1.0f)};
    events[2].locked = true;
    struct Case {
        const char* name;
        std::int32_t event;
        bool active;
        bool in;
    };
    const std::vector<Case> cases = {
        {"overlaps the range", 0, true, true},  {"starts at the range's end", 1, true, false},
        {"locked", 2, true, false},             {"no range: every unlocked event", 1, false, true},
        {"no such event", 3, false, false},     {"negative index", -1, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LayerResult layer;
        layer.eventIdx = c.event;
        EXPECT_EQ(IsResultInRebuildRange(layer, {&events, c.active, 10.0f, 20.0f}), c.in);
    }
}

}  // namespace
}  // namespace korvel
