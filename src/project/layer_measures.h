#pragma once
// What rendering measured of each layer (its voice's length, overview, peak
// cap and loudness gain), kept in a file beside the project so that an open
// renders only the voices it streams in. Each entry is keyed by the layer's
// saved form, the bytes of its source files, the sample rate and the
// loudness targets: a changed layer misses and is rendered again. The file
// also keeps how each source was when its bytes were hashed, so that an open
// reads a source again only where its times cannot vouch for it. A damaged or
// missing file only means rendering again.
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "playback/playback_engine.h"
#include "project/file_unchanged.h"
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

// How each source file the keys were made from was seen, by path.
using MeasuredSources = std::map<std::string, FileSeen>;

// The key of a layer rendered at `sampleRate` into `engine`'s loudness
// settings. Looks at its source files: their bytes are hashed the first time,
// then again only where their times cannot vouch for them (see
// file_unchanged.h), and once a pass at most.
std::uint64_t LayerMeasureKey(const LayerResult& layer, std::int32_t sampleRate, const PlaybackEngine& engine);

// The voice's measures, as RenderLayerVoice left them.
LayerMeasures MeasuresOfVoice(const Voice& voice, float layerNormGain);
// Gives a voice its measures: its length, overview, seams and splices, gains.
void ApplyMeasures(const LayerMeasures& measures, Voice& voice);

std::string FormatLayerMeasures(const LayerMeasureMap& measures, const MeasuredSources& sources = {});
// False, with `measures` (and `sources`) empty, for anything but a whole,
// well-formed file.
bool ParseLayerMeasures(std::string_view bytes, LayerMeasureMap& measures, MeasuredSources* sources = nullptr);
// What the file's last eight bytes hold: the check sum of the bytes before.
std::uint64_t LayerMeasuresCheckSum(std::string_view body);

// The file beside the project.
std::string LayerMeasuresPath(const std::string& projectPath);
// Reads the file beside the project; empty when missing or damaged. What it
// says of the sources is taken for the keys made from now on.
LayerMeasureMap ReadLayerMeasures(const std::string& projectPath);
// UI thread, on a save: the measures of every rendered voice of
// LivePlaybackEngine whose layer is in `layers`, rendered at `sampleRate`,
// written atomically.
bool WriteLayerMeasures(const std::string& projectPath, const std::vector<LayerResult>& layers,
                        std::int32_t sampleRate);

// The measures the next full rebuild may use instead of rendering. Set by
// the UI thread before it starts the rebuild; taken by the rebuild job, which
// begins a new pass of looks at the sources.
void OfferLayerMeasures(LayerMeasureMap measures);
// Offers the measures of the file beside the project, read by the rebuild
// when it takes them (tens of megabytes for a large project: not on the UI
// thread).
void OfferLayerMeasuresOf(const std::string& projectPath);
LayerMeasureMap TakeOfferedLayerMeasures();

}  // namespace korvel
