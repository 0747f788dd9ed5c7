// [SECTION] Names, folders and limits
// [SECTION] Reverb stem
// [SECTION] Loudness
// [SECTION] Mixdown
// [SECTION] Stems
// [SECTION] Tracks
// [SECTION] Clips
// [SECTION] ExportWAV
#include "playback/wav_export.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string_view>
#include <system_error>

#include "dsp/limiter.h"
#include "dsp/loudness.h"
#include "engine/track_allocation.h"
#include "library/bwf_writer.h"
#include "playback/export_thread.h"
#include "playback/offline_mix.h"
#include "playback/playback_engine.h"
#include "playback/reverb_bus.h"
#include "playback/voice_mix.h"
#include "project/app_state.h"
#include "project/layer.h"
#include "project/project.h"
#include "project/utf8_text.h"

namespace korvel {

namespace fs = std::filesystem;

// [SECTION] Names, folders and limits

std::string SanitizeExportName(const std::string& name) {
    std::string safe = CleanUtf8(name, '_');
    for (char& c : safe)
        if (c == '/' || c == ':' || c == '\\') c = '_';
    return safe;
}

namespace {
// How much of a name's own part stays before the cue name is cut instead:
// a group's track name ("<group> 01", the group at most 31 bytes) whole.
constexpr std::size_t kExportNamePartFloor = 40;
}  // namespace

std::size_t ExportFileNameRoom() {
    constexpr std::size_t kMaxFileNameBytes = 255;
    // The temporary is "." + name + "." + pid + marker, and the earlier
    // export's file a commit keeps aside is the temporary + ".old".
    constexpr std::size_t kAsideSuffix = std::string_view(".old").size();
    static const std::size_t extra =
        fs::path(ExportRollback::TemporaryPath("x")).filename().string().size() - 1 + kAsideSuffix;
    return kMaxFileNameBytes - std::min(extra, kMaxFileNameBytes);
}

std::string FitExportFileName(const std::string& head, const std::string& part, const std::string& tail,
                              std::size_t room) {
    const std::size_t fixed = head.size() + tail.size();
    if (fixed + part.size() <= room) return head + part + tail;
    const std::size_t keep = std::min(part.size(), kExportNamePartFloor);
    if (fixed + keep <= room) return head + CutUtf8(part, room - fixed) + tail;
    // The head (the cue name) gives way last: the files of one export differ
    // only in their parts, which must stay apart.
    const std::size_t headRoom = room > keep + tail.size() ? room - keep - tail.size() : 0;
    return CutUtf8(head, headRoom) + CutUtf8(part, keep) + tail;
}

std::string ExportBaseNameProblem(const std::string& baseName) {
    const std::string safe = SanitizeExportName(baseName);
    // The list of what the export wrote has the longest name of all.
    constexpr std::size_t kMaxFileNameBytes = 255;
    const std::size_t room = std::min(ExportFileNameRoom() - std::string_view(".aaf").size(),
                                      kMaxFileNameBytes - std::min(kMaxFileNameBytes, ExportManifestNameExtra()));
    if (safe.size() <= room) return {};
    return "Export name too long: " + std::to_string(safe.size()) + " bytes, at most " + std::to_string(room);
}

std::int64_t TimelineSample(float seconds, int sampleRate) {
    const float product = seconds * static_cast<float>(sampleRate);
    if (!std::isfinite(product) || std::fabs(product) > 4.0e18f) return 0;
    return static_cast<std::int64_t>(product);
}

std::vector<float> LayoutLoudnessWeights(const OutputLayout& layout) {
    std::vector<float> weights;
    for (ChannelRole role : layout.roles) {
        if (role == ChannelRole::LFE) weights.push_back(0.0f);
        else if (role == ChannelRole::Ls || role == ChannelRole::Rs) weights.push_back(1.41f);
        else weights.push_back(1.0f);
    }
    return weights;
}

namespace {

// What every part of one call shares.
struct ExportCall {
    std::string out;  // the output folder as given
    const std::vector<LayerResult>& results;
    const PlaybackEngine& engine;
    int rate = 48000;
    const ExportWavOptions& options;
    double offset = 0.0;       // timeline seconds of frame 0
    double length = 0.0;       // seconds
    std::int64_t frames = 0;
    float master = 1.0f;
    std::array<float, kTrackGroupCount> groupGain;  // taken once: the faders may move meanwhile
    std::int64_t tc = 0;       // the start timecode's sample
    std::string base;          // sanitised, for paths
    std::string description;   // as given, for the BEXT descriptions
    ExportRollback& rollback;
    std::int32_t count = 0;
    // The "written" lines, printed only once the files are in place.
    std::vector<std::string> written;
    // Samples the writer clamps to full scale, over every file of the call.
    std::int64_t clippedSamples = 0;
    std::int32_t clippedFiles = 0;
    std::string clippedName;  // the file, when only one clipped
};

// Counts one voice mixed for the progress bar; true while the export goes
// on, false once it is asked to stop.
bool NextVoice(const ExportCall& call) {
    ExportCounters* counters = call.options.counters;
    if (counters == nullptr) return true;
    counters->voicesMixed.fetch_add(1);
    return !counters->stop.load();
}

bool Stopped(const ExportCall& call) { return call.options.counters != nullptr && call.options.counters->stop.load(); }

// The time reference of a file whose first sample plays at timeline time
// `seconds`: the start timecode's sample plus where the mixes place that time.
std::uint64_t TimeReference(const ExportCall& call, double seconds) {
    const std::int64_t at = call.tc + TimelineSample(static_cast<float>(seconds), call.rate);
    return static_cast<std::uint64_t>(std::max<std::int64_t>(0, at));
}

// `part` of a file name in `folder`, fitted between "<base> - " and `tail`
// (".wav" and what precedes it).
std::string ExportFilePath(const ExportCall& call, const std::string& folder, const std::string& part,
                           const std::string& tail = ".wav") {
    const std::string head = part.empty() ? call.base : call.base + " - ";
    return folder + "/" + FitExportFileName(head, part, tail, ExportFileNameRoom());
}

// For the passes outside this file: the measure, the reverb and the writers.
const std::atomic<bool>* StopFlag(const ExportCall& call) {
    return call.options.counters != nullptr ? &call.options.counters->stop : nullptr;
}

// Frames a sample loop handles between two looks at the stop request: a
// small part of a second of work even across the channels of 7.1.4.
constexpr std::int64_t kStopCheckFrames = std::int64_t{1} << 18;

// A reason the final status gives beside the log's line.
void Note(const ExportCall& call, const std::string& text) {
    std::printf("[ExportWAV] %s\n", text.c_str());
    std::fflush(stdout);
    if (call.options.warnings != nullptr) call.options.warnings->push_back(text);
}

// A file written under its temporary name, for the rollback and the count.
void AddWrittenFile(ExportCall& call, const std::string& temporary, const std::string& path) {
    call.rollback.AddFile(temporary, path);
    if (call.options.counters != nullptr) call.options.counters->filesWritten.fetch_add(1);
}

// Creates `folder` with its parents; a folder that did not exist is
// recorded so that a failed call removes it again.
bool EnsureFolder(const std::string& folder, ExportRollback& rollback) {
    std::error_code ec;
    const bool existed = fs::is_directory(folder, ec);
    if (existed) return true;
    fs::create_directories(folder, ec);
    if (ec || !fs::is_directory(folder)) {
        std::printf("[Export] Could not create the folder %s: %s\n", folder.c_str(),
                    ec ? ec.message().c_str() : "a file is in the way");
        std::fflush(stdout);
        return false;
    }
    rollback.AddFolder(folder);
    return true;
}

// The writers' own limits, checked before a buffer of `frames` frames is
// made: a long or damaged project must not allocate gigabytes first.
bool FitsWriter(const ExportCall& call, const char* what, const char* writer, std::int64_t frames, int channels,
                int rate, const std::string& path) {
    const std::int64_t hour = static_cast<std::int64_t>(rate) * 3600;
    if (frames > hour) {
        std::printf("[Export] %s: numFrames %lld exceeds 1hr limit (%lld) \u2014 %s\n", writer,
                    static_cast<long long>(frames), static_cast<long long>(hour), path.c_str());
        const long long seconds = frames / std::max(rate, 1);
        char text[96];
        std::snprintf(text, sizeof text, "%s %lld:%02lld longer than one hour: set a work area", what, seconds / 60,
                      seconds % 60);
        Note(call, text);
        return false;
    }
    if (frames > BwfMaxFrames(channels)) {
        std::printf("[Export] %s: numFrames %lld exceeds 4 GiB RIFF limit (%lld) \u2014 %s\n", writer,
                    static_cast<long long>(frames), static_cast<long long>(BwfMaxFrames(channels)), path.c_str());
        std::fflush(stdout);
        return false;
    }
    return true;
}

float GroupGain(const ExportCall& call, int group) {
    return call.groupGain[static_cast<std::size_t>(std::clamp(group, 0, kTrackGroupCount - 1))];
}

// The samples the writer will clamp to full scale (stems, tracks and clips
// carry no limiter), counted and logged per file.
void CountClipped(ExportCall& call, const std::string& path, std::initializer_list<const float*> channels,
                  std::int64_t frames) {
    std::int64_t clipped = 0;
    for (const float* channel : channels) {
        if (channel == nullptr) continue;
        for (std::int64_t i = 0; i < frames; ++i) clipped += std::fabs(channel[i]) > 1.0f ? 1 : 0;
    }
    if (clipped == 0) return;
    std::printf("[ExportWAV] %lld samples clipped in %s\n", static_cast<long long>(clipped), path.c_str());
    call.clippedSamples += clipped;
    ++call.clippedFiles;
    call.clippedName = fs::path(path).filename().string();
}

// The limiter a piece at a time, so that a stop is seen; false once asked.
bool LimitStereoStoppable(const ExportCall& call, float* left, float* right, std::int64_t frames) {
    float envelope = 0.0f;
    for (std::int64_t start = 0; start < frames; start += kStopCheckFrames) {
        if (Stopped(call)) return false;
        LimitStereoRunning(call.engine.limiter, envelope, left + start, right + start,
                           std::min(kStopCheckFrames, frames - start));
    }
    return !Stopped(call);
}

bool LimitChannelsStoppable(const ExportCall& call, std::vector<std::vector<float>>& channels, std::int64_t frames) {
    float envelope = 0.0f;
    for (std::int64_t start = 0; start < frames; start += kStopCheckFrames) {
        if (Stopped(call)) return false;
        LimitChannelsRunning(call.engine.limiter, envelope, channels, start, std::min(kStopCheckFrames, frames - start));
    }
    return !Stopped(call);
}

bool WriteStereoFile(ExportCall& call, const std::string& path, const float* left, const float* right,
                     std::int64_t frames, double startSeconds, const std::string& description) {
    CountClipped(call, path, {left, right}, frames);
    const std::string temporary = ExportRollback::TemporaryPath(path);
    if (!WriteBWFStereoAt(temporary, left, right, frames, call.rate, TimeReference(call, startSeconds),
                          description.c_str(), StopFlag(call)))
        return false;
    AddWrittenFile(call, temporary, path);
    return true;
}

bool WriteMultiFile(ExportCall& call, const std::string& path, const std::vector<std::vector<float>>& channels,
                    const OutputLayout& layout, const std::string& description) {
    for (const std::vector<float>& channel : channels)
        CountClipped(call, path, {channel.data()},
                     std::min<std::int64_t>(call.frames, static_cast<std::int64_t>(channel.size())));
    const std::string temporary = ExportRollback::TemporaryPath(path);
    if (!WriteBWFMultiAt(temporary, channels, layout.channelMask, call.rate, TimeReference(call, call.offset),
                         description.c_str(), layout.ambisonic, layout.extensible, StopFlag(call)))
        return false;
    AddWrittenFile(call, temporary, path);
    return true;
}

// [SECTION] Reverb stem

// A failed reverb stem does not stop the call; it is only reported.
void WriteReverbStem(ExportCall& call) {
    const ReverbSettings* reverb = call.options.reverb;
    if (call.options.kind == ExportWavKind::Mix || !call.options.writeReverbStem || reverb == nullptr ||
        !reverb->enabled)
        return;
    std::vector<float> left, right;
    if (!RenderReverbBusOffline(call.engine, *reverb, call.groupGain, call.rate, call.length, call.offset, left, right,
                                StopFlag(call)))
        return;
    const std::string path = ExportFilePath(call, call.out, "", " - Reverb.wav");
    const std::int64_t frames = std::min<std::int64_t>(call.frames, static_cast<std::int64_t>(left.size()));
    if (WriteStereoFile(call, path, left.data(), right.data(), frames, call.offset,
                        call.description + " - Reverb")) {
        call.count = 1;
        call.written.push_back("[ExportWAV] Reverb stem written to " + path + "\n");
    } else {
        std::printf("[ExportWAV] Reverb stem could not be written to %s\n", path.c_str());
    }
    std::fflush(stdout);
}

// [SECTION] Loudness

constexpr float kNoLoudness = -100.0f;
// How close the written mixdown comes to its target, and how many times at
// most the limited mix is corrected to get there (each pass limits again).
constexpr float kLoudnessTolerance = 0.1f;
constexpr int kLoudnessCorrections = 8;
// Further from the target than this, the final status says it was missed.
constexpr float kLoudnessMissed = 0.5f;
// A pass that gains less than this share of its gain in loudness finds the
// limiter holding the mix: more gain would only flatten it.
constexpr float kLimiterHoldsRise = 0.25f;
// More than the limiter takes back from any target the export offers; a mix
// that needs more is a fader to ride, not a gain to push into the limiter.
constexpr float kMaxMakeUpDb = 12.0f;

// Stereo, or the first two channels of a layout (AmbiX: W and Y).
float StereoLoudness(const std::vector<std::vector<float>>& channels, std::int64_t frames, int rate,
                     const std::atomic<bool>* stop) {
    if (channels.empty() || frames <= 0) return kNoLoudness;
    const float* right = channels.size() > 1 ? channels[1].data() : nullptr;
    const int n = static_cast<int>(std::min<std::int64_t>(frames, 0x7FFFFFFF));
    return MeasureLoudness(channels[0].data(), right, n, rate, stop);
}

// False once the export is asked to stop.
bool ScaleChannels(const ExportCall& call, std::vector<std::vector<float>>& channels, float gainDb) {
    const float g = std::pow(10.0f, gainDb / 20.0f);
    if (std::fabs(g - 1.0f) < 0.0001f) return !Stopped(call);
    for (std::vector<float>& channel : channels) {
        const auto size = static_cast<std::int64_t>(channel.size());
        for (std::int64_t start = 0; start < size; start += kStopCheckFrames) {
            if (Stopped(call)) return false;
            const std::int64_t end = std::min(size, start + kStopCheckFrames);
            for (std::int64_t i = start; i < end; ++i) channel[static_cast<std::size_t>(i)] *= g;
        }
    }
    return true;
}

// The loudness gain, then the limiter. On a hot target the limiter takes
// back part of the gain, so the limited mix is measured and raised again by
// at most what it still lacks, and limited again, until it lands within the
// tolerance or the limiter holds it; the line reports what is written, and a
// target missed by more than half a LU is a note for the final status. The
// ±30 dB bound holds a very quiet mix short. False once asked to stop.
template <typename Measure, typename Limit>
bool NormalizeAndLimit(const ExportCall& call, std::vector<std::vector<float>>& channels, Measure measure,
                       Limit limit) {
    const float target = call.options.targetLUFS;
    if (!call.options.normalize || !std::isfinite(target)) return limit();
    const float measured = measure();
    if (Stopped(call)) return false;
    char text[96];
    if (!(measured > kNoLoudness)) {
        std::snprintf(text, sizeof text, "below the -70 LUFS gate: target %g not reached", static_cast<double>(target));
        Note(call, text);
        return limit();
    }
    const float normalizeDb = LoudnessCorrectionDb(measured, target);
    const float aim = measured + normalizeDb;
    if (!ScaleChannels(call, channels, normalizeDb) || !limit()) return false;
    float written = measure();
    if (Stopped(call)) return false;
    float makeUpDb = 0.0f;
    // A gain the limiter already swallowed: more would only flatten the mix.
    bool held = normalizeDb > 0.0f && written - measured < kLimiterHoldsRise * normalizeDb;
    for (int pass = 0; !held && pass < kLoudnessCorrections && written > kNoLoudness &&
                       std::fabs(aim - written) > kLoudnessTolerance;
         ++pass) {
        // Never more than the mix still lacks: a gain of 1 dB raises a
        // limited mix by 1 LU at most.
        const float next = std::clamp(makeUpDb + (aim - written), -kMaxMakeUpDb, kMaxMakeUpDb);
        const float step = next - makeUpDb;
        if (std::fabs(step) < 0.001f) break;
        if (!ScaleChannels(call, channels, step) || !limit()) return false;
        makeUpDb = next;
        const float before = written;
        written = measure();
        if (Stopped(call)) return false;
        if (step > 0.0f && written - before < kLimiterHoldsRise * step) {
            held = true;
            break;
        }
    }
    PrintLoudnessLine(measured, written, normalizeDb + makeUpDb);
    if (!(std::fabs(target - written) > kLoudnessMissed)) return true;
    const char* reason = "the limiter holds";
    if (!(written > kNoLoudness)) reason = "the mix fell below the gate";
    else if (!held && aim != target) reason = "more than 30 dB of gain needed";
    std::snprintf(text, sizeof text, "%.1f LUFS, target %g not reached: %s", static_cast<double>(written),
                  static_cast<double>(target), reason);
    Note(call, text);
    return true;
}

// [SECTION] Mixdown

bool ExportStereoMix(ExportCall& call) {
    const std::string path = ExportFilePath(call, call.out, "");
    if (!FitsWriter(call, "Mixdown", "WriteBWFStereo", call.frames, 2, call.rate, path)) return false;
    const PlaybackEngine& engine = call.engine;
    std::vector<std::vector<float>> mix(2, std::vector<float>(static_cast<std::size_t>(call.frames), 0.0f));
    std::vector<float>& left = mix[0];
    std::vector<float>& right = mix[1];
    for (std::size_t k = 0; k < engine.voices.size(); ++k) {
        if (!NextVoice(call)) return false;
        MixVoiceOffline(engine.voices[k], k, engine, left.data(), right.data(), call.frames, call.rate,
                        call.master * GroupGain(call, engine.voices[k].group), call.offset);
    }
    const ReverbSettings* reverb = call.options.reverb;
    if (reverb != nullptr && reverb->enabled) {
        std::vector<float> returnL, returnR;
        if (RenderReverbBusOffline(engine, *reverb, call.groupGain, call.rate, call.length, call.offset, returnL, returnR,
                                   StopFlag(call))) {
            const std::int64_t n = std::min<std::int64_t>(call.frames, static_cast<std::int64_t>(returnL.size()));
            for (std::int64_t p = 0; p < n; ++p) left[p] += returnL[p], right[p] += returnR[p];
        }
    }
    if (!NormalizeAndLimit(call, mix, [&] { return StereoLoudness(mix, call.frames, call.rate, StopFlag(call)); },
                           [&] { return LimitStereoStoppable(call, left.data(), right.data(), call.frames); }))
        return false;
    if (!WriteStereoFile(call, path, left.data(), right.data(), call.frames, call.offset, call.description))
        return false;
    call.written.push_back("[ExportWAV] Mixdown written to " + path + "\n");
    ++call.count;
    return true;
}

std::vector<std::vector<float>> MixLayout(ExportCall& call, const OutputLayout& layout, int group) {
    const PlaybackEngine& engine = call.engine;
    std::vector<std::vector<float>> channels(layout.roles.size(), std::vector<float>(static_cast<std::size_t>(call.frames)));
    const int order = GlobalAppState.channelOrderFallback.load();
    for (std::size_t k = 0; k < engine.voices.size(); ++k) {
        const Voice& voice = engine.voices[k];
        if (group >= 0 && voice.group != group) continue;
        if (!NextVoice(call)) break;  // the caller sees the stop
        MixVoiceSpatial(voice, k, engine, call.results, layout, channels, call.frames, call.rate,
                        call.master * GroupGain(call, voice.group), call.offset, order, call.options.spatialBlend,
                        call.options.extendedSpread);
    }
    return channels;
}

// The loudness of a layout mixdown: every speaker by its position weight (a
// centred 5.1 mix reads as loud as the same mix in stereo); AmbiX on W and Y.
float LayoutLoudness(const std::vector<std::vector<float>>& channels, const OutputLayout& layout,
                     std::int64_t frames, int rate, const std::atomic<bool>* stop) {
    if (layout.ambisonic || channels.size() < 3) return StereoLoudness(channels, frames, rate, stop);
    if (frames <= 0) return kNoLoudness;
    const std::vector<float> weights = LayoutLoudnessWeights(layout);
    std::vector<const float*> measured;
    std::vector<float> measuredWeights;
    for (std::size_t j = 0; j < channels.size() && j < weights.size(); ++j) {
        if (weights[j] <= 0.0f) continue;
        measured.push_back(channels[j].data());
        measuredWeights.push_back(weights[j]);
    }
    const int n = static_cast<int>(std::min<std::int64_t>(frames, 0x7FFFFFFF));
    return MeasureLoudnessWeighted(measured, measuredWeights, n, rate, stop);
}

bool ExportLayoutMix(ExportCall& call, const OutputLayout& layout) {
    const std::string path = ExportFilePath(call, call.out, "");
    if (!FitsWriter(call, "Mixdown", "WriteBWFMulti", call.frames, static_cast<int>(layout.roles.size()), call.rate,
                    path)) return false;
    std::vector<std::vector<float>> channels = MixLayout(call, layout, -1);
    if (Stopped(call)) return false;
    const ReverbSettings* reverb = call.options.reverb;
    if (reverb != nullptr && reverb->enabled) {
        std::vector<float> returnL, returnR;
        if (RenderReverbBusOffline(call.engine, *reverb, call.groupGain, call.rate, call.length, call.offset, returnL, returnR,
                                   StopFlag(call)))
            SpreadReverbToLayout(returnL, returnR, std::min<std::int64_t>(call.frames, static_cast<std::int64_t>(returnL.size())),
                                 layout, channels);
    }
    if (!NormalizeAndLimit(call, channels, [&] { return LayoutLoudness(channels, layout, call.frames, call.rate, StopFlag(call)); },
                           [&] { return LimitChannelsStoppable(call, channels, call.frames); }))
        return false;
    if (!WriteMultiFile(call, path, channels, layout, call.description)) return false;
    call.written.push_back("[ExportWAV] " + std::string(layout.name) + " mixdown written to " + path + "\n");
    ++call.count;
    return true;
}

// [SECTION] Stems

bool ExportStems(ExportCall& call, const TrackLayout& trackLayout) {
    const PlaybackEngine& engine = call.engine;
    const OutputLayout layout = GetOutputLayout(call.options.layoutIndex);
    const bool stereo = call.options.layoutIndex < 1 || call.options.layoutIndex >= kOutputLayoutCount;
    const int channelCount = static_cast<int>(layout.roles.size());
    for (int g = 0; g < kTrackGroupCount; ++g) {
        const bool heard = std::any_of(engine.voices.begin(), engine.voices.end(), [&](const Voice& v) {
            return v.group == g && !v.muted && v.frameCount > 0;
        });
        if (!heard) continue;
        const std::string groupName = trackLayout.groups[static_cast<std::size_t>(g)].name;
        const std::string path = ExportFilePath(call, call.out, SanitizeExportName(groupName));
        const std::string description = call.description + " - " + groupName;
        if (!FitsWriter(call, "Stem", stereo ? "WriteBWFStereo" : "WriteBWFMulti", call.frames, channelCount, call.rate,
                        path))
            return false;
        bool written = false;
        if (stereo) {
            std::vector<float> left(static_cast<std::size_t>(call.frames), 0.0f);
            std::vector<float> right(static_cast<std::size_t>(call.frames), 0.0f);
            const float gain = GroupGain(call, g) * call.master;
            for (std::size_t k = 0; k < engine.voices.size(); ++k) {
                if (engine.voices[k].group != g) continue;
                if (!NextVoice(call)) return false;
                MixVoiceOffline(engine.voices[k], k, engine, left.data(), right.data(), call.frames, call.rate, gain,
                                call.offset);
            }
            written = WriteStereoFile(call, path, left.data(), right.data(), call.frames, call.offset, description);
        } else {
            std::vector<std::vector<float>> channels = MixLayout(call, layout, g);
            if (!LimitChannelsStoppable(call, channels, call.frames)) return false;
            written = WriteMultiFile(call, path, channels, layout, description);
        }
        if (!written) return false;
        ++call.count;
    }
    // The stems lie in the output folder itself; the line names that folder.
    call.written.push_back("[ExportWAV] " + std::to_string(call.count) + " stems written to " + call.out + "/\n");
    return true;
}

// [SECTION] Tracks

bool ExportTracks(ExportCall& call, const TrackLayout& trackLayout) {
    const std::string folder = call.out + "/Tracks";
    if (!EnsureFolder(folder, call.rollback)) return false;
    const PlaybackEngine& engine = call.engine;
    auto trackOf = [&](const Voice& voice) {
        if (voice.resultIndex < 0 || static_cast<std::size_t>(voice.resultIndex) >= call.results.size()) return -1;
        return call.results[static_cast<std::size_t>(voice.resultIndex)].track;
    };
    for (int g = 0; g < kTrackGroupCount; ++g) {
        const TrackGroupLayout& group = trackLayout.groups[static_cast<std::size_t>(g)];
        const std::int32_t base = TrackBase(trackLayout, g);
        const std::int32_t n = group.usedLanes != 0 ? std::max(group.trackCount, group.usedLanes) : 0;
        for (std::int32_t k = 1; k <= n; ++k) {
            const std::int32_t t = base + k - 1;
            const bool heard = std::any_of(engine.voices.begin(), engine.voices.end(),
                                           [&](const Voice& v) { return !v.muted && trackOf(v) == t; });
            if (!heard) continue;
            char name[64];
            std::snprintf(name, sizeof name, "%s %02d", group.name, k);
            const std::string path = ExportFilePath(call, folder, SanitizeExportName(name));
            if (!FitsWriter(call, "Track", group.stereo ? "WriteBWFStereo" : "WriteBWFClipMono", call.frames,
                            group.stereo ? 2 : 1, call.rate, path))
                return false;
            std::vector<float> left(static_cast<std::size_t>(call.frames), 0.0f);
            std::vector<float> right(static_cast<std::size_t>(call.frames), 0.0f);
            for (std::size_t v = 0; v < engine.voices.size(); ++v) {
                if (trackOf(engine.voices[v]) != t) continue;
                if (!NextVoice(call)) return false;
                MixVoiceOffline(engine.voices[v], v, engine, left.data(), right.data(), call.frames, call.rate,
                                GroupGain(call, g), call.offset);
            }
            bool written = false;
            if (group.stereo) {
                written = WriteStereoFile(call, path, left.data(), right.data(), call.frames, call.offset, name);
            } else {
                CountClipped(call, path, {left.data()}, call.frames);
                const std::string temporary = ExportRollback::TemporaryPath(path);
                written = WriteBWFClipMonoAt(temporary, left.data(), static_cast<int>(call.frames), call.rate,
                                             TimeReference(call, call.offset), name, StopFlag(call));
                if (written) AddWrittenFile(call, temporary, path);
            }
            if (!written) return false;
            ++call.count;
        }
    }
    call.written.push_back("[ExportWAV] " + std::to_string(call.count) + " tracks written to " + call.out + "/Tracks/\n");
    return true;
}

// [SECTION] Clips

// A name no earlier clip of the call has: Door, Door_2, Door_3, and a layer
// already named Door_2 after them becomes Door_2_2 rather than replacing one.
// Each name, its number included, is cut to `room` bytes; two long names
// alike in their first `room` bytes are told apart by the number.
std::string UniqueClipName(const std::string& wanted, std::size_t room, std::map<std::string, int>& counts,
                           std::set<std::string>& used) {
    int& count = counts[wanted];
    ++count;
    auto numbered = [&](int n) {
        std::string number;
        if (n > 1) number.append("_").append(std::to_string(n));
        return CutUtf8(wanted, room > number.size() ? room - number.size() : 0) + number;
    };
    std::string name = numbered(count);
    while (used.count(name) != 0) name = numbered(++count);
    used.insert(name);
    return name;
}

// A layer named after its file ("Door.wav") names its clip without that
// extension: the clip file adds its own.
std::string WithoutWavExtension(const std::string& name) {
    constexpr std::string_view kExtension = ".wav";
    if (name.size() <= kExtension.size()) return name;
    const std::size_t at = name.size() - kExtension.size();
    for (std::size_t k = 0; k < kExtension.size(); ++k)
        if (std::tolower(static_cast<unsigned char>(name[at + k])) != kExtension[k]) return name;
    return name.substr(0, at);
}

// The clip's own fades (2 ms floor, no 15 ms floor, cap or joint scaling)
// with the curves of the send path.
void RenderClip(const ExportCall& call, const Voice& voice, std::size_t k, std::vector<float>& left,
                std::vector<float>& right) {
    const PlaybackEngine& engine = call.engine;
    const int rate = call.rate;
    const float fadeIn = std::max(0.002f, k < engine.voiceFadeIns.size() ? engine.voiceFadeIns[k] : kDefaultVoiceFadeIn);
    const float fadeOut = std::max(0.002f, k < engine.voiceFadeOuts.size() ? engine.voiceFadeOuts[k] : kDefaultVoiceFadeOut);
    const VoiceFades fades{fadeIn, fadeOut};
    const VoiceCurves curves = PrepareVoiceCurvesOverDuration(voice);
    const bool known = voice.group >= 0 && voice.group < kTrackGroupCount;
    const float level = VoiceBaseLevel(voice) * (known ? call.groupGain[static_cast<std::size_t>(voice.group)] : 1.0f);
    // The clip ends where the voice ends, however far its samples run on.
    const auto n = static_cast<std::size_t>(VoiceHeardFrames(voice, rate));
    left.assign(n, 0.0f);
    right.assign(n, 0.0f);
    for (std::size_t j = 0; j < n; ++j) {
        const float e = VoiceEnvelopeGain(fades, curves, voice.duration, level, static_cast<float>(j) / static_cast<float>(rate));
        left[j] = e * voice.samplesL[j];
        right[j] = e * (voice.stereo && j < voice.samplesR.size() ? voice.samplesR[j] : voice.samplesL[j]);
    }
}

bool ExportClips(ExportCall& call, bool rangeInForce, float rangeStart, float rangeEnd) {
    const std::string folder = call.out + "/Clips";
    if (!EnsureFolder(folder, call.rollback)) return false;
    const PlaybackEngine& engine = call.engine;
    std::map<std::string, int> counts;
    std::set<std::string> used;
    std::vector<float> left, right;
    for (std::size_t k = 0; k < engine.voices.size(); ++k) {
        if (!NextVoice(call)) return false;
        const Voice& voice = engine.voices[k];
        // Silence in place of a source that failed to load is no clip.
        if (voice.muted || voice.silentStandIn || VoiceHeardFrames(voice, call.rate) < 1) continue;
        if (voice.resultIndex < 0 || static_cast<std::size_t>(voice.resultIndex) >= call.results.size()) continue;
        if (rangeInForce && (rangeStart >= voice.startTime + voice.duration || rangeEnd <= voice.startTime)) continue;
        const std::string& own = call.results[static_cast<std::size_t>(voice.resultIndex)].name;
        const std::string wanted = SanitizeExportName(own.empty() ? "clip" : WithoutWavExtension(own));
        // The layer part gives way so that "<base> - <layer>.wav" fits (the
        // cue name only when the part is down to its floor).
        const std::size_t fixed = call.base.size() + std::string_view(" - .wav").size();
        const std::size_t room = std::max(ExportFileNameRoom() - std::min(ExportFileNameRoom(), fixed),
                                          kExportNamePartFloor);
        const std::string name = UniqueClipName(wanted, room, counts, used);
        const std::string path = ExportFilePath(call, folder, name);
        RenderClip(call, voice, k, left, right);
        if (!WriteStereoFile(call, path, left.data(), right.data(), static_cast<std::int64_t>(left.size()),
                             static_cast<double>(voice.startTime), name))
            return false;
        ++call.count;
    }
    call.written.push_back("[ExportWAV] " + std::to_string(call.count) + " clips written to " + call.out + "/Clips/\n");
    return true;
}

std::string DefaultBaseName(const std::string& outputFolder) {
    std::string trimmed = outputFolder;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    return fs::path(trimmed).filename().string();
}

}  // namespace

// [SECTION] ExportWAV

std::int32_t ExportWAV(const std::string& outputFolder, const std::vector<LayerResult>& results,
                       const PlaybackEngine& engine, int sampleRate, const TrackLayout& trackLayout, float duration,
                       const ExportWavOptions& options, float rangeStart, float rangeEnd, bool* rolledBack) {
    if (rolledBack != nullptr) *rolledBack = false;
    ExportRollback rollback;
    if (!EnsureFolder(outputFolder, rollback)) {
        if (rolledBack != nullptr) *rolledBack = true;
        return 0;
    }

    const bool rangeInForce = rangeStart >= 0.0f && rangeStart < rangeEnd;
    const double offset = rangeInForce ? rangeStart : 0.0;
    const double length = rangeInForce ? static_cast<double>(rangeEnd) - rangeStart : static_cast<double>(duration);
    const double product = static_cast<double>(sampleRate) * length;
    const std::int64_t frames = product >= 1.0 && product < 9.0e18 ? static_cast<std::int64_t>(product) : 0;
    if (!engine.ready.load(std::memory_order_acquire) || !(length > 0.0) || frames < 1) {
        std::printf("[Export] Nothing to write to %s: %s\n", outputFolder.c_str(),
                    engine.ready.load() ? "the range is empty" : "the voices are not rendered");
        std::fflush(stdout);
        return 0;
    }

    std::string base = options.baseName.empty() ? DefaultBaseName(outputFolder) : options.baseName;
    if (base.empty()) base = "Korvel";
    // The faders once, for the whole call: the mixer tab may move them meanwhile.
    const ExportMix mix = options.mix != nullptr ? *options.mix : ExportMix{engine.masterGain, engine.groupGain, {}};
    ExportCall call{outputFolder, results, engine, sampleRate, options, offset, length, frames,
                    options.applyMasterGain ? mix.masterGain : 1.0f, mix.groupGain, options.startTimecodeSample,
                    SanitizeExportName(base), base, rollback, 0, {}, 0, 0, {}};

    WriteReverbStem(call);
    bool ok = false;
    switch (options.kind) {
        case ExportWavKind::Mix: {
            const OutputLayout layout = GetOutputLayout(options.layoutIndex);
            ok = layout.roles.size() == 2 && !layout.ambisonic ? ExportStereoMix(call) : ExportLayoutMix(call, layout);
            break;
        }
        case ExportWavKind::Stems: ok = ExportStems(call, trackLayout); break;
        case ExportWavKind::Tracks: ok = ExportTracks(call, trackLayout); break;
        case ExportWavKind::Clips: ok = ExportClips(call, rangeInForce, rangeStart, rangeEnd); break;
    }
    if (ok && call.clippedFiles > 0) {
        char text[384];
        if (call.clippedFiles == 1)
            std::snprintf(text, sizeof text, "%lld samples clipped in %s", static_cast<long long>(call.clippedSamples),
                          call.clippedName.c_str());
        else
            std::snprintf(text, sizeof text, "%lld samples clipped in %d files",
                          static_cast<long long>(call.clippedSamples), static_cast<int>(call.clippedFiles));
        Note(call, text);
    }
    for (std::string& line : call.written) rollback.AddCommitLine(std::move(line));
    // A file that cannot be moved into place fails the call like a failed
    // write: the rollback takes back what it moved.
    if (ok) {
        // Handed on, the files are moved into place with the whole export.
        if (options.commitInto != nullptr) rollback.MoveInto(*options.commitInto);
        else ok = rollback.Commit();
    }
    if (!ok) {
        std::fflush(stdout);
        if (rolledBack != nullptr) *rolledBack = true;
        return 0;
    }
    return call.count;
}

}  // namespace korvel
