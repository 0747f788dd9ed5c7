// The AAF export of 1,000 clips with handles (their essence files read from
// 20 source files, written, and referenced by the AAF file), beside writing
// the same essence with WriteBWFClipMono alone (the limit). Reports both
// times, their ratio and the AAF file's size.
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench_timing.h"
#include "library/bwf_writer.h"
#include "playback/aaf_export.h"
#include "playback/aaf_loader.h"
#include "playback/playback_engine.h"
#include "playback/source_region.h"
#include "project/event.h"
#include "project/layer.h"
#include "project/project.h"

namespace {

using namespace korvel;

void BM_AAFExportWithHandlesVsEssenceWriter(benchmark::State& state) {
    constexpr int kClips = 1000;
    constexpr int kSources = 20;
    constexpr int kRate = 48000;
    // The runtime path is set before any export runs, and it is cleared at the end along with
    // unloading the library and resetting the plugin flag, so later benchmarks start without them.
    AAFRuntimeLibraryPath = KORVEL_AAF_RUNTIME;
    std::error_code error;
    const std::filesystem::path dir = std::filesystem::temp_directory_path(error) / "korvel_bench" / "aaf_export";
    // This clears files left by an earlier run. The error_code overloads keep a failed remove or
    // create from throwing.
    std::filesystem::remove_all(dir, error);
    std::filesystem::create_directories(dir / "plain", error);
    std::vector<std::string> sources;
    for (int s = 0; s < kSources; ++s) {
        // Each source holds 10 s of mono sine, 480,000 samples at amplitude 0.5. Source s plays at
        // 110 × (s + 1) Hz, so the 20 sources run from 110 Hz to 2,200 Hz.
        std::vector<float> sine(static_cast<std::size_t>(10 * kRate));
        for (std::size_t k = 0; k < sine.size(); ++k)
            sine[k] = 0.5f * static_cast<float>(std::sin(6.283185307 * 110.0 * (s + 1) * static_cast<double>(k) / kRate));
        sources.push_back((dir / ("source" + std::to_string(s) + ".wav")).string());
        WriteBWFClipMono(sources.back(), sine.data(), static_cast<int>(sine.size()), kRate, 0.0, nullptr);
    }

    // Half-second layers with quarter-second handles on eight tracks, each
    // with its voice.
    auto engine = std::make_unique<PlaybackEngine>();
    PrepareVoices(*engine, kRate, kClips);
    std::vector<LayerResult> results;
    for (int i = 0; i < kClips; ++i) {
        LayerResult layer;
        layer.name = "layer " + std::to_string(i);
        layer.filepath = sources[static_cast<std::size_t>(i % kSources)];
        // Offsets run from 0.5 s to 8.5 s (i % 17 is at most 16). With the 0.5 s length and 0.25 s
        // handles on each side, the read spans 8.25–9.25 s at most, which stays inside the 10 s
        // source.
        layer.sourceOffset = 0.5f + static_cast<float>(i % 17) * 0.5f;
        layer.sourceDuration = 0.5f;
        // Starts run from 0 to 299.7 s, so the last clip ends at 300.2 s, under the 310 s
        // totalDuration. Neighbours on one track are 8 × 0.3 = 2.4 s apart, so clips on a track
        // never overlap.
        layer.startTime = static_cast<float>(i) * 0.3f;
        layer.duration = 0.5f;
        layer.group = 1;
        layer.groupTrack = i % 8;
        layer.track = i % 8;
        layer.eventIdx = -1;
        results.push_back(layer);
        Voice voice;
        // 48000 / 2 = 24,000 frames, matching the 0.5 s layer duration.
        voice.frameCount = kRate / 2;
        voice.samplesL.assign(static_cast<std::size_t>(voice.frameCount), 0.1f);
        voice.resultIndex = i;
        voice.resultId = layer.id;
        AppendVoice(*engine, std::move(voice), layer.fadeIn, layer.fadeOut);
    }
    // This is set only after every voice has been appended.
    engine->ready.store(true);

    ExportRequest request;
    request.outputFolder = (dir / "out").string();
    request.baseName = "Bench";
    request.sampleRate = kRate;
    // 3600 × 48000 = 172,800,000 samples, one hour. The plain writer below is given the same
    // 3600.0 s start.
    request.startTimecodeSample = std::int64_t{3600} * request.sampleRate;
    request.totalDuration = 310.0f;
    request.groupNames = {"BG", "FX A", "FX B"};
    request.exportWithHandles = true;
    request.exportSettings.handleDuration = 0.25f;
    request.exportSettings.exportAAFSourceChannels = false;
    request.exportSettings.exportReverbStem = false;  // the clips alone, as measured before
    const std::vector<Event> events;
    const std::vector<UserShape> shapes;
    const ReverbSettings reverb;

    // The same essence, read as the export reads it, for the writer alone.
    std::vector<std::vector<float>> essence(kClips);
    for (int i = 0; i < kClips; ++i) {
        int pre = 0;
        const LayerResult& layer = results[static_cast<std::size_t>(i)];
        // The 0.25 s handles before and after match handleDuration. Decoding happens here, outside
        // the timed loop, so the writer's time holds no reading.
        ReadSourceRegion(layer.filepath, layer.sourceOffset, layer.sourceDuration, 0.25, 0.25, kRate,
                         essence[static_cast<std::size_t>(i)], pre);
    }

    double exportSeconds = 0.0, writerSeconds = 0.0;
    std::uintmax_t size = 0;
    for (auto _ : state) {
        bool ok = true;
        // Only the ExportAAF call is inside this timer.
        exportSeconds += bench::Seconds([&] { ok = ExportAAF(request, results, *engine, events, shapes, reverb); });
        if (!ok) state.SkipWithError("export failed");
        writerSeconds += bench::Seconds([&] {
            for (int i = 0; i < kClips; ++i) {
                const std::vector<float>& samples = essence[static_cast<std::size_t>(i)];
                const std::string path = (dir / "plain" / ("clip" + std::to_string(i) + ".wav")).string();
                WriteBWFClipMono(path, samples.data(), static_cast<int>(samples.size()), kRate, 3600.0, nullptr);
            }
        });
        // Each iteration overwrites the size, so the counter reports the last export's file.
        size = std::filesystem::file_size(dir / "out" / "Bench" / "Bench.aaf", error);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["export_ms"] = exportSeconds / n * 1000.0;
    state.counters["essence_writer_ms"] = writerSeconds / n * 1000.0;
    // Both totals cover the same iterations, so this ratio of totals equals the ratio of the
    // per-iteration means.
    state.counters["export_vs_writer"] = exportSeconds / writerSeconds;  // 1 would be the writer's speed
    state.counters["aaf_bytes"] = static_cast<double>(size);
    state.counters["aaf_bytes_per_clip"] = static_cast<double>(size) / kClips;
    std::filesystem::remove_all(dir, error);
    UnloadAAFDLL();
    AAFPluginsRegistered = false;
    AAFRuntimeLibraryPath = nullptr;
}
// Two fixed iterations keep the run short, since each one writes 1,000 essence files twice.
BENCHMARK(BM_AAFExportWithHandlesVsEssenceWriter)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
