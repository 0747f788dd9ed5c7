/*
 * Records what rendering measured of each layer's voice in a binary file beside the project, and
 * reads it back so a rebuild can skip rendering layers whose key still matches. A key folds the
 * layer's saved text, its source paths and the hashes of their bytes, the sample rate and the
 * loudness targets. Source hashes are cached in Sources per pass, so that making keys for many
 * layers does not hash the same file again and again. WriteLayerMeasures copies voice measures
 * under the engine's locks, then checks each key again without them before FormatLayerMeasures
 * serializes. ParseLayerMeasures accepts only a whole file whose check sum matches, and the Offer
 * and Take calls hand measures or a project path from the UI thread to the rebuild job.
 */
#include "project/layer_measures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "library/content_hash.h"
#include "project/file_io.h"
#include "project/project_file_write.h"

namespace korvel {

namespace {

// Every file starts with these eight bytes, and ParseLayerMeasures rejects anything else before
// reading further.
constexpr char kMagic[8] = {'K', 'V', 'L', 'M', 'E', 'A', 'S', '2'};
// Far above a 20,000-layer project (about 4 KB a layer): anything larger is
// not ours.
constexpr std::uint64_t kMostBytes = 512ull << 20;
// A source's path in the file: longer than the system's own limit is damage.
constexpr std::uint32_t kMostPathBytes = 4096;

// Written by the UI thread before it starts a rebuild, taken by the rebuild
// job; both under OfferedMutex. The measures, or the project whose file
// holds them: that file is read by the job, off the UI thread.
std::mutex OfferedMutex;
// At most one of Offered and OfferedProject is in use: each Offer call clears the other, and a
// non-empty path wins in TakeOfferedLayerMeasures.
LayerMeasureMap Offered;
std::string OfferedProject;

// The keys and the file's check sum start from plain FNV-1a's basis, apart
// from the library's content hashes.
constexpr std::uint64_t kFnvBasis = 0xcbf29ce484222325ull;

// Keys and the file's check sum both go through this fold, so they change together if it changes.
std::uint64_t Fnv(std::uint64_t h, const void* data, std::size_t size) { return ContentHashFold(h, data, size); }

template <typename T>
std::uint64_t FnvValue(std::uint64_t h, T value) {
    // Folds the value's raw bytes, so the type chosen decides how many: FnvValue<std::int64_t>(h,
    // -1) folds eight, a bool one.
    return Fnv(h, &value, sizeof value);
}

// What is known of each source file keys were made from: how it was when
// last looked at, with the hash of its bytes, and the pass that looked. A
// pass begins with each rebuild and each save; a source whose times cannot
// vouch for it (coarse or recent) is hashed once a pass, not once a layer.
// Every thread that makes keys (the rebuild job, the build's render workers,
// the UI thread's save) uses them under SourcesMutex, never held while a
// file is read.
struct SourceLook {
    FileSeen seen;
    // The SourcePass in which `seen` was confirmed; 0 for entries taken from a measures file.
    std::uint64_t pass = 0;
};
std::mutex SourcesMutex;
std::unordered_map<std::string, SourceLook> Sources;
// Starts at 1 and only grows, so an entry with pass 0 never counts as looked at in the current
// pass.
std::uint64_t SourcePass = 1;

void BeginSourcePass() {
    std::lock_guard lock(SourcesMutex);
    ++SourcePass;
}

// The hash of the bytes of the source at `path`; false when it cannot be read.
bool SourceBytesHash(const std::string& path, std::uint64_t& hash) {
    constexpr std::uint64_t kAnySize = ~0ull;
    SourceLook known;
    bool found = false;
    std::uint64_t pass = 0;
    {
        std::lock_guard lock(SourcesMutex);
        pass = SourcePass;
        if (const auto it = Sources.find(path); it != Sources.end()) {
            known = it->second;
            found = true;
        }
    }
    // Reuses the hash only when the entry was confirmed in this same pass and TimesTellChanges
    // says no; every other case looks at the file again.
    if (found && known.pass == pass && !TimesTellChanges(known.seen)) {
        hash = known.seen.hash;
        return true;
    }
    FileSeen seen = known.seen;
    bool readable = false;
    // A known source is compared with its last look, and a Changed result replaces it with the
    // fresh look; an unknown source is seen for the first time. Any other LookAgain state counts
    // as unreadable.
    if (found) {
        FileSeen now;
        const FileNow state = LookAgain(path, seen, kAnySize, &now);
        if (state == FileNow::Changed) seen = now;
        readable = state == FileNow::Unchanged || state == FileNow::Changed;
    } else {
        readable = SeeFile(path, kAnySize, seen);
    }
    std::lock_guard lock(SourcesMutex);
    // An unreadable source is forgotten, so its next call starts again with SeeFile.
    if (!readable) {
        Sources.erase(path);
        return false;
    }
    // Stamped with the pass read at the start: if BeginSourcePass ran during the read, the entry
    // belongs to the older pass and is looked at again. Two threads may look at one path at once;
    // the later store is kept.
    Sources[path] = {seen, pass};
    hash = seen.hash;
    return true;
}

// The path is folded before the hash of its bytes. An empty or unreadable path folds -1 as eight
// bytes, so the key changes once the file can be read.
std::uint64_t AddSource(std::uint64_t h, const std::string& path) {
    h = Fnv(h, path.data(), path.size());
    std::uint64_t bytes = 0;
    if (path.empty() || !SourceBytesHash(path, bytes)) return FnvValue<std::int64_t>(h, -1);
    return FnvValue(h, bytes);
}

// Sources read from a measures file are taken where nothing newer is known.
void KnowSources(const MeasuredSources& sources) {
    std::lock_guard lock(SourcesMutex);
    // try_emplace keeps any entry already present, since it was seen more recently than the file
    // was written.
    for (const auto& [path, seen] : sources) Sources.try_emplace(path, SourceLook{seen, 0});
}

template <typename F>
void ForEachSourcePath(const LayerResult& layer, F&& f) {
    f(layer.filepath);
    if (layer.procMode == kProcModeAlloy) {
        f(layer.alloyMid.filepath);
        f(layer.alloyHigh.filepath);
        f(layer.alloyEnv.filepath);
    }
}

template <typename T>
void Put(std::string& out, T value) {
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// Once a read falls short, `ok` stays false and every later Get returns a zeroed value, so the
// parser checks `ok` after a group of reads.
struct Reader {
    std::string_view bytes;
    std::size_t at = 0;
    bool ok = true;

    template <typename T>
    T Get() {
        T value{};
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

// Stores each bin as a fraction of `largest` in 0..255: a bin of 0.3 with largest 0.6 gives
// round(0.5 * 255) = 128. A zero largest gives all zeros; bins above it clamp to 255.
void QuantizeBins(const OverviewBins& bins, float largest,
                  std::array<std::uint8_t, kVoiceOverviewBins>& out) {
    for (std::size_t i = 0; i < bins.size(); ++i) {
        const float q = largest > 0.0f ? std::round(std::clamp(bins[i] / largest, 0.0f, 1.0f) * 255.0f) : 0.0f;
        out[i] = static_cast<std::uint8_t>(q);
    }
}

}  // namespace

// WriteLayerMeasures treats a voice key of 0 as no key, so such a voice is never saved.
std::uint64_t LayerMeasureKey(const LayerResult& layer, std::int32_t sampleRate, const PlaybackEngine& engine) {
    const std::string saved = LayerSavedText(layer);
    std::uint64_t h = Fnv(kFnvBasis, saved.data(), saved.size());
    h = FnvValue(h, layer.isSketch);
    ForEachSourcePath(layer, [&h](const std::string& path) { h = AddSource(h, path); });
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
    // Searched again rather than taken from largestPeak: the file must hold
    // the bins' own scale whatever wrote them.
    m.largestPeak = LargestOverviewPeak(voice);
    QuantizeBins(voice.overviewPeak, m.largestPeak, m.peakBins);
    QuantizeBins(voice.overviewRms, m.largestPeak, m.rmsBins);
    // The counts are clamped to 0..kVoiceMaxSeams and 0..kVoiceMaxSplices, so a negative or
    // oversized count copies nothing beyond the voice's arrays.
    const auto seams = static_cast<std::size_t>(std::clamp(voice.seamCount, 0, kVoiceMaxSeams));
    m.seamPositions.assign(voice.seamPositions.begin(), voice.seamPositions.begin() + seams);
    m.seamWidths.assign(voice.seamWidths.begin(), voice.seamWidths.begin() + seams);
    const auto splices = static_cast<std::size_t>(std::clamp(voice.spliceCount, 0, kVoiceMaxSplices));
    m.splices.assign(voice.splices.begin(), voice.splices.begin() + splices);
    return m;
}

void ApplyMeasures(const LayerMeasures& m, Voice& voice) {
    voice.frameCount = m.frameCount;
    voice.duration = m.duration;
    voice.stereo = m.stereo;
    voice.silentStandIn = m.silentStandIn;
    // The voice's working gain restarts at the stored base gain, as it does for baseGain.
    voice.gain = m.baseGain;
    voice.baseGain = m.baseGain;
    voice.normGain = m.voiceNormGain;
    for (std::size_t i = 0; i < m.peakBins.size(); ++i) {
        // Reverses QuantizeBins: 128 / 255 * 0.6 gives about 0.3012, within half a step of the bin
        // that was saved.
        voice.overviewPeak[i] = static_cast<float>(m.peakBins[i]) / 255.0f * m.largestPeak;
        voice.overviewRms[i] = static_cast<float>(m.rmsBins[i]) / 255.0f * m.largestPeak;
    }
    KeepLargestOverviewPeak(voice);
    const std::size_t seams = std::min<std::size_t>(m.seamPositions.size(), kVoiceMaxSeams);
    std::copy_n(m.seamPositions.begin(), seams, voice.seamPositions.begin());
    // With fewer widths than positions, the remaining widths keep whatever the voice held.
    std::copy_n(m.seamWidths.begin(), std::min(seams, m.seamWidths.size()), voice.seamWidths.begin());
    voice.seamCount = static_cast<std::int32_t>(seams);
    const std::size_t splices = std::min<std::size_t>(m.splices.size(), kVoiceMaxSplices);
    std::copy_n(m.splices.begin(), splices, voice.splices.begin());
    voice.spliceCount = static_cast<std::int32_t>(splices);
}

std::string FormatLayerMeasures(const LayerMeasureMap& measures, const MeasuredSources& sources) {
    // In key order, so that saving twice writes the same bytes.
    std::vector<const LayerMeasureMap::value_type*> sorted;
    sorted.reserve(measures.size());
    for (const auto& entry : measures) sorted.push_back(&entry);
    std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->first < b->first; });

    // Layout: magic, source count, each source (path length, path, device, inode, size, three
    // second and nanosecond pairs, hash), entry count, each entry, then an eight-byte check sum of
    // everything before it.
    std::string out(kMagic, sizeof kMagic);
    Put<std::uint32_t>(out, static_cast<std::uint32_t>(sources.size()));
    for (const auto& [path, seen] : sources) {
        Put<std::uint32_t>(out, static_cast<std::uint32_t>(path.size()));
        out.append(path);
        Put(out, seen.device);
        Put(out, seen.inode);
        Put(out, seen.size);
        for (const timespec* t : {&seen.modified, &seen.changed, &seen.taken}) {
            Put<std::int64_t>(out, t->tv_sec);
            Put<std::int64_t>(out, t->tv_nsec);
        }
        Put(out, seen.hash);
    }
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
            // A missing width is written as 0, so each seam always takes eight bytes and the
            // reader can pair them.
            Put(out, i < m.seamWidths.size() ? m.seamWidths[i] : 0.0f);
        }
        Put(out, static_cast<std::int32_t>(m.splices.size()));
        for (const FillChunk& c : m.splices) {
            Put(out, c.s);
            Put(out, c.l);
            Put(out, c.x);
        }
    }
    Put(out, LayerMeasuresCheckSum(out));
    return out;
}

