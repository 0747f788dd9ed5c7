// The heard pair between the device's thread, which publishes it after every
// write, and the threads that read the clock from it: a pair is read whole
// while it is being written; between pairs the clock runs on through what
// the device holds and no further; and the audio library's callback dates
// the sound it handed over.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <thread>
#include <vector>

#include "playback/audio_output.h"
#include "playback/render_ahead.h"
#include "support/at_scope_end.h"

namespace korvel {
namespace {

// Pair k as the writer below publishes it: engine frame 2k handed over,
// heard k milliseconds after time 0, under locate count k, the server
// playing on even k only. Read at time 0 every one of them puts the clock
// at frame k: while it plays, 2k less the k frames still on their way; while
// it waits, the frame the pair's own publishing put at time 0. A reading
// made of two pairs' fields (a frame from one, a time, a floor or a playing
// flag from another) lands elsewhere than its locate count.
void PublishCountedPair(AudioOutput& output, std::uint64_t k) {
    const double frame = 2.0 * static_cast<double>(k);
    const double at = static_cast<double>(k) / 1000.0;
    PublishHeard(output, frame, at, k, 0.0, k % 2 == 0);
}

// The device's thread publishes while two readers read the clock. A reader
// that takes its fields without the pair's sequence (or takes them while a
// write is under way) reads pairs made of two writes, sooner or later within
// these reads on any machine where the threads run at once: such readers
// read their first torn pair within 2 to 240 reads that met a new pair.
TEST(HeardClock, APairIsReadWholeWhileTheDeviceThreadWritesIt) {
    constexpr int kReaders = 2;
    // Reads that met a pair newer than the reader's last one: the two
    // threads ran at once. On a loaded machine the threads seldom run
    // together (600-1,500 such reads a second at load 45 on 8 cores, against
    // 300,000 on an idle one; about 55 a second on two cores under
    // AddressSanitizer with busy loops beside), so the count is what a torn
    // reader shows itself within many times over, not more. The writer gives
    // up after kLongestSeconds should a reader not run for that long.
    constexpr std::uint64_t kMetWrites = 10000;
    constexpr double kLongestSeconds = 300.0;
    AudioOutput output;
    output.requestedRate = 1000;  // a frame a millisecond
    PublishCountedPair(output, 1);

    struct Reader {
        std::uint64_t met = 0;
        std::uint64_t torn = 0;
        HeardPosition firstTorn;
    };
    std::vector<Reader> readers(kReaders);
    std::atomic<int> readersDone{0};
    std::atomic<bool> writerDone{false};
    std::vector<std::thread> threads;
    for (Reader& reader : readers) {
        threads.emplace_back([&output, &reader, &readersDone, &writerDone] {
            std::uint64_t last = 1;
            while (reader.met < kMetWrites && !writerDone.load(std::memory_order_acquire)) {
                const HeardPosition heard = ReadHeardPosition(output, 0.0);
                if (heard.serial != last) ++reader.met;
                last = heard.serial;
                if (!heard.valid || std::fabs(heard.frame - static_cast<double>(heard.serial)) > 0.25) {
                    if (reader.torn++ == 0) reader.firstTorn = heard;
                }
            }
            readersDone.fetch_add(1, std::memory_order_release);
        });
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(kLongestSeconds);
    std::uint64_t published = 1;
    while (readersDone.load(std::memory_order_acquire) < kReaders &&
           (published % 1024 != 0 || std::chrono::steady_clock::now() < deadline))
        PublishCountedPair(output, ++published);
    writerDone.store(true, std::memory_order_release);
    for (std::thread& thread : threads) thread.join();

    for (int r = 0; r < kReaders; ++r) {
        SCOPED_TRACE(r);
        const Reader& reader = readers[static_cast<std::size_t>(r)];
        // Otherwise the reads met too few writes to show anything.
        EXPECT_EQ(reader.met, kMetWrites) << "reads that met a new pair";
        EXPECT_EQ(reader.torn, 0u) << "readings made of two pairs; the first: frame " << reader.firstTorn.frame
                                   << " under locate " << reader.firstTorn.serial
                                   << (reader.firstTorn.valid ? "" : " (not valid)");
    }
}

// The device's thread stops publishing after a pair (held up, or the device
// stalled): the clock runs on through what the device still holds, however
// long a server's buffer makes that, and stops at the last frame handed
// over. A clock that runs on unchecked shows sound never written; one cut
// off after a fixed time stops while a long buffer still plays.
TEST(HeardClock, RunsOnThroughWhatTheDeviceHoldsAndNoFurther) {
    struct Case {
        const char* name;
        double held;   // seconds the device holds at the pair
        double after;  // seconds from the pair to the reading
        double want;   // the frame heard then
    } const cases[] = {
        {"200 ms held, read 190 ms on: runs on", 0.2, 0.19, 9990.0},
        {"200 ms held, read 300 ms on: at the last frame", 0.2, 0.3, 10000.0},
        {"200 ms held, read 500 ms on: still there", 0.2, 0.5, 10000.0},
        {"1.5 s held, read 400 ms on: runs on", 1.5, 0.4, 8900.0},
        {"1.5 s held, read 1.4 s on: runs on", 1.5, 1.4, 9900.0},
        {"1.5 s held, read 2 s on: at the last frame", 1.5, 2.0, 10000.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AudioOutput output;
        output.requestedRate = 1000;  // a frame a millisecond
        PublishHeard(output, 10000.0, 10.0 + c.held, 1, 10.0);
        const HeardPosition heard = ReadHeardPosition(output, 10.0 + c.after);
        ASSERT_TRUE(heard.valid);
        EXPECT_NEAR(heard.frame, c.want, 1e-6);
    }
}

// A mix that, once it has finished `holdAt` frames, stays inside its next
// block until `release` (at most 10 s): the render thread held up, the queue
// left as it is. Counts the frames it finished.
struct HeldSource {
    std::uint32_t holdAt = 0;
    std::atomic<bool> holding{false};
    std::atomic<bool> release{false};
    std::atomic<std::int64_t> frames{0};
    void Render(float* left, float* right, std::uint32_t n) {
        if (frames.load() >= holdAt) {
            holding.store(true);
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!release.load() && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::fill(left, left + n, 0.25f);
        std::fill(right, right + n, 0.25f);
        frames.fetch_add(n);
    }
};

// Waits up to `seconds` for `done`; whether it came.
template <typename Done>
bool WaitFor(Done done, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return done();
}

double SteadyNow() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The audio library's stream (ALSA, where no sound server runs) publishes
// the pair from its callback. A callback the queue could fill only in part
// dates the last frame of sound it handed over, which plays before the
// silence after it; a clock dated by the whole callback runs behind by that
// silence. A callback that found the queue empty hands over no frame of the
// engine and leaves the pair before it: one published anyway puts the clock
// at frame 0.
TEST(HeardClock, TheLibraryStreamsCallbackDatesTheSoundItHandedOver) {
    constexpr std::uint32_t kRate = 48000;
    constexpr std::uint32_t kDeviceHolds = 480;    // the stream's latency, 10 ms
    constexpr std::uint32_t kSilenceAfter = 4800;  // what the queue lacks, 100 ms
    AudioOutput output;
    PrepareOutputBuffers(output, kRate, kRate);
    HeldSource source;
    // Less than the queue reaches at either priority: held up, not full.
    source.holdAt = 8 * kRenderAheadBlockFrames;
    output.render = [&source](float* left, float* right, std::uint32_t n) { source.Render(left, right, n); };
    output.stamp = [&source] { return OutputStamp{source.frames.load(), 0}; };
    output.libraryLatencyFrames = kDeviceHolds;
    output.ahead = StartRenderAhead(output, 0);
    const test::AtScopeEnd stop([&] {
        source.release.store(true);
        FreeRenderAhead(output.ahead);
        output.ahead = nullptr;
    });
    ASSERT_TRUE(WaitFor([&] { return source.holding.load(); }, 5.0)) << "the render thread held up";
    // The queue ends at the last block finished.
    const std::uint32_t queued = RenderedFramesQueued(*output.ahead);
    ASSERT_EQ(queued, source.holdAt);
    const auto rendered = static_cast<double>(source.frames.load());

    std::vector<float> block(2 * static_cast<std::size_t>(queued + kSilenceAfter));
    const double before = SteadyNow();
    OutputStreamCallback(block.data(), nullptr, queued + kSilenceAfter, 0.0, 0, &output);
    const double after = SteadyNow();
    const HeardPair& pair = output.heard;
    ASSERT_TRUE(pair.valid.load());
    EXPECT_EQ(pair.frame.load(), rendered) << "the pair ends at the last frame of sound";
    const double handedAt = pair.at.load() - static_cast<double>(kDeviceHolds + queued) / kRate;
    EXPECT_GE(handedAt, before - 1e-9) << "heard " << (before - handedAt) * 1000.0 << " ms early";
    EXPECT_LE(handedAt, after + 1e-9) << "heard " << (handedAt - after) * 1000.0 << " ms late";

    const double frame = pair.frame.load();
    const double at = pair.at.load();
    std::vector<float> empty(2 * kRenderAheadBlockFrames);
    OutputStreamCallback(empty.data(), nullptr, kRenderAheadBlockFrames, 0.0, 0, &output);
    EXPECT_EQ(pair.frame.load(), frame) << "an empty callback moved the pair";
    EXPECT_EQ(pair.at.load(), at) << "an empty callback moved the pair";
}

}  // namespace
}  // namespace korvel
