// Edits of a long voice list: a command's changes reach the mix in one
// publication; the snapshot shares what an append left alone yet lists every
// voice as a full build would; and the streaming pass after an edit reads
// only the voices the edit moved, ending where a pass over the whole list
// ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "playback/playback_engine.h"
#include "playback/render_cache.h"
#include "playback/voice_snapshot.h"
#include "project/layer.h"
#include "streaming_fixture.h"

namespace korvel {
namespace {

// Frames per second for every engine here, so positions are in frames of it: the playhead at 250 s
// below is frame 12,000,000.
constexpr int kRate = 48000;

// Voice i starts at i / 4 s and lasts a second; its layer is a placeholder
// (silence of its duration), so streaming needs no file.
Voice Released(int i) {
    // With unloaded set and no samples, the voice holds nothing until a streaming pass loads layer
    // resultIndex. resultId runs one ahead of the index, so the edits below remove index 10 by
    // naming id 11.
    Voice voice;
    voice.startTime = 0.25f * static_cast<float>(i);
    voice.duration = 1.0f;
    voice.resultIndex = i;
    voice.resultId = i + 1;
    voice.eventIndex = i;
    voice.unloaded = true;
    return voice;
}

// The tests read engine->mixVoices as soon as this returns, so a snapshot must already be
// published. Publication and read counts are taken from this state onward.
std::unique_ptr<PlaybackEngine> ReadyList(int count) {
    auto engine = std::make_unique<PlaybackEngine>();
    PrepareVoices(*engine, kRate, count);
    for (int i = 0; i < count; ++i) AppendVoice(*engine, Released(i), 0.01f, 0.02f);
    MarkVoicesReady(*engine);
    return engine;
}

// Layer i has the same start and length as Released(i), so a voice's resultIndex finds its own
// layer. The streaming test asks for kVoices + 1 layers so that the voice appended at index
// kVoices has one too.
std::vector<LayerResult> Layers(int count) {
    std::vector<LayerResult> layers;
    for (int i = 0; i < count; ++i) layers.push_back(test::Placeholder(0.25f * static_cast<float>(i), 1.0f));
    return layers;
}

// The published snapshot against the list: same voices (by cell), in order,
// with the values a full build takes from them.
void ExpectSnapshotListsTheVoices(PlaybackEngine& engine) {
    const VoiceSnapshot* snapshot = engine.mixVoices.load();
    ASSERT_NE(snapshot, nullptr);
    ASSERT_EQ(snapshot->voiceCount, engine.voices.size());
    std::size_t k = 0;
    // k runs through engine.voices as the chunks are walked. Since every chunk but the last must
    // be full, voice k lies in chunk k / kVoiceChunkSize.
    for (std::size_t c = 0; c < snapshot->chunks.size(); ++c) {
        const VoiceChunk& chunk = *snapshot->chunks[c];
        if (c + 1 < snapshot->chunks.size()) {
            EXPECT_EQ(chunk.voices.size(), kVoiceChunkSize) << "chunk " << c;
        }
        for (const MixVoice& mixed : chunk.voices) {
            ASSERT_LT(k, engine.voices.size());
            Voice& voice = engine.voices[k];
            // Equal cell pointers mean the entry came from this voice, whether its chunk was
            // shared from the last snapshot or rebuilt.
            EXPECT_EQ(mixed.cell, voice.streamed.Cell().get()) << "voice " << k;
            // Mute is compared through the cell the entry points at, while duration is compared on
            // the entry itself.
            EXPECT_EQ(mixed.cell->muted.load(), voice.muted) << "voice " << k;
            EXPECT_EQ(mixed.duration, voice.duration) << "voice " << k;
            ++k;
        }
    }
    // This catches chunks holding fewer entries than voiceCount claims, which the loop alone would
    // let pass.
    EXPECT_EQ(k, engine.voices.size());
}

TEST(VoiceListPublication, ACommandsEditsArePublishedOnce) {
    struct Case {
        const char* name;
        int listed;
        int appended;
        bool inOneCommand;
        std::uint64_t publications;
    };
    // The publication count is for the whole case: one for a batch that adds anything, one per
    // append made outside a batch, and none for an empty batch.
    const Case cases[] = {
        {"50 into 200 in one command", 200, 50, true, 1},
        {"50 into 20,000 in one command", 20000, 50, true, 1},
        {"one append on its own", 600, 1, false, 1},
        {"three appends on their own", 600, 3, false, 3},
        {"a command that adds nothing", 600, 0, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto engine = ReadyList(c.listed);
        // Counting from here leaves out whatever ReadyList published.
        const std::uint64_t before = engine->voiceMutex.Publications();
        {
            // The optional lets one loop run with or without a batch. The batch ends at the
            // closing brace, where its single publication is expected.
            std::optional<VoicePublishBatch> command;
            if (c.inOneCommand) command.emplace(engine->voiceMutex);
            for (int i = 0; i < c.appended; ++i) AppendVoice(*engine, Released(c.listed + i), 0.01f, 0.02f);
            if (c.inOneCommand && c.appended > 0) {
                EXPECT_EQ(engine->voiceMutex.Publications(), before) << "nothing published inside the command";
            }
        }
        EXPECT_EQ(engine->voiceMutex.Publications() - before, c.publications);
        ExpectSnapshotListsTheVoices(*engine);
    }
}

// A snapshot built in part (the chunks before the first voice an edit
// changed are the last snapshot's) must list what a whole build lists.
TEST(VoiceListPublication, ASnapshotAfterAnyEditListsTheWholeList) {
    struct Case {
        const char* name;
        std::function<void(PlaybackEngine&)> edit;
        bool keepsFirstChunk;
    };
    // keepsFirstChunk is true only where the edit leaves every voice of the first chunk untouched,
    // so the new snapshot may hold the old chunk's pointer.
    const Case cases[] = {
        {"an append within the last chunk", [](PlaybackEngine& e) { AppendVoice(e, Released(700), 0.0f, 0.0f); },
         true},
        {"300 appends over a chunk's end",
         [](PlaybackEngine& e) {
             const VoicePublishBatch once(e.voiceMutex);
             // Voices 700 to 999 go in one publication and cross a chunk end, yet no voice of the
             // first chunk changes.
             for (int i = 0; i < 300; ++i) AppendVoice(e, Released(700 + i), 0.0f, 0.0f);
         },
         true},
        {"voice 10 removed",
         [](PlaybackEngine& e) {
             const VoiceListEdit edit(e);
             // Id 11 is index 10, and compacting shifts every later voice down one, so the first
             // chunk changes.
             CompactVoicesLocked(e, [](const Voice& v) { return v.resultId != 11; });
         },
         false},
        {"the last voice removed",
         [](PlaybackEngine& e) {
             const VoiceListEdit edit(e);
             // No ChangedOnlyFrom hint is given here, and the case expects the first chunk rebuilt
             // even though only the last voice went.
             CompactVoicesLocked(e, [](const Voice& v) { return v.resultId != 700; });
         },
         false},
        {"voice 10 removed, the last voice put in its place",
         [](PlaybackEngine& e) {
             const VoiceListEdit edit(e);
             // RemoveVoicesLocked returns the first index it changed: 10 here, where the last
             // voice now sits. That index is in the first chunk, so the chunk is rebuilt.
             e.voiceMutex.ChangedOnlyFrom(RemoveVoicesLocked(e, [](const Voice& v) { return v.resultId != 11; }));
         },
         false},
        {"voice 690 removed, the last voice put in its place",
         [](PlaybackEngine& e) {
             const VoiceListEdit edit(e);
             // The first change is at index 690 of 700, so the first chunk is reused.
             e.voiceMutex.ChangedOnlyFrom(RemoveVoicesLocked(e, [](const Voice& v) { return v.resultId != 691; }));
         },
         true},
        {"voice 5 muted",
         [](PlaybackEngine& e) {
             // A bare lock on voiceMutex gives no hint of where the change starts.
             const std::lock_guard edit(e.voiceMutex);
             e.voices[5].muted = true;
         },
         false},
        {"an append and a removal in one command",
         [](PlaybackEngine& e) {
             const VoicePublishBatch once(e.voiceMutex);
             AppendVoice(e, Released(700), 0.0f, 0.0f);
             const VoiceListEdit edit(e);
             // The append alone would keep the first chunk. Removing id 3 (index 2) in the same
             // batch moves voices from index 2 on, so the one publication must rebuild from there.
             CompactVoicesLocked(e, [](const Voice& v) { return v.resultId != 3; });
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto engine = ReadyList(700);
        // Holding a shared_ptr keeps the old first chunk alive, so its address can still be
        // compared after the snapshot is replaced.
        const std::shared_ptr<const VoiceChunk> first = engine->mixVoices.load()->chunks.front();
        c.edit(*engine);
        ExpectSnapshotListsTheVoices(*engine);
        EXPECT_EQ(engine->mixVoices.load()->chunks.front() == first, c.keepsFirstChunk)
            << "the first chunk is shared only when the edit left it alone";
    }
}

// Removing out of order: each voice left keeps its own fade entries, every
// voice before the first place changed stays where it was, and only voices
// from the back move (a list render moved the whole list once per event).
TEST(VoiceListEdit, RemovingPutsTheLastVoicesInThePlacesLeft) {
    struct Case {
        const char* name;
        std::vector<int> removed;  // result ids
        std::size_t fadeEntries;   // of the 10 voices; the rest read the defaults
    };
    const Case cases[] = {
        {"none", {}, 10},           {"the first", {1}, 10},        {"the last", {10}, 10},
        {"one between", {4}, 10},   {"the last three", {8, 9, 10}, 10},
        {"every other", {1, 3, 5, 7, 9}, 10},
        {"all", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 10},
        {"one between, with fade entries for the first 6 only", {2, 9}, 6},
    };
    // Fade values come from the id: id 7 gets 0.007 in and 0.014 out. A value read after the
    // removal therefore shows whose entry followed the voice.
    const auto fadeInOf = [](std::int32_t id) { return 0.001f * static_cast<float>(id); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto engine = ReadyList(10);
        for (std::size_t i = 0; i < 10; ++i) {
            engine->voiceFadeIns[i] = fadeInOf(engine->voices[i].resultId);
            engine->voiceFadeOuts[i] = 2.0f * fadeInOf(engine->voices[i].resultId);
        }
        // Voices past fadeEntries lose their entries. After the removal, wherever they land, they
        // must read kDefaultVoiceFadeIn and kDefaultVoiceFadeOut.
        engine->voiceFadeIns.resize(c.fadeEntries);
        engine->voiceFadeOuts.resize(c.fadeEntries);
        const auto gone = [&](std::int32_t id) { return std::ranges::count(c.removed, id) != 0; };
        std::size_t firstChanged = 0;
        {
            const VoiceListEdit edit(*engine);
            // The predicate keeps a voice when it returns true. The return value is the first
            // index whose occupant changed.
            firstChanged = RemoveVoicesLocked(*engine, [&](const Voice& v) { return !gone(v.resultId); });
        }
        const std::size_t left = 10 - c.removed.size();
        ASSERT_EQ(engine->voices.size(), left);
        EXPECT_EQ(engine->voiceCount.load(), static_cast<std::int32_t>(left));
        ASSERT_EQ(engine->voiceFadeIns.size(), left);
        ASSERT_EQ(engine->voiceFadeOuts.size(), left);
        std::vector<std::int32_t> ids;
        for (std::size_t i = 0; i < left; ++i) {
            const std::int32_t id = engine->voices[i].resultId;
            ids.push_back(id);
            // Voice i began with id i + 1, so an id of at most fadeEntries means that voice had an
            // entry before the resize.
            const bool hadEntry = static_cast<std::size_t>(id) <= c.fadeEntries;
            EXPECT_FLOAT_EQ(engine->voiceFadeIns[i], hadEntry ? fadeInOf(id) : kDefaultVoiceFadeIn) << id;
            EXPECT_FLOAT_EQ(engine->voiceFadeOuts[i], hadEntry ? 2.0f * fadeInOf(id) : kDefaultVoiceFadeOut) << id;
            // Only slots before firstChanged must be unmoved; later slots may hold voices taken
            // from the back.
            if (i < firstChanged) EXPECT_EQ(id, static_cast<std::int32_t>(i) + 1) << "moved before the first change";
        }
        // Sorting drops the order, which the removal changes, and compares only which ids remain.
        std::ranges::sort(ids);
        std::vector<std::int32_t> expected;
        for (std::int32_t id = 1; id <= 10; ++id)
            if (!gone(id)) expected.push_back(id);
        EXPECT_EQ(ids, expected);
        // For removed {2, 9}: left is 8 and id 2 was at index 1, so firstChanged is 1. With all
        // ten removed, min caps it at 0. With none removed it is left, 10.
        const std::size_t firstGone =
            c.removed.empty() ? left : static_cast<std::size_t>(*std::ranges::min_element(c.removed)) - 1;
        EXPECT_EQ(firstChanged, std::min(firstGone, left));
    }
}

// Which voices' cells hold samples, in list order: where streaming ends.
std::vector<bool> Streamed(const PlaybackEngine& engine) {
    std::vector<bool> streamed;
    for (const Voice& voice : engine.voices) streamed.push_back(voice.streamed.Load() != nullptr);
    return streamed;
}

// Each pass starts loads on a worker, so every pass is followed by a wait for them. An ASSERT
// inside a void helper returns only from the helper, so the caller continues after a failed wait.
void StreamUntilSettled(PlaybackEngine& engine, const std::vector<LayerResult>& layers) {
    for (int pass = 0; pass < 3; ++pass) {
        StreamVoicesNearPlayhead(engine, layers.data(), static_cast<std::int32_t>(layers.size()));
        ASSERT_TRUE(WaitForVoiceLoads(engine, 30.0)) << "the streaming worker's loads did not end";
    }
    StreamVoicesNearPlayhead(engine, layers.data(), static_cast<std::int32_t>(layers.size()));
}

// After each edit the pass reads no more voices than the edit moved, and
// ends with the same voices streamed in as a pass that read the whole list
// afresh.
TEST(VoiceListStreaming, APassAfterAnEditReadsWhatItChangedAndEndsAsAFullRead) {
    constexpr int kVoices = 2000;
    struct Case {
        const char* name;
        std::function<void(PlaybackEngine&)> edit;
        // The most StreamedVoiceReads may grow in the single pass right after the edit.
        std::uint64_t mostReads;
    };
    const Case cases[] = {
        {"an event's voice added at the end",
         [](PlaybackEngine& e) { AppendVoice(e, Released(kVoices), 0.0f, 0.0f); }, 1},
        {"the last voice removed",
         [](PlaybackEngine& e) {
             const VoiceListEdit edit(e);
             // Removing the last voice (id 2000) shifts nothing, so MovedOnlyFrom is handed an end
             // with no voices after it and no reads are allowed.
             e.voiceMutex.MovedOnlyFrom(CompactVoicesLocked(e, [](const Voice& v) { return v.resultId != kVoices; }));
         },
         0},
        {"voice 1,990 removed",
         [](PlaybackEngine& e) {
             const VoiceListEdit edit(e);
             // Removing index 1990 of 2000 shifts the 9 voices after it down one, hence at most 9
             // reads.
             e.voiceMutex.MovedOnlyFrom(CompactVoicesLocked(e, [](const Voice& v) { return v.resultId != 1991; }));
         },
         9},
        {"voice 1,990 removed, the last voice put in its place",
         [](PlaybackEngine& e) {
             const VoiceListEdit edit(e);
             // Only one voice moves here, but the hint marks change from index 1990 on. The list
             // now has 1999 voices, so indices 1990 to 1998 give the same 9.
             e.voiceMutex.ChangedOnlyFrom(RemoveVoicesLocked(e, [](const Voice& v) { return v.resultId != 1991; }));
         },
         9},
        {"a voice moved into the window by a drag",
         [](PlaybackEngine& e) {
             {
                 // The start is changed as a published value, not as a list edit, and voiceMoves
                 // is bumped afterwards. No list reads are allowed, yet the comparison with a full
                 // read still requires voice 10, now at 250 s, to end streamed.
                 LiveValuesEdit edit(e);
                 e.voices[10].startTime = 250.0f;
                 PublishVoiceValues(edit, e.voices[10]);
             }
             e.voiceMoves.fetch_add(1);
         },
         0},
        {"gains changed",
         [](PlaybackEngine& e) {
             const std::lock_guard edit(e.voiceMutex);
             // Marking from voices.size() names no moved voice, and the case allows no reads for a
             // gain change.
             e.voiceMutex.MovedOnlyFrom(e.voices.size());
             for (Voice& v : e.voices) v.gain = 0.5f;
         },
         0},
        {"any other change of the list",
         [](PlaybackEngine& e) {
             const std::lock_guard edit(e.voiceMutex);
             // A lock with no hint counts as a change anywhere, so the pass may read all 2,000
             // voices.
             e.voices[1500].startTime = 1.0f;
         },
         kVoices},
    };
    const std::vector<LayerResult> layers = Layers(kVoices + 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto engine = ReadyList(kVoices);
        // Voices start every 0.25 s, so a 5 s window at the playhead holds dozens of them; the
        // last check requires more than 30.
        engine->position.store(250LL * kRate);
        engine->streamWindowSeconds = 5.0f;
        StreamUntilSettled(*engine, layers);
        const std::uint64_t before = StreamedVoiceReads(*engine);
        c.edit(*engine);
        StreamVoicesNearPlayhead(*engine, layers.data(), static_cast<std::int32_t>(layers.size()));
        EXPECT_LE(StreamedVoiceReads(*engine) - before, c.mostReads);
        StreamUntilSettled(*engine, layers);
        const std::vector<bool> incremental = Streamed(*engine);

        // The expectation below requires the read count to equal the list size after this reset.
        // So the counter starts again, and the settled passes read each voice exactly once in all,
        // the baseline the incremental result is compared with.
        ResetVoiceStreaming(*engine);
        StreamUntilSettled(*engine, layers);
        EXPECT_EQ(StreamedVoiceReads(*engine), engine->voices.size()) << "the fresh pass reads the whole list";
        EXPECT_EQ(incremental, Streamed(*engine)) << "the same voices streamed in as after a full read";
        int inWindow = 0;
        for (const bool streamed : incremental) inWindow += streamed ? 1 : 0;
        EXPECT_GT(inWindow, 30) << "the window around 250 s holds voices";
    }
}

}  // namespace
}  // namespace korvel
