// Reopening a built project: layers measured at the last save are not
// rendered again unless near the play position, or changed since.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <optional>
#include <thread>
#include <vector>

#include "engine/layer_render.h"
#include "project/file_io.h"
#include "project/layer_measures.h"
#include "project/project_life_fixture.h"
#include "support/audio_fixture.h"
#include "support/exfat_drive.h"

namespace korvel {
namespace {

using namespace lifetest;

struct Heard {
    float gain, baseGain, normGain, peak;
    std::int32_t frames;
};

// Opens `path` and runs the rebuild the open starts; the renders it made.
std::int64_t OpenAndLoad(const std::string& path, std::map<std::int32_t, Heard>* heard = nullptr) {
    testing::internal::CaptureStdout();
    const bool opened = OpenProject(path);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(opened);
    const std::int64_t before = LayerRenderCount();
    RebuildCache(true);  // what the open starts as a job
    EndBackgroundJob(GlobalAppState.backgroundJob);
    if (heard) {
        heard->clear();
        for (const Voice& v : LivePlaybackEngine.voices)
            (*heard)[v.resultIndex] = {v.gain, v.baseGain, v.normGain,
                                    *std::max_element(v.overviewPeak.begin(), v.overviewPeak.end()), v.frameCount};
    }
    return LayerRenderCount() - before;
}

class OpenMeasured : public ProjectLife {
protected:
    void SetUp() override {
        ProjectLife::SetUp();
        MeasureIn(dir.path());
    }

    // Saves a project of six layers in `root`, opens it (measuring them all)
    // and saves it again, which keeps the measures.
    void MeasureIn(const fs::path& root) {
        tone = (root / "tone.wav").string();
        other = (root / "other.wav").string();
        path = (root / "P/P.kvproj").string();
        ASSERT_TRUE(test::WriteSoundFile(tone, test::MakeSine(330.0, 1.0, 48000, 1, 0.3), 1, 48000));
        ASSERT_TRUE(test::WriteSoundFile(other, test::MakeSine(550.0, 1.0, 48000, 1, 0.1), 1, 48000));
        test::SavedProjectState file;
        file.project.events.resize(1);
        file.project.events[0].duration = 5.0f;
        // Two layers near the start, where the play position is; the rest
        // far outside the stream window.
        const float starts[] = {0.0f, 5.0f, 100.0f, 200.0f, 300.0f, 400.0f};
        for (int k = 0; k < 6; ++k) {
            LayerResult layer;
            layer.id = k + 1;
            layer.eventIdx = 0;
            layer.filepath = k == 5 ? other : tone;
            layer.startTime = starts[k];
            layer.duration = 1.0f;
            layer.sourceDuration = 1.0f;
            layer.weight = 0.3f + 0.1f * static_cast<float>(k);
            file.project.results.push_back(layer);
        }
        ASSERT_TRUE(file.Save(path));
        // The first open measures everything; the save keeps the measures.
        EXPECT_EQ(OpenAndLoad(path, &first), 6);
        // The save collected the sounds beside the project.
        otherPlayed = CurrentProject.results[5].filepath;
        ASSERT_TRUE(SaveProject(path));
        // The save looked at the sounds it had just collected, too soon
        // after their change for their times to vouch for them; a save a
        // few ticks later looks again and keeps what the times now tell.
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        ASSERT_TRUE(SaveProject(path));
        ASSERT_TRUE(fs::exists(LayerMeasuresPath(path)));
        NewProject();
    }

