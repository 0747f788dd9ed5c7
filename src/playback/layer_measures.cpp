/*
 * Keeps per-layer measurements (lengths, gains, quantized overview bins, seams and splices) on
 * disk beside a project and hands them back by key. LayerMeasureKey hashes everything a layer's
 * measurement depends on; WriteLayerMeasures copies measures from live voices whose key still
 * matches their layer, FormatLayerMeasures lays them out as bytes with a trailing check sum, and
 * ReadLayerMeasures with ParseLayerMeasures reads them back, returning an empty map on any damage.
 * MeasuresOfVoice and ApplyMeasures convert between a Voice and the stored form. A read map can be
 * passed from the UI thread to a rebuild job through OfferLayerMeasures and
 * TakeOfferedLayerMeasures.
 */
#include "playback/layer_measures.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "library/content_hash.h"
#include "project/file_io.h"
#include "project/project_file_write.h"

namespace korvel {

namespace {

// The file's first eight bytes; ParseLayerMeasures rejects any file that does not start with them.
constexpr char kMagic[8] = {'K', 'V', 'L', 'M', 'E', 'A', 'S', '1'};
// Far above a 20,000-layer project (about 4 KB a layer): anything larger is
// not ours.
constexpr std::uint64_t kMostBytes = 512ull << 20;

// Written by the UI thread before it starts a rebuild, taken by the rebuild
// job; both under OfferedMutex.
std::mutex OfferedMutex;
// The map waiting for the rebuild job; taking it leaves this empty.
LayerMeasureMap Offered;

// The keys and the file's check sum start from plain FNV-1a's basis, apart
// from the library's content hashes.
constexpr std::uint64_t kFnvBasis = 0xcbf29ce484222325ull;

// Folds `size` bytes into `h` with the library's fold; every key and check sum here starts from
// kFnvBasis.
std::uint64_t Fnv(std::uint64_t h, const void* data, std::size_t size) { return ContentHashFold(h, data, size); }

template <typename T>
std::uint64_t FnvValue(std::uint64_t h, T value) {
    // Hashes the value's raw bytes, so the type matters: the same number passed as int32 and as
    // int64 gives different hashes, which is why the file stamps force int64.
    return Fnv(h, &value, sizeof value);
}

// The path is folded first, so moving a file changes the key even when its size and modification
// time do not.
std::uint64_t AddFileStamp(std::uint64_t h, const std::string& path) {
    h = Fnv(h, path.data(), path.size());
    struct stat st {};
    // An empty path or a failed stat folds -1 in place of size and time, so a missing file still
    // yields a stable key that differs from any present file's.
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return FnvValue<std::int64_t>(h, -1);
    h = FnvValue<std::int64_t>(h, st.st_size);
    h = FnvValue<std::int64_t>(h, st.st_mtim.tv_sec);
    return FnvValue<std::int64_t>(h, st.st_mtim.tv_nsec);
}

template <typename T>
void Put(std::string& out, T value) {
    // Appends the value's bytes in host byte order and layout; ParseLayerMeasures reads them back
    // the same way.
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// Once a read would run past the end, `ok` stays false and every later Get returns a zero value,
// so callers can check `ok` once after a run of reads.
struct Reader {
    std::string_view bytes;
    std::size_t at = 0;
    bool ok = true;

    template <typename T>
    T Get() {
        T value{};
        // `at` only grows by reads that fitted, so `bytes.size() - at` never wraps.
        if (!ok || bytes.size() - at < sizeof value) {
            ok = false;
            return value;
        }
        std::memcpy(&value, bytes.data() + at, sizeof value);
        at += sizeof value;
        return value;
    }
};

bool Finite(float v) { return std::isfinite(v); }

void QuantizeBins(const std::array<float, kVoiceOverviewBins>& bins, float largest,
                  std::array<std::uint8_t, kVoiceOverviewBins>& out) {
    for (std::size_t i = 0; i < bins.size(); ++i) {
        // Each bin becomes its share of `largest` on 0..255, rounded: a bin of 0.3 with largest
        // 0.6 gives 0.5 * 255 = 127.5, stored as 128. With `largest` zero or below, every bin is
        // stored as 0 and nothing is divided.
        const float q = largest > 0.0f ? std::round(std::clamp(bins[i] / largest, 0.0f, 1.0f) * 255.0f) : 0.0f;
        out[i] = static_cast<std::uint8_t>(q);
    }
}

}  // namespace

// Any change to the layer's saved text, its sketch flag, its files' stamps (the three alloy files
// only in alloy mode), the rate or a loudness target gives a different key.
std::uint64_t LayerMeasureKey(const LayerResult& layer, std::int32_t sampleRate, const PlaybackEngine& engine) {
    const std::string saved = LayerSavedText(layer);
    std::uint64_t h = Fnv(kFnvBasis, saved.data(), saved.size());
    h = FnvValue(h, layer.isSketch);
    h = AddFileStamp(h, layer.filepath);
    if (layer.procMode == kProcModeAlloy) {
        h = AddFileStamp(h, layer.alloyMid.filepath);
        h = AddFileStamp(h, layer.alloyHigh.filepath);
        h = AddFileStamp(h, layer.alloyEnv.filepath);
    }
    h = FnvValue(h, sampleRate);
    h = FnvValue(h, engine.normalizeLUFS);
    for (float target : engine.groupTargetLUFS) h = FnvValue(h, target);
    return h;
}

LayerMeasures MeasuresOfVoice(const Voice& voice, float layerNormGain) {
    LayerMeasures m;
    m.frameCount = voice.frameCount;
    m.duration = voice.duration;
    m.stereo = voice.stereo;
    m.silentStandIn = voice.silentStandIn;
    m.baseGain = voice.baseGain;
    m.voiceNormGain = voice.normGain;
    m.layerNormGain = layerNormGain;
    // Both peak and RMS bins are quantized against the largest peak bin, so ApplyMeasures scales
    // them back by this one value.
    m.largestPeak = *std::max_element(voice.overviewPeak.begin(), voice.overviewPeak.end());
    QuantizeBins(voice.overviewPeak, m.largestPeak, m.peakBins);
    QuantizeBins(voice.overviewRms, m.largestPeak, m.rmsBins);
    // Clamped to 0..max so that a negative or oversized count copies nothing past the voice's
    // arrays.
    const auto seams = static_cast<std::size_t>(std::clamp(voice.seamCount, 0, kVoiceMaxSeams));
    m.seamPositions.assign(voice.seamPositions.begin(), voice.seamPositions.begin() + seams);
    m.seamWidths.assign(voice.seamWidths.begin(), voice.seamWidths.begin() + seams);
    const auto splices = static_cast<std::size_t>(std::clamp(voice.spliceCount, 0, kVoiceMaxSplices));
    m.splices.assign(voice.splices.begin(), voice.splices.begin() + splices);
    return m;
}

// `gain` and `baseGain` both take the stored base gain; `layerNormGain` is not written to the
// voice.
void ApplyMeasures(const LayerMeasures& m, Voice& voice) {
    voice.frameCount = m.frameCount;
    voice.duration = m.duration;
    voice.stereo = m.stereo;
    voice.silentStandIn = m.silentStandIn;
    voice.gain = m.baseGain;
    voice.baseGain = m.baseGain;
    voice.normGain = m.voiceNormGain;
    for (std::size_t i = 0; i < m.peakBins.size(); ++i) {
        // Undoes QuantizeBins: 128 with largest 0.6 gives about 0.301, within half a step (largest
        // / 510) of the measured bin.
        voice.overviewPeak[i] = static_cast<float>(m.peakBins[i]) / 255.0f * m.largestPeak;
        voice.overviewRms[i] = static_cast<float>(m.rmsBins[i]) / 255.0f * m.largestPeak;
    }
    const std::size_t seams = std::min<std::size_t>(m.seamPositions.size(), kVoiceMaxSeams);
    std::copy_n(m.seamPositions.begin(), seams, voice.seamPositions.begin());
    // When fewer widths than positions are stored, the voice's remaining widths keep their earlier
    // values.
    std::copy_n(m.seamWidths.begin(), std::min(seams, m.seamWidths.size()), voice.seamWidths.begin());
    voice.seamCount = static_cast<std::int32_t>(seams);
    const std::size_t splices = std::min<std::size_t>(m.splices.size(), kVoiceMaxSplices);
    std::copy_n(m.splices.begin(), splices, voice.splices.begin());
    voice.spliceCount = static_cast<std::int32_t>(splices);
}

std::string FormatLayerMeasures(const LayerMeasureMap& measures) {
    // In key order, so that saving twice writes the same bytes.
    std::vector<const LayerMeasureMap::value_type*> sorted;
    sorted.reserve(measures.size());
    for (const auto& entry : measures) sorted.push_back(&entry);
    std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->first < b->first; });

