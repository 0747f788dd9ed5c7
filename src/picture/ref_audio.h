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
// RefAudioBlock. A record is never changed after publication.
extern std::atomic<const VideoRefAudio*> CurrentRefAudio;
// The audio blocks now inside a RefAudioBlock. A record taken out of
// publication is freed only when the UI thread reads zero here afterwards.
// Every access is sequentially consistent: the reader counts itself before it
// loads the pointer and the UI thread swaps the pointer before it reads the
// count, and only a single order of those four makes the pair safe.
extern std::atomic<int> RefAudioReaders;
static_assert(std::atomic<const VideoRefAudio*>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

// A test seam run by every RefAudioBlock between counting itself and loading
// the pointer, where the UI thread may publish and free: a test acts there
// to show the order holds without a race detector. Null outside tests; set
// only while no block runs.
using RefAudioBlockSeamFn = void (*)();
extern RefAudioBlockSeamFn RefAudioBlockSeam;

// Audio thread: the published record for one block, alive until the block
// ends whatever the UI thread publishes meanwhile.
class RefAudioBlock {
public:
    RefAudioBlock() {
        RefAudioReaders.fetch_add(1);
        if (RefAudioBlockSeam != nullptr) RefAudioBlockSeam();
        audio_ = CurrentRefAudio.load();
    }
    ~RefAudioBlock() { RefAudioReaders.fetch_sub(1); }
    RefAudioBlock(const RefAudioBlock&) = delete;
    RefAudioBlock& operator=(const RefAudioBlock&) = delete;
    const VideoRefAudio* get() const { return audio_; }

private:
    const VideoRefAudio* audio_ = nullptr;
};

// Linear gain; at or below 0.0001 mutes. Written by the UI thread, read once
// per block by the audio thread.
extern std::atomic<float> RefAudioGain;

// 60 minutes of 48 kHz 16-bit stereo; a test seam may lower it. UI thread.
inline constexpr std::size_t kRefAudioCapBytes = 691200000;
extern std::size_t RefAudioCapBytes;

// The decoding worker, the owner of the published record and the records
// taken out of publication. A block on the audio thread may still read a
// retired record, and it must not be the one to free it (hundreds of MiB):
// the UI thread frees them once no block reads. UI thread only, but for
// `published`, which the worker sets before it publishes (the UI thread
// reads it only with the worker joined).
struct RefAudioWorkerState {
    // Joined at destruction too, for a process ended by a library's exit();
    // the record goes out of publication before it is freed.
    ~RefAudioWorkerState() {
        stop.store(true);
        if (thread.joinable()) thread.join();
        CurrentRefAudio.store(nullptr);
        while (RefAudioReaders.load() != 0) std::this_thread::yield();
    }
    std::thread thread;
    std::atomic<bool> stop{false};
    // Set by the worker when the track it published stopped at the cap; the
    // UI thread takes it to say so.
    std::atomic<bool> cappedUnsaid{false};
    std::shared_ptr<const VideoRefAudio> published;
    std::vector<std::shared_ptr<const VideoRefAudio>> retired;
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
// Frees replaced records once no block reads. UI thread (each tick).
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

// Audio thread: adds the reference audio to both buffers, from video time
// `videoSeconds` on, at `outRate` output frames per second.
void MixRefAudio(float* left, float* right, std::uint32_t frames, double videoSeconds, int outRate);
// The engine's output hook: MixRefAudio at the block's timeline time less the
// video's timeline offset.
void RefAudioOutputHook(float* left, float* right, std::uint32_t frames, double timelineSeconds, int outRate);

}  // namespace korvel
