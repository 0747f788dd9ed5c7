#pragma once
// The reference video's own sound: decoded once to 48 kHz 16-bit stereo on a
// worker, published to the audio thread by an atomic plain pointer, and
// added into every output block at the matching video time.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

struct AVIOContext;

namespace korvel {

struct VideoRefAudio {
    std::vector<std::int16_t> samples;  // interleaved left/right
    std::size_t frameCount = 0;         // samples / 2
    std::int32_t sampleRate = 48000;
    // Packets whose time stamp jumped where the packets after it did not
    // follow: placed where the sound before them ended instead.
    std::size_t damagedStamps = 0;
    bool capped = false;  // decoding stopped at the cap
};

// The published record, or null: a plain pointer, so the audio thread never
// waits to read it. The decoding worker stores it (into null: the UI thread
// cleared it and joins the worker before publishing or clearing again); the
// UI thread replaces or clears it; the audio thread reads it only inside a
// block of LivePlaybackEngine (MixPlaybackBlock calls the output hook within
// its block counts), and the UI thread, the one that frees, at any time. A
// record is never changed after publication. Stores and the block's load are
// sequentially consistent, as the engine's retire rule needs.
extern std::atomic<const VideoRefAudio*> CurrentRefAudio;
static_assert(std::atomic<const VideoRefAudio*>::is_always_lock_free);

// Linear gain; at or below 0.0001 mutes. Written by the UI thread, read once
// per block by the audio thread.
extern std::atomic<float> RefAudioGain;

// 60 minutes of 48 kHz 16-bit stereo; a test seam may lower it. UI thread.
inline constexpr std::size_t kRefAudioCapBytes = 691200000;
extern std::size_t RefAudioCapBytes;

// A record taken out of publication while a block may still read it:
// freed once LivePlaybackEngine's blocks pass `blockMark` (RetireMark).
struct RetiredRefAudio {
    std::shared_ptr<const VideoRefAudio> record;
    std::uint64_t blockMark = 0;
};

// The decoding worker, the owner of the published record and the records
// taken out of publication. A block on the audio thread may still read a
// retired record, and it must not be the one to free it (hundreds of MiB):
// the UI thread frees them on the engine's retire rule, as it does replaced
// voices and previews. UI thread only, but for `published`, which the
// worker sets before it publishes (the UI thread reads it only with the
// worker joined).
struct RefAudioWorkerState {
    // Joined at destruction too, for a process ended by a library's exit();
    // the record goes out of publication and waits out the block that may
    // read it before it is freed.
    ~RefAudioWorkerState();
    std::thread thread;
    std::atomic<bool> stop{false};
    // Set by the worker when the track it published stopped at the cap; the
    // UI thread takes it to say so.
    std::atomic<bool> cappedUnsaid{false};
    std::shared_ptr<const VideoRefAudio> published;
    std::vector<RetiredRefAudio> retired;
};
extern RefAudioWorkerState RefAudioWorker;

// Starts decoding the video's best audio stream on a worker; clears the
// published audio first and publishes the new one when the worker is done.
// UI thread.
void LoadRefAudio(const char* path);
// Stops and joins the worker and clears the published audio. UI thread (the
// player's Close and shutdown).
void ClearRefAudio();
// Waits for the worker to finish (tests).
void WaitRefAudio();
// Frees retired records no block can still be reading. UI thread (each
// frame and each tick).
void FreeRetiredRefAudio();
// Publishes `record` (null clears), retiring the one it replaces. UI thread,
// with no decoding worker running (the player loads through LoadRefAudio).
void PublishRefAudio(std::shared_ptr<const VideoRefAudio> record);

// Decodes in full on the calling thread; null when there is no sound or
// `stop` was set. Reads `io` instead of the file when given (`path` then
// only names it).
std::shared_ptr<VideoRefAudio> DecodeRefAudio(const char* path, const std::atomic<bool>& stop,
                                              AVIOContext* io = nullptr);

void SetRefAudioGain(float gain);

// Adds the reference audio to both buffers, from video time `videoSeconds`
// on, at `outRate` output frames per second. The audio thread inside a block
// of LivePlaybackEngine, or the UI thread (where no device runs); never
// elsewhere, where the retire rule would not see the read.
void MixRefAudio(float* left, float* right, std::uint32_t frames, double videoSeconds, int outRate);
// The engine's output hook: MixRefAudio at the block's timeline time less the
// video's timeline offset.
void RefAudioOutputHook(float* left, float* right, std::uint32_t frames, double timelineSeconds, int outRate);

}  // namespace korvel
