#pragma once
// The export choices a designer sets once and keeps: read from the
// preferences and the project file, shown by the export tab, written with
// every save and handed to the export. One record, and one table of their
// keys, so a new option is one edit and no reader or writer can drift from
// another on a key, a member or a range.
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace korvel {

// The defaults are also what a project gets for every key its file lacks.
struct ExportSettings {
    float handleDuration = 1.0f;          // "handleDuration", seconds each side
    bool handleFullSource = false;        // "handleFullSource": the whole source files as handles
    float fadeInDuration = 0.01f;         // "fadeInDuration", seconds
    float fadeOutDuration = 0.05f;        // "fadeOutDuration", seconds
    bool exportAAFMarkers = false;        // "exportAAFMarkers"
    bool exportAAFVolAuto = true;         // "exportAAFVolAuto"
    bool exportAAFSourceChannels = true;  // "exportAAFSourceChannels"
    bool exportFormatAAF = true;          // "exportFormatAAF"
    bool exportFormatWAV = true;          // "exportFormatWAV"
    bool exportWavMixdown = true;         // "exportWavMixdown"
    bool exportWavStems = false;          // "exportWavStems"
    bool exportWavTracks = false;         // "exportWavTracks"
    bool exportWavClips = false;          // "exportWavClips"
    bool exportReverbStem = true;         // "exportReverbStem"
};

// One export choice as the files store it: either a flag or a length in
// seconds, which every reader holds to low..high (the lengths feed handle
// and fade sizes in the export, where NaN or 1e30 would run away).
struct ExportSettingKey {
    const char* key;
    bool ExportSettings::*flag = nullptr;
    float ExportSettings::*seconds = nullptr;
    float low = 0.0f;
    float high = 0.0f;
    int decimals = 0;  // fixed decimals of the preferences file
    // The preferences file lists the choices in another order than the
    // project file: this one's place among them there.
    int preferencesRank = 0;
    // A key the project file writes right after this one with a fixed value
    // that no reader takes (kept for readers of older files); null for none.
    const char* projectFixedAfter = nullptr;
    bool projectFixedValue = false;
};

// In the project file's order.
inline constexpr ExportSettingKey kExportSettingKeys[] = {
    {"handleDuration", nullptr, &ExportSettings::handleDuration, 0.01f, 60.0f, 2, 0},
    {"handleFullSource", &ExportSettings::handleFullSource, nullptr, 0.0f, 0.0f, 0, 1},
    {"fadeInDuration", nullptr, &ExportSettings::fadeInDuration, 0.0f, 30.0f, 3, 2},
    {"fadeOutDuration", nullptr, &ExportSettings::fadeOutDuration, 0.0f, 30.0f, 3, 3, "snapToFrames", false},
    {"exportAAFMarkers", &ExportSettings::exportAAFMarkers, nullptr, 0.0f, 0.0f, 0, 4},
    {"exportAAFVolAuto", &ExportSettings::exportAAFVolAuto, nullptr, 0.0f, 0.0f, 0, 5, "exportFillVirtual", true},
    {"exportFormatAAF", &ExportSettings::exportFormatAAF, nullptr, 0.0f, 0.0f, 0, 7},
    {"exportFormatWAV", &ExportSettings::exportFormatWAV, nullptr, 0.0f, 0.0f, 0, 8},
    {"exportWavMixdown", &ExportSettings::exportWavMixdown, nullptr, 0.0f, 0.0f, 0, 9},
    {"exportWavStems", &ExportSettings::exportWavStems, nullptr, 0.0f, 0.0f, 0, 10},
    {"exportWavTracks", &ExportSettings::exportWavTracks, nullptr, 0.0f, 0.0f, 0, 11},
    {"exportWavClips", &ExportSettings::exportWavClips, nullptr, 0.0f, 0.0f, 0, 12},
    {"exportReverbStem", &ExportSettings::exportReverbStem, nullptr, 0.0f, 0.0f, 0, 13},
    {"exportAAFSourceChannels", &ExportSettings::exportAAFSourceChannels, nullptr, 0.0f, 0.0f, 0, 6},
};
inline constexpr int kExportSettingCount = static_cast<int>(std::size(kExportSettingKeys));

namespace detail {
constexpr bool ExportSettingKeysAreWhole() {
    int ranks = 0;
    for (const ExportSettingKey& k : kExportSettingKeys) {
        if ((k.flag == nullptr) == (k.seconds == nullptr)) return false;
        if (k.seconds != nullptr && !(k.low <= k.high)) return false;
        if (k.preferencesRank < 0 || k.preferencesRank >= kExportSettingCount) return false;
        ranks |= 1 << k.preferencesRank;
    }
    return ranks == (1 << kExportSettingCount) - 1;
}
}  // namespace detail
static_assert(detail::ExportSettingKeysAreWhole(), "each key a flag or a length, each preferences place once");

// The entry at `rank` in the preferences file's order.
constexpr const ExportSettingKey& ExportSettingAtPreferencesRank(int rank) {
    for (const ExportSettingKey& k : kExportSettingKeys)
        if (k.preferencesRank == rank) return k;
    return kExportSettingKeys[0];
}

// A length held to its key's range; NaN takes the default.
inline float ClampExportSeconds(const ExportSettingKey& k, float value) {
    if (std::isnan(value)) return ExportSettings{}.*k.seconds;
    return value < k.low ? k.low : value > k.high ? k.high : value;
}

}  // namespace korvel