    // Layout: magic, entry count, each entry's fields in the order below, then an eight-byte check
    // sum over all the bytes before it.
    std::string out(kMagic, sizeof kMagic);
    Put<std::uint32_t>(out, static_cast<std::uint32_t>(sorted.size()));
    for (const auto* entry : sorted) {
        const LayerMeasures& m = entry->second;
        Put(out, entry->first);
        Put(out, m.frameCount);
        Put(out, m.duration);
        Put<std::uint8_t>(out, static_cast<std::uint8_t>((m.stereo ? 1 : 0) | (m.silentStandIn ? 2 : 0)));
        Put(out, m.baseGain);
        Put(out, m.voiceNormGain);
        Put(out, m.layerNormGain);
        Put(out, m.largestPeak);
        out.append(reinterpret_cast<const char*>(m.peakBins.data()), m.peakBins.size());
        out.append(reinterpret_cast<const char*>(m.rmsBins.data()), m.rmsBins.size());
        Put(out, static_cast<std::int32_t>(m.seamPositions.size()));
        for (std::size_t i = 0; i < m.seamPositions.size(); ++i) {
            Put(out, m.seamPositions[i]);
            // A missing width is written as 0, so every seam is a position and width pair as
            // ParseLayerMeasures reads it.
            Put(out, i < m.seamWidths.size() ? m.seamWidths[i] : 0.0f);
        }
        Put(out, static_cast<std::int32_t>(m.splices.size()));
        for (const FillChunk& c : m.splices) {
            Put(out, c.s);
            Put(out, c.l);
            Put(out, c.x);
        }
    }
    Put(out, Fnv(kFnvBasis, out.data(), out.size()));
    return out;
}

