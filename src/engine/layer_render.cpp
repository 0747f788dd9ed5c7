// [SECTION] Placement
// [SECTION] Scales
// [SECTION] Overview and loaders
// [SECTION] Audio by processing mode
// [SECTION] Scale tuning
// [SECTION] RenderLayerVoice
// [SECTION] Published layers
#include "engine/layer_render.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "dsp/alloy_render.h"
#include "dsp/eq.h"
#include "dsp/flush_denormals.h"
#include "dsp/loudness.h"
#include "dsp/pitch.h"
#include "dsp/resampler.h"
#include "engine/build_routines.h"
#include "engine/published_layers.h"
#include "engine/loop_fill.h"
#include "library/decoded_source_cache.h"
#include "library/file_id.h"
#include "library/library.h"
#include "library/relink.h"
#include "playback/playback_engine.h"
#include "playback/source_region.h"
#include "project/layer_measures.h"

namespace korvel {

// [SECTION] Placement

float LayerGainTaper(float weight) {
    // Weights up to 0.7 keep full gain. Above that, gain falls linearly to 0.7 at weight 0.85 and
    // stays there, so 0.775 gives 0.85.
    return weight <= 0.7f ? 1.0f : 1.0f - 0.3f * std::min(1.0f, (weight - 0.7f) / 0.15f);
}

float LayerVoiceGain(const LayerResult& layer) {
    return LayerGainTaper(layer.weight) * layer.layerGain * layer.userVolume;
}

float VoicePeakCap(const Voice& voice, bool bounced) {
    const float peak = voice.largestPeak;
    // A voice peaking above 0.5 is scaled so its peak lands at 0.5, so a peak of 0.8 gives 0.625.
    // Bounced voices are never scaled.
    return peak > 0.5f && !bounced ? 0.5f / peak : 1.0f;
}

float RenderedVoiceGain(const LayerResult& layer, const Voice& voice) {
    // The voice's own ownFades flag stands in for the bounce flag.
    return LayerVoiceGain(layer) * VoicePeakCap(voice, voice.ownFades);
}

std::uint32_t PlacementSeed(std::int32_t track, std::int32_t eventIndex) {
    // A given track and event index always give the same seed, so a layer keeps its place across
    // renders. Unsigned multiplication wraps, so negative indices are also usable.
    return (static_cast<std::uint32_t>(track) * 0x9E37u) ^ (static_cast<std::uint32_t>(eventIndex) * 0x9E3779B1u) ^
           0x9E3779B9u;
}

SpatialPlacement PlaceLayerSpatially(std::int32_t group, std::uint32_t seed, float weight,
                                     const std::array<float, kLayerBandCount>& bandProfile) {
    // Any group other than 1 or 2 keeps these widest ranges. Group 1 narrows them and has no
    // height.
    float azimuthRange = 2.9670596f, widthRange = 2.268928f, heightRange = 0.38397244f;
    if (group == 1) {
        azimuthRange = 0.6981317f, widthRange = 0.8726646f, heightRange = 0.0f;
    } else if (group == 2) {
        azimuthRange = 1.7453293f, widthRange = 1.4835298f, heightRange = 0.17453292f;
    }
    // Sixteen bits of the mixed seed are taken. u maps them onto -1 .. 1, so 0 gives -1 and 65535
    // gives 1.
    const std::uint32_t h = ((seed * 0x3779B1u) >> 8) & 0xFFFFu;
    const float u = static_cast<float>(h) / 65535.0f * 2.0f - 1.0f;
    // A NaN weight counts as 0.
    const float w = std::isnan(weight) ? 0.0f : std::clamp(weight, 0.0f, 1.0f);
    float total = 0.0f;
    for (float b : bandProfile) total += b;
    float widthFactor = w, heightFactor = w, azimuthFactor = w;
    // With an all-zero profile, every factor follows the weight alone.
    if (total > 1e-6f) {
        std::array<float, kLayerBandCount> s{};
        for (int i = 0; i < kLayerBandCount; ++i) s[i] = bandProfile[i] / total;
        // s holds band shares. "high" grows with bands 3 and 4, and "sub" with band 0. "spread" is
        // 0 when one band holds everything and reaches 1 once the largest share is 0.2 or less.
        const float high = std::clamp(2.0f * (s[3] + s[4]), 0.0f, 1.0f);
        const float sub = std::clamp(2.0f * s[0], 0.0f, 1.0f);
        const float spread = std::clamp((1.0f - *std::max_element(s.begin(), s.end())) * 1.25f, 0.0f, 1.0f);
        widthFactor = std::clamp(0.6f * w + 0.4f * spread, 0.0f, 1.0f);
        heightFactor = 0.5f * high + 0.5f * w;
        azimuthFactor = std::clamp((1.0f - 0.5f * sub) * w, 0.0f, 1.0f);
    }
    // Azimuth uses 30 to 100% of its range, scaled by u. Width uses 35 to 100%, and height 0 to
    // 100%. Even weight 0 is placed off centre by u.
    return {u * azimuthRange * (0.7f * azimuthFactor + 0.3f), (0.65f * widthFactor + 0.35f) * widthRange,
            heightFactor * heightRange};
}

// [SECTION] Scales

const char* const kScaleLabels[kScaleCount] = {
    "Off",         "Major",      "Natural Minor", "Harmonic Minor", "Dorian", "Mixolydian",
    "Pentatonic",  "Minor Pentatonic", "Blues",   "Whole Tone",     "Chromatic", "Maj7",
    "Min7",        "Dom7",       "Sus4",          "Sus2",           "Power (1-5)"};
// Indexed by scaleRoot, 0 .. 11 from C.
const char* const kScaleRootNames[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};

int ScaleIntervals(std::int32_t scaleType, std::array<int, 12>& intervals) {
    // Rows follow kScaleLabels and hold semitone steps above the root. "Off" is empty and
    // "Chromatic" holds all twelve.
    static const std::vector<int> kTable[kScaleCount] = {
        {},
        {0, 2, 4, 5, 7, 9, 11},
        {0, 2, 3, 5, 7, 8, 10},
        {0, 2, 3, 5, 7, 8, 11},
        {0, 2, 3, 5, 7, 9, 10},
        {0, 2, 4, 5, 7, 9, 10},
        {0, 2, 4, 7, 9},
        {0, 3, 5, 7, 10},
        {0, 3, 5, 6, 7, 10},
        {0, 2, 4, 6, 8, 10},
        {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11},
        {0, 4, 7, 11},
        {0, 3, 7, 10},
        {0, 4, 7, 10},
        {0, 5, 7},
        {0, 2, 7},
        {0, 7},
    };
    intervals.fill(0);
    // An unknown type gives count 0 and all-zero intervals, the same as "Off".
    if (scaleType < 0 || scaleType >= kScaleCount) return 0;
    const std::vector<int>& scale = kTable[scaleType];
    std::copy(scale.begin(), scale.end(), intervals.begin());
    return static_cast<int>(scale.size());
}

float ScaleCorrection(std::int32_t scaleType, std::int32_t scaleRoot, float pitchVarShift, int note, float cents) {
    constexpr std::int32_t kChromatic = 10;
    std::array<int, 12> intervals{};
    const int count = ScaleIntervals(scaleType, intervals);
    // The result is a shift in semitones. Chromatic holds every pitch, so it never corrects.
    if (scaleType == kChromatic || count == 0) return 0.0f;
    // pc is the pitch class above the root. Adding 1200, a multiple of 12, keeps fmod's argument
    // positive for shifts down to -1200. Root 0, note 61, 30 cents and no shift give pc 1.3, and
    // in Major the nearest step 2 yields +0.7.
    const float pc = std::fmod(pitchVarShift + static_cast<float>(note) + cents / 100.0f -
                                   static_cast<float>(scaleRoot) + 1200.0f, 12.0f);
    float best = 0.0f;
    bool found = false;
    for (int k = 0; k < count; ++k) {
        float diff = static_cast<float>(intervals[k]) - pc;
        if (diff > 6.0f) diff -= 12.0f;
        if (diff < -6.0f) diff += 12.0f;
        // On a tie, the earlier interval stays.
        if (!found || std::fabs(diff) < std::fabs(best)) {
            best = diff;
            found = true;
        }
    }
    // A NaN pc makes every diff NaN, and that NaN is returned as 0.
    return std::isnan(best) ? 0.0f : std::clamp(best, -6.0f, 6.0f);
}

// [SECTION] Overview and loaders

void ComputeVoiceOverview(Voice& voice) {
    // The reset comes before the frame check, so a voice without samples reports an all-zero
    // overview.
    voice.overviewPeak.fill(0.0f);
    voice.overviewRms.fill(0.0f);
    voice.largestPeak = 0.0f;
    const std::int64_t frames = std::min<std::int64_t>(voice.frameCount, static_cast<std::int64_t>(voice.samplesL.size()));
    if (frames < 1) return;
    const bool stereo = voice.stereo;
    const auto rightFrames = static_cast<std::int64_t>(voice.samplesR.size());
    // step is frames per bin. With fewer frames than bins, some bins get from == to and stay 0.
    const float step = static_cast<float>(frames) * (1.0f / static_cast<float>(kVoiceOverviewBins));
    for (int i = 0; i < kVoiceOverviewBins; ++i) {
        const auto from = static_cast<std::int64_t>(step * static_cast<float>(i));
        const std::int64_t to = std::min(frames, static_cast<std::int64_t>(step * static_cast<float>(i + 1)));
        float peak = 0.0f;
        double sum = 0.0;
        for (std::int64_t k = from; k < to; ++k) {
            float v = std::fabs(voice.samplesL[static_cast<std::size_t>(k)]);
            // Each frame takes the larger of both channels. Where right is shorter than left, only
            // left is read.
            if (stereo && k < rightFrames) v = std::max(v, std::fabs(voice.samplesR[static_cast<std::size_t>(k)]));
            peak = std::max(peak, v);
            sum += static_cast<double>(v) * v;
        }
        voice.overviewPeak[i] = peak;
        voice.overviewRms[i] = to > from ? static_cast<float>(std::sqrt(sum / static_cast<double>(to - from))) : 0.0f;
    }
    KeepLargestOverviewPeak(voice);
}

namespace {

bool LoadIntoVoice(const std::string& path, float offset, float length, std::int32_t sampleRate, bool stereo,
                   Voice& voice, bool needFrames) {
    std::vector<float> left, right;
    int rate = 0;
    bool isStereo = false;
    if (!GetDecodedSource(path, offset, length, sampleRate, stereo, left, right, rate, isStereo)) return false;
    // A whole-source load treats an empty decode as failure. A segment load accepts it.
    if (needFrames && left.empty()) return false;
    voice.samplesL = std::move(left);
    voice.samplesR = std::move(right);
    voice.stereo = isStereo;
    // The frame count comes from the left channel's length.
    voice.frameCount = static_cast<std::int32_t>(voice.samplesL.size());
    return true;
}

}  // namespace

bool LoadSourceIntoVoice(const std::string& path, float offset, float length, std::int32_t sampleRate, bool stereo,
                         Voice& voice) {
    return LoadIntoVoice(path, offset, length, sampleRate, stereo, voice, true);
}

bool LoadSegmentIntoVoice(const std::string& path, float offset, float length, std::int32_t sampleRate, bool stereo,
                          Voice& voice) {
    return LoadIntoVoice(path, offset, length, sampleRate, stereo, voice, false);
}

namespace {

// [SECTION] Audio by processing mode

double PitchRatio(float semitones) { return std::fabs(semitones) > 0.01f ? std::pow(2.0, semitones / 12.0) : 1.0; }

std::int64_t ChunkFrames(const std::vector<FillChunk>& chunks) {
    std::int64_t total = 0;
    // Each chunk contributes l - x frames.
    for (const FillChunk& c : chunks) total += static_cast<std::int64_t>(c.l) - c.x;
    return total;
}

// Replaces the layer's stored splices by the fill's whole list.
bool RenderFillInto(LayerResult& layer, double seconds, std::int32_t sampleRate, Voice& voice) {
    std::vector<FillChunk> chunks;
    if (!RenderLoopFill(layer.filepath, layer.sourceOffset, static_cast<float>(seconds), sampleRate, layer.stereo, voice,
                        layer.groupTrack, layer.fillLoop, &chunks))
        return false;
    // An empty list leaves the stored splices as they were.
    if (!chunks.empty()) layer.fillChunks = std::move(chunks);
    return true;
}

struct AudioResult {
    bool ok = false;
    bool spliced = false;  // replayed from the stored list
};

AudioResult RenderAudio(LayerResult& layer, std::int32_t sampleRate, Voice& voice) {
    AudioResult result;
    switch (layer.procMode) {
        case 1: {
            // The fill is rendered ratio times the layer's duration, so pitch shifting later
            // brings it back. With +12 semitones and 2 s, 4 s of fill are rendered.
            const double length = PitchRatio(layer.pitchShift) * layer.duration;
            const std::int64_t wanted = RenderFrames(sampleRate, length);
            const std::int64_t tolerance = RenderFrames(sampleRate, 0.05);
            // Stored splices are replayed only when their total lies within 50 ms of the wanted
            // length. Otherwise a new fill is rendered and its chunks stored.
            if (!layer.fillChunks.empty() && std::llabs(ChunkFrames(layer.fillChunks) - wanted) <= tolerance) {
                bool stereo = layer.stereo;
                result.ok = RenderSpliceVoice(layer, sampleRate, voice, nullptr, nullptr, stereo, static_cast<float>(length));
                result.spliced = result.ok;
            } else {
                result.ok = RenderFillInto(layer, length, sampleRate, voice);
            }
            break;
        }
        case 2:
            // Segment loads accept an empty decode as success.
            result.ok = LoadSegmentIntoVoice(layer.filepath, layer.sourceOffset, layer.sourceDuration, sampleRate,
                                             layer.stereo, voice);
            break;
        case 3:
            result.ok = RenderAlloyLayer(layer, sampleRate, layer.stereo, voice);
            break;
        default:
            // The default load fails on an empty decode.
            result.ok = LoadSourceIntoVoice(layer.filepath, layer.sourceOffset, layer.sourceDuration, sampleRate,
                                            layer.stereo, voice);
            break;
    }
    return result;
}

// [SECTION] Scale tuning

void TuneToScale(LayerResult& layer, const Voice& voice, std::int32_t sampleRate, const Event* event,
                 std::int32_t scaleType, std::int32_t scaleRoot) {
    const std::int64_t frames = voice.frameCount;
    // This needs frameCount within samplesL's size. Both channels are averaged only when right
    // holds enough frames.
    std::vector<float> signal(voice.samplesL.begin(), voice.samplesL.begin() + frames);
    if (voice.stereo && static_cast<std::int64_t>(voice.samplesR.size()) >= frames) {
        for (std::int64_t i = 0; i < frames; ++i) signal[i] = (signal[i] + voice.samplesR[i]) * 0.5f;
    }
    // This finds the loudest window of up to 4096 frames, stepping half a window, and the first
    // one wins ties. With 10000 frames the windows start at 0, 2048 and 4096.
    const std::int64_t window = std::min<std::int64_t>(frames, 4096);
    const std::int64_t hop = std::max<std::int64_t>(1, window / 2);
    std::int64_t best = 0;
    double bestEnergy = -1.0;
    for (std::int64_t start = 0; start + window <= frames; start += hop) {
        double energy = 0.0;
        for (std::int64_t i = start; i < start + window; ++i) energy += static_cast<double>(signal[i]) * signal[i];
        if (energy > bestEnergy) {
            bestEnergy = energy;
            best = start;
        }
    }
    // Up to 8192 frames from the loudest window are read. With 128 or fewer, the pitch is not
    // detected.
    const std::int64_t n = std::min<std::int64_t>(frames - best, 8192);
    if (n <= 128) return;
    float confidence = 0.0f;
    const float f0 = DetectPitch(signal.data() + best, static_cast<int>(n), static_cast<float>(sampleRate), confidence);
    // Only 20 Hz to 10 kHz with confidence above 0.25 is trusted. Otherwise pitchShift stays as it
    // was.
    if (!(f0 > 20.0f && f0 < 10000.0f && confidence > 0.25f)) return;
    // This is the note number on the 440 Hz = 69 scale. 450 Hz gives 69.39, which is note 69 plus
    // 39 cents.
    const double m = 12.0 * std::log2(f0 / 440.0) + 69.0;
    const double r = std::round(m);
    const float cents = static_cast<float>((m - r) * 100.0);
    const int note = static_cast<int>(std::clamp(r, 0.0, 127.0));
    // An event whose scaleTuneOverride is 2 gets no correction, and its pitchShift falls back to
    // pitchVarShift.
    const bool exempt = event && event->scaleTuneOverride == 2;
    const float correction = exempt ? 0.0f : ScaleCorrection(scaleType, scaleRoot, layer.pitchVarShift, note, cents);
    layer.pitchShift = layer.pitchVarShift + correction;
}

void Loudness(PlaybackEngine& engine, LayerResult& layer, Voice& voice, std::int32_t sampleRate) {
    if (!engine.normalizeLUFS || voice.frameCount <= 0) {
        layer.normGain = 1.0f;
        return;
    }
    // The group is clamped to 0..2 to index the per-group targets.
    const float target = engine.groupTargetLUFS[static_cast<std::size_t>(std::clamp(voice.group, 0, 2))];
    const bool stereo = voice.stereo && voice.samplesR.size() >= static_cast<std::size_t>(voice.frameCount);
    const float measured = MeasureLoudness(voice.samplesL.data(), stereo ? voice.samplesR.data() : nullptr,
                                           voice.frameCount, sampleRate);
    // Neither the layer's nor the voice's gain is written on this path.
    if (!(measured > -90.0f)) return;  // silence is never boosted
    // A boost is capped at 18 dB and a cut at 30 dB. A target of -16 with -40 measured asks for 24
    // dB, gets 18 dB, and g is about 7.94.
    const float delta = std::max(std::min(target - measured, 18.0f), -30.0f);
    float g = std::pow(10.0f, delta / 20.0f);
    float peak = 0.0f;
    for (std::int32_t i = 0; i < voice.frameCount; ++i) {
        peak = std::max(peak, std::fabs(voice.samplesL[static_cast<std::size_t>(i)]));
        if (stereo) peak = std::max(peak, std::fabs(voice.samplesR[static_cast<std::size_t>(i)]));
    }
    // The gain never lifts the peak above 0.891, so a peak of 0.5 caps g at 1.782.
    if (peak > 0.0f) g = std::min(g, 0.891f / peak);
    // The same sound measured again comes back within a hair of the gain the
    // layer holds (the one saved with it): that one stays, so a re-render
    // after an undo or an open leaves the project as it was saved. Half a
    // percent is 0.04 dB, far below what is heard.
    constexpr float kSameGain = 0.005f;
    if (layer.normGain > 0.0f && std::fabs(g / layer.normGain - 1.0f) < kSameGain) g = layer.normGain;
    voice.normGain = g;
    layer.normGain = g;
}

// The live engine keeps samples only for the voices in the stream window
// around the play position: the others are released as soon as their
// loudness and overview are measured, so that a build or an open never holds
// the whole project's audio. Streaming, the export and the bounce load them
// again when needed.
bool OutsideStreamWindow(const PlaybackEngine& engine, double start, double duration) {
    // Only the live engine releases samples. Any other engine keeps them.
    if (&engine != &LivePlaybackEngine) return false;
    const std::int32_t rate = engine.sampleRate.load(std::memory_order_acquire);
    if (rate < 1) return false;
    // The position in frames divided by the rate gives seconds.
    const double t = static_cast<double>(engine.position.load(std::memory_order_acquire)) / rate;
    const double w = engine.streamWindowSeconds;
    // The voice is outside when its span misses (t - w, t + w). With t = 60 s and w = 10 s, a
    // voice over 0 .. 45 s is outside, and one over 45 .. 55 s is not.
    return !(t - w < start + duration && t + w > start);
}

void ReleaseOutsideStreamWindow(const PlaybackEngine& engine, Voice& voice) {
    if (!OutsideStreamWindow(engine, voice.startTime, voice.duration)) return;
    // Swapped with empty vectors: assigning {} would keep the capacity.
    std::vector<float>().swap(voice.samplesL);
    std::vector<float>().swap(voice.samplesR);
    // unloaded marks the voice for streaming to load again.
    voice.unloaded = true;
}

// The layer's and its event's gain curves onto the voice.
void SetVoiceCurves(Voice& voice, const LayerResult& layer, const Event* event) {
    if (layer.hasIntGain) {
        voice.intGain = layer.intGain;
        voice.hasIntGain = true;
    }
    if (layer.hasFillGain) {
        voice.fillGain = layer.fillGain;
        voice.hasFillGain = true;
        // The fill curve spans the event's duration when the event is known, and the layer's
        // otherwise.
        voice.fillGainSpan = event ? event->duration : layer.duration;
    }
    if (layer.hasDeconGain) {
        voice.deconGain = layer.deconGain;
        voice.hasDeconGain = true;
    }
    if (layer.procMode == kProcModeLoopFill && event) {
        // An immutable copy: edits of the events never reach the audio thread.
        voice.eventCurve = std::make_shared<const CurvePoints>(event->intensity);
        voice.eventCurveLength = kCurvePoints;
        voice.intensityScale = event->intensityScale;
        voice.eventCurveIsBed = IsKind(event->shape, EventKind::Bed);
    }
}

// Counts renders for the open's tests and benchmark; any rendering thread.
std::atomic<std::int64_t> RenderCount{0};

// A source the layer names that cannot be read now.
bool SourcesOutOfReach(const LayerResult& layer) {
    // An empty path counts as in reach.
    const auto outOfReach = [](const std::string& path) { return !path.empty() && !SourceReadable(path); };
    if (outOfReach(layer.filepath)) return true;
    return layer.procMode == kProcModeAlloy && (outOfReach(layer.alloyMid.filepath) ||
                                                outOfReach(layer.alloyHigh.filepath) ||
                                                outOfReach(layer.alloyEnv.filepath));
}

}  // namespace

// [SECTION] RenderLayerVoice

std::int64_t LayerRenderCount() { return RenderCount.load(std::memory_order_relaxed); }

// A muted event mutes all of its layers.
bool LayerVoiceMuted(const LayerResult& layer, const Event* event) {
    return IsLayerSilenced(layer) || (event != nullptr && event->muted);
}

// A layer without a file gets a voice only as a sketch.
bool LayerGetsVoice(const LayerResult& layer) { return !layer.filepath.empty() || layer.isSketch; }

void RenderLayerVoice(PlaybackEngine& engine, LayerResult& layer, std::int32_t resultIndex,
                      std::int32_t sampleRate, const float* eventGains, std::int32_t eventCount,
                      const Event* events, std::int32_t scaleType, std::int32_t scaleRoot, bool keepPlaceholders,
                      const LayerMeasureMap* measured) {
    if (!LayerGetsVoice(layer)) return;
    if (sampleRate < 1) return;
    // Alloy renders run recursive filters: subnormals would slow them badly.
    const ScopedFlushDenormals flush;

    // The resolved path replaces the stored one only when resolution gives one.
    if (!layer.fileId.empty()) {
        const std::string resolved = ResolveFileId(layer.fileId, layer.filepath);
        if (!resolved.empty()) layer.filepath = resolved;
    }
    if (layer.procMode == kProcModeAlloy) {
        RefreshPathFromFileId(layer.alloyMid.filepath, layer.alloyMid.fileId);
        RefreshPathFromFileId(layer.alloyHigh.filepath, layer.alloyHigh.fileId);
        RefreshPathFromFileId(layer.alloyEnv.filepath, layer.alloyEnv.fileId);
    }

    Voice voice;
    // The voice starts at the placed start, including the onset spread offset.
    voice.startTime = layer.startTime + layer.deconOffset;
    voice.duration = layer.duration;
    const SpatialPlacement place = PlaceLayerSpatially(std::clamp(layer.group, 0, 2),
                                                       PlacementSeed(layer.track, layer.eventIdx), layer.weight,
                                                       layer.bandEnergies);
    voice.azimuth = place.azimuth;
    voice.width = place.width;
    voice.height = place.height;
    voice.gain = LayerVoiceGain(layer);

    voice.group = layer.group;
    voice.eventIndex = layer.eventIdx;
    // This one range check guards both eventGains and events.
    const bool eventKnown = layer.eventIdx >= 0 && layer.eventIdx < eventCount;
    if (eventGains && eventKnown) voice.eventGain = eventGains[layer.eventIdx];
    const Event* event = events && eventKnown ? &events[layer.eventIdx] : nullptr;
    if (event) voice.reverbSend = event->reverbSend;
    voice.muted = LayerVoiceMuted(layer, event);

    // A layer measured before, far from the play position, needs none of
    // its samples now: streaming renders it when it comes near.
    const LayerMeasures* known = nullptr;
    // Saved measures are used only for a layer outside the stream window. A layer near the play
    // position is rendered in full.
    if (measured && !measured->empty()) {
        voice.measureKey = LayerMeasureKey(layer, sampleRate, engine);
        const auto it = measured->find(voice.measureKey);
        if (it != measured->end() && OutsideStreamWindow(engine, voice.startTime, it->second.duration))
            known = &it->second;
    }
    // This path decodes nothing. It applies the saved measures and normGain, still sets the curves
    // and the bounce fades, and appends an unloaded voice.
    if (known) {
        ApplyMeasures(*known, voice);
        layer.normGain = known->layerNormGain;
        voice.unloaded = true;
        voice.resultIndex = resultIndex;
        voice.resultId = layer.id;
        SetVoiceCurves(voice, layer, event);
        if (event && IsKind(event->shape, EventKind::Clip) && !event->bounceSource.empty()) voice.ownFades = true;
        AppendVoice(engine, std::move(voice), layer.fadeIn, layer.fadeOut);
        return;
    }
    // Only real renders are counted, never reuse of saved measures.
    RenderCount.fetch_add(1, std::memory_order_relaxed);

    AudioResult audio;
    // Sketches skip the audio, so audio.ok stays false and they get silence.
    if (!layer.isSketch) audio = RenderAudio(layer, sampleRate, voice);
    if (!audio.ok) {
        // A file out of reach now is no placeholder: the layer sounds again
        // once its drive is back.
        if (!keepPlaceholders && !SourcesOutOfReach(layer)) layer.isSketch = true;
        // The silence lasts at least one frame, or the layer's duration. silentStandIn is set
        // whenever a file was named.
        const std::int64_t frames = std::max<std::int64_t>(1, RenderFrames(sampleRate, layer.duration));
        voice.samplesL.assign(static_cast<std::size_t>(frames), 0.0f);
        voice.samplesR.clear();
        voice.frameCount = static_cast<std::int32_t>(frames);
        voice.stereo = false;
        voice.silentStandIn = !layer.filepath.empty();
    }
    voice.resultIndex = resultIndex;
    voice.resultId = layer.id;

    // Both channels get the same EQ, and the right channel is limited to its own length.
    if (layer.hasEq && voice.frameCount > 0) {
        ApplyFiveBandEq(voice.samplesL.data(), voice.frameCount, sampleRate, layer.eqGains.data());
        if (voice.stereo && !voice.samplesR.empty())
            ApplyFiveBandEq(voice.samplesR.data(), std::min<std::int32_t>(voice.frameCount, static_cast<std::int32_t>(voice.samplesR.size())),
                            sampleRate, layer.eqGains.data());
    }

    // Kept so a change of pitch by tuning can be detected.
    const float pitchBefore = layer.pitchShift;
    // Tuning is skipped when placeholders are kept, when the scale is "Off", for 128 frames or
    // fewer, and when stored splices were replayed.
    if (!keepPlaceholders && scaleType != 0 && voice.frameCount > 128 && !audio.spliced) {
        TuneToScale(layer, voice, sampleRate, event, scaleType, scaleRoot);
    }
    // A loop fill tuned to another pitch needs another length of fill.
    if (layer.procMode == kProcModeLoopFill && !layer.isSketch && layer.pitchShift != pitchBefore &&
        std::fabs(layer.pitchShift) > 0.01f && !layer.filepath.empty() && voice.frameCount > 0 &&
        std::fabs(voice.frameCount - sampleRate * PitchRatio(layer.pitchShift) * layer.duration) > 0.05 * sampleRate) {
        // The fill is re-rendered only when its length is more than 50 ms off ratio × duration. It
        // goes into a scratch voice, so a failed or empty fill leaves the current samples, and
        // only the audio, seam and splice fields are taken over.
        auto scratch = std::make_unique<Voice>();
        std::vector<FillChunk> chunks;
        if (RenderLoopFill(layer.filepath, layer.sourceOffset,
                           static_cast<float>(PitchRatio(layer.pitchShift) * layer.duration), sampleRate, layer.stereo,
                           *scratch, layer.groupTrack, layer.fillLoop, &chunks) &&
            scratch->frameCount > 0) {
            voice.samplesL = std::move(scratch->samplesL);
            voice.samplesR = std::move(scratch->samplesR);
            voice.stereo = scratch->stereo;
            voice.frameCount = scratch->frameCount;
            voice.seamPositions = scratch->seamPositions;
            voice.seamWidths = scratch->seamWidths;
            voice.seamCount = scratch->seamCount;
            voice.splices = scratch->splices;
            voice.spliceCount = scratch->spliceCount;
            layer.fillChunks = std::move(chunks);
        }
    }

    // Resampling to frameCount / ratio frames shifts pitch and sets the length, capped at
    // MaxRenderFrames. At +12 semitones, 48000 frames become 24000. A loop fill rendered ratio ×
    // duration long comes back to the layer's duration.
    if (std::fabs(layer.pitchShift) > 0.01f && voice.frameCount > 64) {
        const double ratio = std::pow(2.0, layer.pitchShift / 12.0);
        const double n = std::min(std::trunc(voice.frameCount / ratio + 0.5), static_cast<double>(MaxRenderFrames(sampleRate)));
        if (n > 0.0) {
            ResampleSincToLength(voice.samplesL, static_cast<int>(n), ratio);
            if (voice.stereo && !voice.samplesR.empty()) ResampleSincToLength(voice.samplesR, static_cast<int>(n), ratio);
            voice.frameCount = static_cast<std::int32_t>(n);
            voice.duration = static_cast<float>(n / sampleRate);
        }
    }

    // The curves are set after resampling, once the final length is known.
    SetVoiceCurves(voice, layer, event);

    // The overview must come before the peak cap, which reads largestPeak.
    ComputeVoiceOverview(voice);
    // A bounce holds the mix of the events it replaced at the level they
    // were heard: levelling it again would change what is heard.
    const bool bounced = event && IsKind(event->shape, EventKind::Clip) && !event->bounceSource.empty();
    voice.gain *= VoicePeakCap(voice, bounced);
    // baseGain excludes the loudness gain, which Loudness writes to normGain.
    voice.baseGain = voice.gain;
    if (bounced) {
        layer.normGain = 1.0f;
        voice.ownFades = true;
    } else {
        Loudness(engine, layer, voice, sampleRate);
    }

    // Only the live engine records a measure key on rendered voices.
    if (&engine == &LivePlaybackEngine) voice.measureKey = LayerMeasureKey(layer, sampleRate, engine);
    // Release comes last, after the overview and loudness have been measured from the samples.
    ReleaseOutsideStreamWindow(engine, voice);
    AppendVoice(engine, std::move(voice), layer.fadeIn, layer.fadeOut);
}

}  // namespace korvel

// [SECTION] Published layers

namespace korvel {

void RenderPublishedLayerVoice(PlaybackEngine& engine, std::vector<LayerResult>& layers, std::size_t index,
                               std::int32_t sampleRate, const float* eventGains, std::int32_t eventCount,
                               const Event* events, std::int32_t scaleType, std::int32_t scaleRoot,
                               bool keepPlaceholders, const LayerMeasureMap* measured) {
    // The render runs on a copy, without PublishedLayersMutex. Only the write-back of the changed
    // layer holds the lock.
    LayerResult layer = layers[index];
    RenderLayerVoice(engine, layer, static_cast<std::int32_t>(index), sampleRate, eventGains, eventCount, events,
                     scaleType, scaleRoot, keepPlaceholders, measured);
    std::lock_guard lock(PublishedLayersMutex);
    layers[index] = std::move(layer);
}

}  // namespace korvel
