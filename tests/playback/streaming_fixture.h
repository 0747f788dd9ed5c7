#pragma once
// A playing engine with many short released voices spread over 300 s and one
// steady voice under the playhead, and an audio thread's bursty pull of it:
// the scene of the tests where the mix runs against streaming and edits.
#include <chrono>
#include <cmath>
#include <cstdint>
#include <thread>
#include <utility>
#include <vector>

#include "platform/thread_checks.h"
#include "playback/live_mixer.h"
#include "playback/playback_engine.h"
#include "project/layer.h"

namespace korvel::test {

// A placeholder layer reloads as silence of its duration: no file needed.
inline LayerResult Placeholder(float start, float duration) {
    LayerResult layer;
    layer.isSketch = true;
    layer.startTime = start;
    layer.duration = duration;
    return layer;
}

// `count` short released voices over 300 s, each with a placeholder layer,
// and a steady voice of `steadySeconds` from `steadyStart`, the last one,
// whose layer (number `count`) is not streamed. The engine plays from the
// steady voice's start; the placeholder layers come back.
inline std::vector<LayerResult> FillStreamingVoices(PlaybackEngine& engine, int rate, int count, float steadyStart,
                                                    float steadySeconds) {
    std::vector<LayerResult> layers;
    layers.reserve(static_cast<std::size_t>(count));
    PrepareVoices(engine, rate, count + 1);
    for (int i = 0; i < count; ++i) {
        const float start = 300.0f * static_cast<float>(i) / static_cast<float>(count);
        layers.push_back(Placeholder(start, 0.25f));
        Voice voice;
        voice.startTime = start;
        voice.duration = 0.25f;
        voice.resultIndex = i;
        voice.resultId = i + 1;
        voice.unloaded = true;
        AppendVoice(engine, std::move(voice), 0.0f, 0.0f);
    }
    Voice steady;
    steady.startTime = steadyStart;
    steady.duration = steadySeconds;
    steady.frameCount = static_cast<std::int32_t>(steadySeconds * static_cast<float>(rate));
    steady.samplesL.assign(static_cast<std::size_t>(steady.frameCount), 0.25f);
    steady.resultIndex = count;  // a layer of its own, past the placeholders
    AppendVoice(engine, std::move(steady), 0.0f, 0.0f);
    engine.position.store(static_cast<std::int64_t>(steadyStart) * rate);
    MarkVoicesReady(engine);
    SetEnginePlaying(engine, true);
    return layers;
}

inline bool Sounding(const std::vector<float>& block) {
    for (const float v : block)
        if (std::fabs(v) > 1e-4f) return true;
    return false;
}

struct SilentBlocks {
    int count = 0;
    std::int64_t firstFrame = -1;
};

// The audio thread's part: `block`-frame blocks in bursts of ten, 6 ms
// apart, as a sound server pulls them, until the engine reaches `endFrame`;
// the blocks that came out silent.
inline SilentBlocks PullBlocksInBursts(PlaybackEngine& engine, std::uint32_t block, std::int64_t endFrame) {
    SetThreadRole(ThreadRole::Audio);
    SilentBlocks silent;
    std::vector<float> left(block), right(block);
    while (engine.position.load() < endFrame) {
        for (int b = 0; b < 10; ++b) {
            const std::int64_t at = engine.position.load();
            MixPlaybackBlock(engine, left.data(), right.data(), block);
            if (!Sounding(left)) {
                if (silent.firstFrame < 0) silent.firstFrame = at;
                ++silent.count;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(6));
    }
    return silent;
}

}  // namespace korvel::test