bool ParseLayerMeasures(std::string_view bytes, LayerMeasureMap& measures) {
    measures.clear();
    constexpr std::size_t kSum = sizeof(std::uint64_t);
    // The smallest valid file is magic, count and sum: 20 bytes, holding zero entries.
    if (bytes.size() < sizeof kMagic + sizeof(std::uint32_t) + kSum) return false;
    if (std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) return false;
    const std::string_view body = bytes.substr(0, bytes.size() - kSum);
    std::uint64_t sum = 0;
    std::memcpy(&sum, bytes.data() + body.size(), kSum);
    // The sum is checked before any entry is read, so a changed byte anywhere rejects the whole
    // file.
    if (Fnv(kFnvBasis, body.data(), body.size()) != sum) return false;

    Reader in{body, sizeof kMagic};
    const auto count = in.Get<std::uint32_t>();
    // Every entry takes at least its bins: a count beyond the bytes is damage.
    if (count > body.size() / (2 * kVoiceOverviewBins)) return false;
    measures.reserve(count);
    for (std::uint32_t n = 0; n < count && in.ok; ++n) {
        LayerMeasures m;
        const auto key = in.Get<std::uint64_t>();
        m.frameCount = in.Get<std::int32_t>();
        m.duration = in.Get<float>();
        const auto flags = in.Get<std::uint8_t>();
        m.stereo = (flags & 1) != 0;
        m.silentStandIn = (flags & 2) != 0;
        m.baseGain = in.Get<float>();
        m.voiceNormGain = in.Get<float>();
        m.layerNormGain = in.Get<float>();
        m.largestPeak = in.Get<float>();
        for (auto* bins : {&m.peakBins, &m.rmsBins})
            for (std::uint8_t& q : *bins) q = in.Get<std::uint8_t>();
        const auto seams = in.Get<std::int32_t>();
        // An out-of-range count rejects the whole file, not just the entry: the map is cleared
        // before returning.
        if (seams < 0 || seams > kVoiceMaxSeams) return measures.clear(), false;
        for (std::int32_t i = 0; i < seams && in.ok; ++i) {
            m.seamPositions.push_back(in.Get<float>());
            m.seamWidths.push_back(in.Get<float>());
        }
        const auto splices = in.Get<std::int32_t>();
        if (splices < 0 || splices > kVoiceMaxSplices) return measures.clear(), false;
        for (std::int32_t i = 0; i < splices && in.ok; ++i) {
            FillChunk c;
            c.s = in.Get<std::int32_t>();
            c.l = in.Get<std::int32_t>();
            c.x = in.Get<std::int32_t>();
            m.splices.push_back(c);
        }
        // Rejects negative frame counts, negative durations or peaks, and any non-finite gain or
        // time.
        const bool sane = m.frameCount >= 0 && Finite(m.duration) && m.duration >= 0.0f && Finite(m.baseGain) &&
                          Finite(m.voiceNormGain) && Finite(m.layerNormGain) && Finite(m.largestPeak) && m.largestPeak >= 0.0f;
        if (!in.ok || !sane) return measures.clear(), false;
        measures[key] = std::move(m);
    }
    // Bytes left over after the last entry also reject the file.
    if (!in.ok || in.at != body.size()) return measures.clear(), false;
    return true;
}

