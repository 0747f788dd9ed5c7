// Reopening a built project: layers measured at the last save are not
// rendered again unless near the play position, or changed since.
#include <gtest/gtest.h>

#include <map>

#include "engine/layer_render.h"
#include "project/file_io.h"
#include "project/layer_measures.h"
#include "project/project_life_fixture.h"
#include "support/audio_fixture.h"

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
        ASSERT_TRUE(fs::exists(LayerMeasuresPath(path)));
        NewProject();
    }

    const std::string tone = dir.file("tone.wav");
    const std::string other = dir.file("other.wav");
    const std::string path = dir.file("P/P.kvproj");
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

TEST_F(OpenMeasured, AChangedSourceOrLayerIsMeasuredAgain) {
    // A louder file under the same name, with a later time.
    ASSERT_TRUE(test::WriteSoundFile(otherPlayed, test::MakeSine(550.0, 1.0, 48000, 1, 0.6), 1, 48000));
    fs::last_write_time(otherPlayed, fs::file_time_type::clock::now() + std::chrono::seconds(5));
    std::map<std::int32_t, Heard> again;
    EXPECT_EQ(OpenAndLoad(path, &again), 3) << "the window's two and the layer whose sound changed";
    EXPECT_NE(again.at(5).peak, first.at(5).peak);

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
    const std::string bytes = FormatLayerMeasures(map);
    LayerMeasureMap back;
    ASSERT_TRUE(ParseLayerMeasures(bytes, back));
    ASSERT_EQ(back.count(7), 1u);
    Voice r;
    ApplyMeasures(back.at(7), r);
    EXPECT_EQ(r.frameCount, 4800);
    EXPECT_TRUE(r.stereo);
    EXPECT_EQ(r.baseGain, 0.42f);
    EXPECT_EQ(r.normGain, 1.7f);
    EXPECT_EQ(r.overviewPeak[3], 0.8f) << "the largest peak is kept exactly";
    EXPECT_NEAR(r.overviewRms[3], 0.4f, 0.8f / 255.0f);
    EXPECT_EQ(r.seamCount, 2);
    EXPECT_EQ(r.seamPositions[1], 0.5f);
    EXPECT_EQ(r.spliceCount, 1);
    EXPECT_EQ(r.splices[0].l, 20);
    EXPECT_EQ(FormatLayerMeasures(back), bytes);
    for (std::size_t cut = 0; cut < bytes.size(); cut += 97) {
        EXPECT_FALSE(ParseLayerMeasures(std::string_view(bytes).substr(0, cut), back)) << cut;
        EXPECT_TRUE(back.empty());
    }
}

}  // namespace
}  // namespace korvel