std::uint64_t LayerMeasuresCheckSum(std::string_view body) { return Fnv(kFnvBasis, body.data(), body.size()); }

bool ParseLayerMeasures(std::string_view bytes, LayerMeasureMap& measures, MeasuredSources* sourcesOut) {
    measures.clear();
    if (sourcesOut) sourcesOut->clear();
    constexpr std::size_t kSum = sizeof(std::uint64_t);
    // The smallest whole file is magic, two counts and the sum: 8 + 4 + 4 + 8 = 24 bytes.
    if (bytes.size() < sizeof kMagic + 2 * sizeof(std::uint32_t) + kSum) return false;
    if (std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) return false;
    const std::string_view body = bytes.substr(0, bytes.size() - kSum);
    std::uint64_t sum = 0;
    std::memcpy(&sum, bytes.data() + body.size(), kSum);
    // The check sum is tested before any field is trusted.
    if (LayerMeasuresCheckSum(body) != sum) return false;

    Reader in{body, sizeof kMagic};
    MeasuredSources sources;
    const auto sourceCount = in.Get<std::uint32_t>();
    for (std::uint32_t n = 0; n < sourceCount && in.ok; ++n) {
        const auto length = in.Get<std::uint32_t>();
        // The length is bounded and checked against the bytes left before the path is cut out of
        // the body.
        if (!in.ok || length > kMostPathBytes || body.size() - in.at < length) return false;
        std::string path(body.substr(in.at, length));
        in.at += length;
        FileSeen seen;
        seen.device = in.Get<std::uint64_t>();
        seen.inode = in.Get<std::uint64_t>();
        seen.size = in.Get<std::int64_t>();
        bool timesSane = true;
        for (timespec* t : {&seen.modified, &seen.changed, &seen.taken}) {
            t->tv_sec = static_cast<time_t>(in.Get<std::int64_t>());
            const auto nanoseconds = in.Get<std::int64_t>();
            timesSane = timesSane && nanoseconds >= 0 && nanoseconds < 1'000'000'000;
            t->tv_nsec = static_cast<long>(nanoseconds);
        }
        seen.hash = in.Get<std::uint64_t>();
        seen.hashed = true;
        // A failed read, nanoseconds outside 0..999,999,999, a negative size or an empty path
        // rejects the file; `measures` is still empty and no sources are given out.
        if (!in.ok || !timesSane || seen.size < 0 || path.empty()) return false;
        sources[std::move(path)] = seen;
    }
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
        // Seam positions and splice values are taken as read; only counts, lengths, gains and the
        // peak are checked here.
        const bool sane = m.frameCount >= 0 && Finite(m.duration) && m.duration >= 0.0f && Finite(m.baseGain) &&
                          Finite(m.voiceNormGain) && Finite(m.layerNormGain) && Finite(m.largestPeak) && m.largestPeak >= 0.0f;
        if (!in.ok || !sane) return measures.clear(), false;
        // A key written twice keeps the later entry.
        measures[key] = std::move(m);
    }
    // Unread bytes before the sum also reject the file.
    if (!in.ok || in.at != body.size()) return measures.clear(), false;
    if (sourcesOut) *sourcesOut = std::move(sources);
    return true;
}

