#pragma once
// The built 2,000-event project the open and start-up benchmarks share:
// 8,000 layers over 40 minutes, their 40 real sounds (16-bit stereo WAVs of
// decaying tones) in the project's own "Audio" folder. Main thread only.
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "project/app_state.h"
#include "project/project.h"
#include "project/project_life.h"
#include "project/undo.h"

namespace korvel::bench {

inline constexpr int kBuiltEvents = 2000;
inline constexpr int kBuiltLayersPerEvent = 4;
inline constexpr int kBuiltSources = 40;
inline constexpr int kBuiltRate = 48000;

// A 16-bit stereo WAV of `seconds` of a decaying tone.
inline void WriteDecayingTone(const std::string& path, double frequency, double seconds) {
    const auto frames = static_cast<std::uint32_t>(seconds * kBuiltRate);
    const std::uint32_t dataBytes = frames * 4;
    std::ofstream out(path, std::ios::binary);
    auto u32 = [&out](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&out](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4);
    u32(36 + dataBytes);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(2);
    u32(kBuiltRate);
    u32(kBuiltRate * 4);
    u16(4);
    u16(16);
    out.write("data", 4);
    u32(dataBytes);
    for (std::uint32_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / kBuiltRate;
        const auto s = static_cast<std::int16_t>(12000.0 * std::exp(-2.0 * t) * std::sin(6.283185307 * frequency * t));
        u16(static_cast<std::uint16_t>(s));
        u16(static_cast<std::uint16_t>(s));
    }
}

// Writes the sounds into `folder`/Audio, fills CurrentProject and saves it
// as `folder`/<folder name>.kvproj; that path, or empty when the save failed.
inline std::string SaveBuiltProject(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder / "Audio", ec);
    std::vector<std::string> sources;
    for (int s = 0; s < kBuiltSources; ++s) {
        sources.push_back((folder / "Audio" / ("tone" + std::to_string(s) + ".wav")).string());
        WriteDecayingTone(sources.back(), 110.0 * (1.0 + s * 0.25), 3.0);
    }
    Project& project = CurrentProject;
    project = Project{};
    project.events.resize(kBuiltEvents);
    for (int e = 0; e < kBuiltEvents; ++e) {
        project.events[static_cast<std::size_t>(e)].time = 1.2f * static_cast<float>(e);
        project.events[static_cast<std::size_t>(e)].duration = 2.0f;
    }
    for (int i = 0; i < kBuiltEvents * kBuiltLayersPerEvent; ++i) {
        LayerResult layer;
        layer.eventIdx = i / kBuiltLayersPerEvent;
        layer.filepath = sources[static_cast<std::size_t>((i * 7) % kBuiltSources)];
        layer.startTime = 1.2f * static_cast<float>(layer.eventIdx);
        layer.duration = 2.0f;
        layer.sourceDuration = 2.0f;
        layer.weight = 0.2f * static_cast<float>(i % kBuiltLayersPerEvent);
        layer.track = i % 24;
        layer.group = i % 3;
        layer.stereo = true;
        project.results.push_back(layer);
    }
    project.built = true;
    ClearUndoHistory();
    GlobalAppState.projectSampleRate = kBuiltRate;
    const std::string path = (folder / (folder.filename().string() + ".kvproj")).string();
    return SaveProject(path) ? path : std::string();
}

}  // namespace korvel::bench
