#pragma once
// Blocks of LivePlaybackEngine with a test's own output hook. The audio
// thread reads what the UI thread publishes for the output (the video's
// reference track) only inside such blocks, and the engine's retire rule
// counts them: a test that acts as the UI thread from the hook acts while a
// real block is open.
#include <cstdint>
#include <vector>

#include "playback/live_mixer.h"
#include "playback/output_hook.h"
#include "playback/playback_engine.h"

namespace korvel::test {

// For its scope: `hook` installed and the transport running (a stopped
// engine's idle block calls no hook); both undone, and the engine located
// back at 0, at its end. Mix from one thread at a time, the audio thread
// (named so) or the UI thread.
class LiveBlocks {
public:
    explicit LiveBlocks(EngineOutputHookFn hook) {
        SetEngineOutputHook(hook);
        SetEnginePlaying(LivePlaybackEngine, true);
        // Blocks of a play under way, past the transport's fade-in (no
        // block runs yet: the mixer's own fields may be set here).
        LivePlaybackEngine.mixedTransport = LivePlaybackEngine.transport.load();
        LivePlaybackEngine.rampGain = 1.0f;
    }
    ~LiveBlocks() {
        SetEnginePlaying(LivePlaybackEngine, false);
        SetEngineOutputHook(nullptr);
        LocatePlayback(LivePlaybackEngine, 0.0);
    }
    LiveBlocks(const LiveBlocks&) = delete;
    LiveBlocks& operator=(const LiveBlocks&) = delete;

    // One block of `frames`; what it left in the left channel.
    const std::vector<float>& Mix(std::uint32_t frames) {
        left_.resize(frames);
        right_.resize(frames);
        MixPlaybackBlock(LivePlaybackEngine, left_.data(), right_.data(), frames);
        return left_;
    }
    const std::vector<float>& Right() const { return right_; }

private:
    std::vector<float> left_, right_;
};

}  // namespace korvel::test