// "a/b" gives "a/b.measures".
std::string LayerMeasuresPath(const std::string& projectPath) { return projectPath + ".measures"; }

LayerMeasureMap ReadLayerMeasures(const std::string& projectPath) {
    LayerMeasureMap measures;
    std::string bytes;
    const std::string path = LayerMeasuresPath(projectPath);
    // A missing, oversized or unreadable file gives an empty map silently and teaches nothing
    // about the sources.
    if (ReadFileWithin(path, kMostBytes, bytes) != LimitedRead::Ok) return measures;
    MeasuredSources sources;
    if (!ParseLayerMeasures(bytes, measures, &sources))
        std::printf("[Project] Layer measures not used (damaged): %s\n", path.c_str());
    // After a failed parse `sources` is still empty, so nothing from a damaged file reaches the
    // table.
    KnowSources(sources);
    return measures;
}

bool WriteLayerMeasures(const std::string& projectPath, const std::vector<LayerResult>& layers,
                        std::int32_t rate) {
    PlaybackEngine& engine = LivePlaybackEngine;
    // Nothing is written until the engine is ready, so any older file is left as it was.
    if (!engine.ready.load(std::memory_order_acquire)) return false;
    struct Rendered {
        std::uint64_t key;
        const LayerResult* layer;
        LayerMeasures measures;
    };
    std::vector<Rendered> rendered;
    {
        // Held only to read: an export's loads change lengths under the voice
        // lock, the list's storage under the other.
        std::lock_guard storage(engine.voiceStorageMutex);
        // Storage lock first, then the voice lock.
        std::lock_guard quiet(engine.voiceMutex.RawMutex());
        rendered.reserve(engine.voices.size());
        for (const Voice& voice : engine.voices) {
            // A voice is skipped unless its index still names a layer with the same id, which
            // drops voices whose layers were removed or reordered since the render.
            if (voice.resultIndex < 0 || static_cast<std::size_t>(voice.resultIndex) >= layers.size()) continue;
            const LayerResult& layer = layers[static_cast<std::size_t>(voice.resultIndex)];
            if (layer.id != voice.resultId || voice.measureKey == 0) continue;
            rendered.push_back({voice.measureKey, &layer, MeasuresOfVoice(voice, layer.normGain)});
        }
    }
    // The keys are made again without the voice locks: making one may read a
    // source whole.
    BeginSourcePass();
    LayerMeasureMap measures;
    std::set<std::string> paths;
    for (Rendered& r : rendered) {
        // A layer changed since its voice was rendered is measured again.
        if (LayerMeasureKey(*r.layer, rate, engine) != r.key) continue;
        // Only sources of kept entries are recorded, so the file describes exactly the keys it
        // holds.
        ForEachSourcePath(*r.layer, [&paths](const std::string& path) { paths.insert(path); });
        measures[r.key] = std::move(r.measures);
    }
    // How the sources were seen when the keys were made, for the next open.
    MeasuredSources sources;
    {
        std::lock_guard lock(SourcesMutex);
        for (const std::string& path : paths)
            if (const auto it = Sources.find(path); it != Sources.end()) sources[path] = it->second.seen;
    }
    std::error_code error;
    // On failure the error is printed and the existing file is left in place.
    if (WriteFileAtomic(LayerMeasuresPath(projectPath), FormatLayerMeasures(measures, sources), error)) return true;
    std::printf("[Project] Layer measures not written: %s\n", error.message().c_str());
    return false;
}

void OfferLayerMeasures(LayerMeasureMap measures) {
    std::lock_guard lock(OfferedMutex);
    Offered = std::move(measures);
    OfferedProject.clear();
}

void OfferLayerMeasuresOf(const std::string& projectPath) {
    std::lock_guard lock(OfferedMutex);
    Offered.clear();
    OfferedProject = projectPath;
}

LayerMeasureMap TakeOfferedLayerMeasures() {
    // Every rebuild starts a new pass, so sources learned from a measures file (pass 0) or an
    // earlier rebuild are looked at once more.
    BeginSourcePass();
    std::string project;
    {
        std::lock_guard lock(OfferedMutex);
        project = std::exchange(OfferedProject, {});
        // Both members end up empty after a take, so a second take without a new offer returns
        // nothing.
        if (project.empty()) return std::exchange(Offered, {});
    }
    // The file is read after OfferedMutex is released, so the UI thread can offer again while the
    // rebuild reads.
    return ReadLayerMeasures(project);
}

}  // namespace korvel