// For example, "song.kv" keeps its measures in "song.kv.measures".
std::string LayerMeasuresPath(const std::string& projectPath) { return projectPath + ".measures"; }

LayerMeasureMap ReadLayerMeasures(const std::string& projectPath) {
    LayerMeasureMap measures;
    std::string bytes;
    const std::string path = LayerMeasuresPath(projectPath);
    // Any read result other than Ok returns an empty map with no message; only content that fails
    // to parse is logged.
    if (ReadFileWithin(path, kMostBytes, bytes) != LimitedRead::Ok) return measures;
    // A failed parse has already cleared the map, so the damaged file yields an empty map.
    if (!ParseLayerMeasures(bytes, measures))
        std::printf("[Project] Layer measures not used (damaged): %s\n", path.c_str());
    return measures;
}

bool WriteLayerMeasures(const std::string& projectPath, const std::vector<LayerResult>& layers,
                        std::int32_t rate) {
    PlaybackEngine& engine = LivePlaybackEngine;
    // Before the engine is ready nothing is written, and an existing file is left as it was.
    if (!engine.ready.load(std::memory_order_acquire)) return false;
    LayerMeasureMap measures;
    {
        // Held only to read: an export's loads change lengths under the voice
        // lock, the list's storage under the other.
        std::lock_guard storage(engine.voiceStorageMutex);
        std::lock_guard quiet(engine.voiceMutex.RawMutex());
        for (const Voice& voice : engine.voices) {
            // Skips voices whose layer index is out of range, whose index now names another layer
            // (id mismatch) or that have no key (zero).
            if (voice.resultIndex < 0 || static_cast<std::size_t>(voice.resultIndex) >= layers.size()) continue;
            const LayerResult& layer = layers[static_cast<std::size_t>(voice.resultIndex)];
            if (layer.id != voice.resultId || voice.measureKey == 0) continue;
            // A layer changed since its voice was rendered is measured again.
            if (LayerMeasureKey(layer, rate, engine) != voice.measureKey) continue;
            // Keyed by the measure key, so two voices with the same key leave one entry, the last
            // one seen.
            measures[voice.measureKey] = MeasuresOfVoice(voice, layer.normGain);
        }
    }
    std::error_code error;
    // An empty map still writes a file, holding a count of zero.
    if (WriteFileAtomic(LayerMeasuresPath(projectPath), FormatLayerMeasures(measures), error)) return true;
    std::printf("[Project] Layer measures not written: %s\n", error.message().c_str());
    return false;
}

void OfferLayerMeasures(LayerMeasureMap measures) {
    std::lock_guard lock(OfferedMutex);
    // Replaces any earlier offer that was not taken.
    Offered = std::move(measures);
}

LayerMeasureMap TakeOfferedLayerMeasures() {
    std::lock_guard lock(OfferedMutex);
    // Leaves an empty map behind, so a second take before the next offer returns nothing.
    return std::exchange(Offered, {});
}

}  // namespace korvel
