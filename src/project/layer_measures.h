#pragma once
// What rendering measured of each layer (its voice's length, overview, peak
// cap and loudness gain), kept in a file beside the project so that an open
// renders only the voices it streams in. Each entry is keyed by the layer's
// saved form, its source files' sizes and times, the sample rate and the
// loudness targets: a changed layer misses and is rendered again. A damaged
// or missing file only means rendering again.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "playback/playback_engine.h"
#include "project/layer.h"

namespace korvel {

struct LayerMeasures {
    std::int32_t frameCount = 0;
    float duration = 0.0f;
    bool stereo = false;
    bool silentStandIn = false;
    float baseGain = 1.0f;        // the voice's gain with its peak cap
    float voiceNormGain = 1.0f;   // the voice's loudness gain
    float layerNormGain = 1.0f;   // the gain the layer held after the render
    // The overview as 8-bit fractions of its largest peak, which is kept
    // exactly (the mix ceiling reads only that one): a few kilobytes a layer.
    float largestPeak = 0.0f;
    std::array<std::uint8_t, kVoiceOverviewBins> peakBins = {};
    std::array<std::uint8_t, kVoiceOverviewBins> rmsBins = {};
    std::vector<float> seamPositions;
    std::vector<float> seamWidths;
    std::vector<FillChunk> splices;
};

// Measures by key.
using LayerMeasureMap = std::unordered_map<std::uint64_t, LayerMeasures>;

// The key of a layer rendered at `sampleRate` into `engine`'s loudness
// settings; reads its source files' sizes and times.
std::uint64_t LayerMeasureKey(const LayerResult& layer, std::int32_t sampleRate, const PlaybackEngine& engine);

// The voice's measures, as RenderLayerVoice left them.
LayerMeasures MeasuresOfVoice(const Voice& voice, float layerNormGain);
// Gives a voice its measures: its length, overview, seams and splices, gains.
void ApplyMeasures(const LayerMeasures& measures, Voice& voice);

std::string FormatLayerMeasures(const LayerMeasureMap& measures);
// False, with `measures` empty, for anything but a whole, well-formed file.
bool ParseLayerMeasures(std::string_view bytes, LayerMeasureMap& measures);

// The file beside the project.
std::string LayerMeasuresPath(const std::string& projectPath);
// Reads the file beside the project; empty when missing or damaged.
LayerMeasureMap ReadLayerMeasures(const std::string& projectPath);
// UI thread, on a save: the measures of every rendered voice of
// LivePlaybackEngine whose layer is in `layers`, rendered at `sampleRate`,
// written atomically.
bool WriteLayerMeasures(const std::string& projectPath, const std::vector<LayerResult>& layers,
                        std::int32_t sampleRate);

// The measures the next full rebuild may use instead of rendering. Set by
// the UI thread before it starts the rebuild; taken by the rebuild job.
void OfferLayerMeasures(LayerMeasureMap measures);
LayerMeasureMap TakeOfferedLayerMeasures();

}  // namespace korvel