    std::string tone;
    std::string other;
    std::string path;
    std::string otherPlayed;
    std::map<std::int32_t, Heard> first;
};

TEST_F(OpenMeasured, AReopenRendersOnlyTheStreamWindowsVoicesAtTheSameGains) {
    std::map<std::int32_t, Heard> again;
    EXPECT_EQ(OpenAndLoad(path, &again), 2) << "only the two layers near the play position";
    ASSERT_EQ(again.size(), first.size());
    for (const auto& [id, was] : first) {
        SCOPED_TRACE(id);
        const Heard& now = again.at(id);
        EXPECT_EQ(now.gain, was.gain);
        EXPECT_EQ(now.baseGain, was.baseGain);
        EXPECT_EQ(now.normGain, was.normGain);
        EXPECT_EQ(now.peak, was.peak);
        EXPECT_EQ(now.frames, was.frames);
    }
    // A second save writes the same measures.
    std::string before, after;
    ASSERT_EQ(ReadFileWithin(LayerMeasuresPath(path), 1 << 26, before), LimitedRead::Ok);
    ASSERT_TRUE(SaveProject(path));
    ASSERT_EQ(ReadFileWithin(LayerMeasuresPath(path), 1 << 26, after), LimitedRead::Ok);
    EXPECT_EQ(before, after);
}

// How a source is rewritten six times louder: with a later time, or in place
// with its size and modification time kept (cp -p, rsync --inplace -t), on a
// file system with fine times and on one with coarse ones.
enum class SourceRewrite { LaterTime, SizeAndTimeKept, SizeAndTimeKeptOnExfat };

class SourceRewritten : public OpenMeasured, public ::testing::WithParamInterface<SourceRewrite> {
protected:
    void SetUp() override {
        ProjectLife::SetUp();
        fs::path root = dir.path();
        if (GetParam() == SourceRewrite::SizeAndTimeKeptOnExfat) {
            exfat.emplace();
            if (!exfat->mounted())
                GTEST_SKIP() << "no exFAT drive can be mounted here (" << exfat->why()
                             << "); the other rewrites still run";
            root = exfat->path();
        }
        MeasureIn(root);
    }
    void TearDown() override {
        NewProject();
        exfat.reset();
        ProjectLife::TearDown();
    }

    std::optional<test::ExfatDrive> exfat;
};

// Writes the bytes of `from` over the file `to` in place and puts back its
// modification time, as cp -p does. The access time is given too: exFAT
// served by libfuse 2 (exfat-fuse) drops a change of the modification time
// alone, answering success, and the file keeps the write's own time.
void CopyInPlaceKeepingTime(const std::string& from, const std::string& to) {
    struct stat before {};
    ASSERT_EQ(stat(to.c_str(), &before), 0);
    const std::string bytes = test::ReadBytes(from);
    ASSERT_EQ(static_cast<off_t>(bytes.size()), before.st_size) << "the same size";
    const int fd = open(to.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const bool written = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) && fsync(fd) == 0;
    close(fd);
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_TRUE(written);
    ASSERT_EQ(utimensat(AT_FDCWD, to.c_str(), times, 0), 0);
    struct stat after {};
    ASSERT_EQ(stat(to.c_str(), &after), 0);
    ASSERT_EQ(after.st_ino, before.st_ino);
    ASSERT_EQ(after.st_size, before.st_size);
    ASSERT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec) << "the drive kept the time it was given";
    ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

TEST_P(SourceRewritten, IsMeasuredAgain) {
    const std::string louder = dir.file("louder.wav");
    ASSERT_TRUE(test::WriteSoundFile(louder, test::MakeSine(550.0, 1.0, 48000, 1, 0.6), 1, 48000));
    if (GetParam() == SourceRewrite::LaterTime) {
        fs::copy_file(louder, otherPlayed, fs::copy_options::overwrite_existing);
        fs::last_write_time(otherPlayed, fs::file_time_type::clock::now() + std::chrono::seconds(5));
    } else {
        CopyInPlaceKeepingTime(louder, otherPlayed);
    }
    std::map<std::int32_t, Heard> again;
    EXPECT_EQ(OpenAndLoad(path, &again), 3) << "the window's two and the layer whose sound changed";
    EXPECT_GT(again.at(5).peak, 4.0f * first.at(5).peak) << "the new overview";
    // Heard as a render from scratch hears it.
    NewProject();
    fs::remove(LayerMeasuresPath(path));
    std::map<std::int32_t, Heard> fresh;
    EXPECT_EQ(OpenAndLoad(path, &fresh), 6);
    EXPECT_EQ(again.at(5).gain, fresh.at(5).gain);
    EXPECT_EQ(again.at(5).normGain, fresh.at(5).normGain);
    EXPECT_EQ(again.at(5).peak, fresh.at(5).peak);
}

INSTANTIATE_TEST_SUITE_P(Rewrites, SourceRewritten,
                         ::testing::Values(SourceRewrite::LaterTime, SourceRewrite::SizeAndTimeKept,
                                           SourceRewrite::SizeAndTimeKeptOnExfat),
                         [](const ::testing::TestParamInfo<SourceRewrite>& info) {
                             switch (info.param) {
                                 case SourceRewrite::LaterTime: return std::string("LaterTime");
                                 case SourceRewrite::SizeAndTimeKept: return std::string("SizeAndTimeKept");
                                 default: return std::string("SizeAndTimeKeptOnExfat");
                             }
                         });

TEST_F(OpenMeasured, AChangedLayerIsMeasuredAgain) {
    EXPECT_EQ(OpenAndLoad(path), 2);
    // A layer changed and saved is measured again at the next open.
    CurrentProject.results[3].eqGains.fill(0.5f);
    CurrentProject.results[3].hasEq = true;
    RebuildCache(true);
    EndBackgroundJob(GlobalAppState.backgroundJob);
    ASSERT_TRUE(SaveProject(path));
    NewProject();
    EXPECT_EQ(OpenAndLoad(path), 2);

    CurrentProject.results[3].layerGain = 0.5f;  // changed, its voice not rendered again
    ASSERT_TRUE(SaveProject(path));
    NewProject();
    EXPECT_EQ(OpenAndLoad(path), 3);
}

// A crash after an auto-save: the recovered backup opens with the measures
// written beside it, not rendering every layer again; a rotation moves them
// with their slot.
TEST_F(OpenMeasured, ARecoveredBackupOpensWithItsMeasures) {
    EXPECT_EQ(OpenAndLoad(path), 2);
    AppState& s = GlobalAppState;
    s.projectDescription = "backed up";
    s.unsavedChanges = true;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(AutoSaveProject(path));
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(fs::exists(LayerMeasuresPath(BackupPath(path, 1))));
    CurrentProject.events.resize(2);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(AutoSaveProject(path));
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(fs::exists(LayerMeasuresPath(BackupPath(path, 2)))) << "moved with its slot";
    // The run ends without closing the project; the project file's own
    // measures are gone, so only the backup's can spare the renders.
    DeleteCrashLock();
    ASSERT_TRUE(test::WriteBytes(CrashLockPath(path), StaleLockText()));
    fs::remove(LayerMeasuresPath(path));
    Age(path, std::chrono::seconds(60));
    NewProject();
    EXPECT_EQ(OpenAndLoad(path), 2) << "only the two layers near the play position";
    EXPECT_EQ(s.statusMessage, "Recovered from backup");
    EXPECT_EQ(s.projectDescription, "backed up");
}

TEST_F(OpenMeasured, DamagedOrMissingMeasuresMeanRenderingAgain) {
    std::string bytes;
    ASSERT_EQ(ReadFileWithin(LayerMeasuresPath(path), 1 << 26, bytes), LimitedRead::Ok);
    struct Case {
        const char* what;
        std::string text;
    };
    std::string flipped = bytes;
    flipped[bytes.size() / 2] = static_cast<char>(flipped[bytes.size() / 2] ^ 0x10);
    const Case cases[] = {
        {"cut short", bytes.substr(0, bytes.size() - 9)},
        {"a byte changed", flipped},
        {"empty", ""},
        {"missing", "-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.text == "-") fs::remove(LayerMeasuresPath(path));
        else ASSERT_TRUE(WriteFileAtomic(LayerMeasuresPath(path), c.text));
        std::map<std::int32_t, Heard> again;
        EXPECT_EQ(OpenAndLoad(path, &again), 6);
        EXPECT_EQ(again.at(3).baseGain, first.at(3).baseGain);
        NewProject();
    }
}

TEST(LayerMeasures, ReadBackAsWrittenAndRefusedWhenDamaged) {
    LayerMeasureMap map;
    Voice v;
    v.frameCount = 4800;
    v.duration = 0.1f;
    v.stereo = true;
    v.baseGain = 0.42f;
    v.normGain = 1.7f;
    v.overviewPeak[3] = 0.8f;
    v.overviewRms[3] = 0.4f;
    v.seamCount = 2;
    v.seamPositions[1] = 0.5f;
    v.spliceCount = 1;
    v.splices[0] = {10, 20, 3};
    const LayerMeasures m = MeasuresOfVoice(v, 1.7f);
    map[7] = m;
    MeasuredSources sources;
    FileSeen& seen = sources["/sounds/door.wav"];
    seen.size = 96044;
    seen.modified = {1700000000, 123456789};
    seen.changed = {1700000001, 5};
    seen.taken = {1700000002, 999999999};
    seen.hash = 0x0123456789abcdefull;
    seen.hashed = true;
    const std::string bytes = FormatLayerMeasures(map, sources);
    LayerMeasureMap back;
    MeasuredSources sourcesBack;
    ASSERT_TRUE(ParseLayerMeasures(bytes, back, &sourcesBack));
    ASSERT_EQ(sourcesBack.size(), 1u);
    const FileSeen& seenBack = sourcesBack.at("/sounds/door.wav");
    EXPECT_EQ(seenBack.size, 96044);
    EXPECT_EQ(seenBack.changed.tv_nsec, 5);
    EXPECT_EQ(seenBack.taken.tv_nsec, 999999999);
    EXPECT_EQ(seenBack.hash, 0x0123456789abcdefull);
    ASSERT_EQ(back.count(7), 1u);
    Voice r;
    ApplyMeasures(back.at(7), r);
    EXPECT_EQ(r.frameCount, 4800);
    EXPECT_TRUE(r.stereo);
    EXPECT_EQ(r.baseGain, 0.42f);
    EXPECT_EQ(r.normGain, 1.7f);
    EXPECT_EQ(r.overviewPeak[3], 0.8f) << "the largest peak is kept exactly";
    EXPECT_EQ(r.largestPeak, 0.8f) << "and is what the levelling of a reopened mix reads";
    EXPECT_NEAR(r.overviewRms[3], 0.4f, 0.8f / 255.0f);
    EXPECT_EQ(r.seamCount, 2);
    EXPECT_EQ(r.seamPositions[1], 0.5f);
    EXPECT_EQ(r.spliceCount, 1);
    EXPECT_EQ(r.splices[0].l, 20);
    EXPECT_EQ(FormatLayerMeasures(back, sourcesBack), bytes);
    for (std::size_t cut = 0; cut < bytes.size(); cut += 97) {
        EXPECT_FALSE(ParseLayerMeasures(std::string_view(bytes).substr(0, cut), back)) << cut;
        EXPECT_TRUE(back.empty());
    }
    // Most bytes may take any value (an overview bin, a gain, a source's
    // hash): only the check sum tells that one of them changed.
    std::vector<std::size_t> accepted;
    for (std::size_t at = 0; at < bytes.size(); ++at) {
        std::string flipped = bytes;
        flipped[at] = static_cast<char>(flipped[at] ^ 0x01);
        if (ParseLayerMeasures(flipped, back, &sourcesBack) || !back.empty() || !sourcesBack.empty())
            accepted.push_back(at);
    }
    EXPECT_TRUE(accepted.empty()) << accepted.size() << " changed bytes read as measures, the first at "
                                  << (accepted.empty() ? 0 : accepted.front());
}

}  // namespace
}  // namespace korvel
