// The mixer tab.
//
// [SECTION] Fader law, texts and geometry
// [SECTION] Drawing: strips
// [SECTION] Drawing: reverb section
// [SECTION] Drawing: the tab
#include "ui/panels/mixer_tab.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

#include "app/frame/style.h"
#include "app/theme.h"
#include "app/transport.h"
#include "app/ui_layout.h"
#include "picture/video_player.h"
#include "platform/thread_checks.h"
#include "playback/mixer_publishing.h"
#include "playback/playback_engine.h"
#include "project/app_state.h"
#include "ui/panels/drawn_items.h"
#include "ui/panels/panel_look.h"

namespace korvel {

// ---------------------------------------------------------------------------
// [SECTION] Fader law, texts and geometry
// ---------------------------------------------------------------------------

namespace {

// Gains below this (0.001, which is -60 dB, the scale's floor) count as silence.
// FaderPositionForGain puts them at the bottom, FaderGainAtPosition returns 0 for positions at or
// under it, and FaderValueText shows "-inf".
constexpr float kSilentGain = 0.001f;
// The share of the usable width that the strips get. The reverb section takes the rest, less an 8
// px gap.
constexpr float kStripsShare = 0.58f;

// One strip's fixed data: its label, its index into the engine's group arrays (-1 for strips with
// fields of their own), and the highest gain its fader reaches.
struct StripRow {
    const char* name;
    std::int32_t group;  // -1 none
    float maxGain;
};

// Indexed by strip number. A row whose group is -1 must be the strip numbered kStripRef or
// kStripMaster, because StripGain, StripMute and StripMeter index the group arrays with any other
// strip's group. A maxGain of 2.0 gives about +6 dB of headroom, 1.5 about +3.5 dB, and 1.0 none.
constexpr StripRow kStrips[kMixerStripCount] = {
    {"FX A", 1, 2.0f}, {"FX B", 2, 2.0f}, {"BG", 0, 2.0f}, {"Ref", -1, 1.0f}, {"Master", -1, 1.5f},
};

// Five spaces, read by ReverbSpaceName at indices 0 to 4, which NearestReverbSpace picks from the
// macro.
constexpr const char* kSpaceNames[] = {"Booth", "Room", "Warehouse", "Cathedral", "Sky"};

}  // namespace

// With more than 0.5 dB of headroom, 0 dB sits at 80% of the travel and the top 20% spans 0 dB to
// maxDb. Otherwise 0 dB is the very top. For example, maxGain 2 gives maxDb ≈ 6.02, zero 0.8 and
// topSpan 0.2. A non-positive maxGain is treated as having no headroom.
FaderScale FaderScaleFor(float maxGain) {
    FaderScale s;
    s.maxDb = maxGain > 0.0f ? 20.0f * std::log10(maxGain) : 0.0f;
    s.zero = s.maxDb > 0.5f ? 0.8f : 1.0f;
    s.topSpan = 1.0f - s.zero;
    s.minDb = -60.0f;
    return s;
}

// For strips without headroom, 0 dB moves down to 14 px below the track's top. That is the highest
// centre FaderKnobY allows, so unity gain lines up with the knob's top stop. For example, travel
// 200 gives zero = 1 - 14/200 = 0.93. The 28 px guard keeps zero above 0.5, so no division by a
// tiny zero later.
FaderScale StripFaderScale(const MixerGeometry& g, float maxGain) {
    FaderScale s = FaderScaleFor(maxGain);
    if (s.maxDb <= 0.5f && g.travel > 28.0f) {
        s.zero = 1.0f - 14.0f / g.travel;
        s.topSpan = 1.0f - s.zero;
    }
    return s;
}

// Shrinks text in proportion to the room it must fit, but never below 65% of the font size. For
// example, width 100 at size 15 in room 80 gives 12. In room 40 it would give 6, so it is held at
// 9.75. Text that fits, or has no width, keeps its size.
float FitTextSize(float width, float fontSize, float room) {
    if (width <= room || width <= 0.0f) return fontSize;
    return std::max(0.65f * fontSize, fontSize * room / width);
}

// Two straight lines in dB. From minDb (position 0) up to 0 dB (position z), then, only with
// headroom, from 0 dB up to maxDb across the top span. For example, with zero 0.8, -30 dB gives (1
// - 0.5) × 0.8 = 0.4. Positive dB on a scale without headroom is held at z, values below minDb go
// to 0, and NaN gives 0.
float MapDbToFader(const FaderScale& scale, float db) {
    if (std::isnan(db)) return 0.0f;
    const float z = scale.zero;
    if (db >= 0.0f && scale.maxDb > 0.5f) return z + (1.0f - z) * std::clamp(db / scale.maxDb, 0.0f, 1.0f);
    const float below = std::min(std::max(z, 0.0f), (1.0f - db / scale.minDb) * z);
    return below < 0.0f ? 0.0f : below;
}

// NaN and near-silent gains sit at the bottom. The 1e6 cap keeps an infinite gain from reaching
// log10 as infinity. For example, gain 2 on a maxGain 2 scale gives about 6.02 dB, which maps to
// 1.0.
float FaderPositionForGain(const FaderScale& scale, float gain) {
    if (!(gain >= kSilentGain)) return 0.0f;
    return MapDbToFader(scale, 20.0f * std::log10(std::min(gain, 1.0e6f)));
}

// The inverse of MapDbToFader. For example, with zero 0.8 and minDb -60, q 0.4 gives (0.5 - 1) ×
// 60 = -30 dB, a gain of about 0.0316. With maxDb ≈ 6.02, q 0.9 gives about 3.01 dB, a gain of
// about 1.41. Zero is always at least 0.5 here (0.8, 1, or above 0.5 from StripFaderScale), so q /
// z never divides by zero.
float FaderGainAtPosition(const FaderScale& scale, float q) {
    q = std::isnan(q) ? 0.0f : std::clamp(q, 0.0f, 1.0f);
    if (q <= kSilentGain) return 0.0f;
    const float z = scale.zero;
    // Without headroom the track above 0 dB gives no more gain.
    if (scale.maxDb <= 0.5f) q = std::min(q, z);
    // Below zero the bottom line applies, so q = z gives 0 dB and q near 0 approaches -60 dB.
    // Above zero the headroom line applies.
    const float db = q < z || scale.maxDb <= 0.5f ? (q / z - 1.0f) * -scale.minDb : (q - z) / (1.0f - z) * scale.maxDb;
    return std::pow(10.0f, db / 20.0f);
}

// Shows dB with one decimal, for example gain 0.5 gives "-6.0". Silent, NaN, and -59 dB or quieter
// all read "-inf", so the floor of the scale never shows a number.
std::string FaderValueText(float gain) {
    if (!(gain > kSilentGain)) return "-inf";
    const float db = 20.0f * std::log10(gain);
    if (db <= -59.0f) return "-inf";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(db));
    return text;
}

// Spreads -48 dB to 0 dB across the meter's length. Levels under 0.004 (about -48 dB) and NaN read
// empty, and levels above 1 fill it. For example, level 0.5 is about -6.02 dB, giving (48 - 6.02)
// / 48 ≈ 0.875.
float MeterFraction(float level) {
    if (!(level >= 0.004f)) return 0.0f;
    return std::clamp((20.0f * std::log10(level) + 48.0f) / 48.0f, 0.0f, 1.0f);
}

// Out-of-range strips get -1, the same answer as a strip without a group.
std::int32_t StripGroup(std::int32_t strip) {
    return strip >= 0 && strip < kMixerStripCount ? kStrips[strip].group : -1;
}

// Out-of-range strips get 1.0, a fader without headroom.
float StripMaxGain(std::int32_t strip) {
    return strip >= 0 && strip < kMixerStripCount ? kStrips[strip].maxGain : 1.0f;
}

// Picks one size for every label from the widest one, then places labels one at a time. A label is
// skipped when its mark is NaN, when it is still too wide, or when it would sit within one text
// pitch of a label already placed. DrawScale passes MeasureLabel as the width function.
FaderScaleLabels FitFaderScaleLabels(const std::array<float, kFaderMarkCount>& markY, float room, float fontSize,
                                     float (*width)(const char* text, float fontSize)) {
    FaderScaleLabels fit;
    // Starts at the first label so the step-down loop below measures a real label even when every
    // width comes out zero.
    const char* widestLabel = kFaderMarkLabels[0];
    float widest = 0.0f;
    for (const char* label : kFaderMarkLabels) {
        const float w = width(label, fontSize);
        if (w > widest) {
            widest = w;
            widestLabel = label;
        }
    }
    // The same 65% floor as FitTextSize, so the strips' texts never shrink further than each
    // other.
    const float smallest = 0.65f * fontSize;
    fit.size = widest > room && widest > 0.0f ? std::max(smallest, fontSize * room / widest) : fontSize;
    // A font's widths round up to whole pixels, so the size scaled to the
    // room can still be a pixel too wide: step down until it fits.
    while (fit.size > smallest && width(widestLabel, fit.size) > room) fit.size = std::max(smallest, fit.size - 0.25f);
    // Text height follows the size; a pixel apart reads as two labels.
    const float pitch = fit.size + 1.0f;
    // The y of every label shown so far; each new label is checked against all of them.
    std::vector<float> placed;
    const auto place = [&](int m) {
        if (std::isnan(markY[m]) || fit.shown[m]) return;
        if (width(kFaderMarkLabels[m], fit.size) > room) return;
        for (float y : placed)
            if (std::fabs(y - markY[m]) < pitch) return;
        placed.push_back(markY[m]);
        fit.shown[m] = true;
    };
    // Placing this mark first lets it claim its spot before any neighbour. When the loop reaches
    // it again, it returns at once because shown is already set.
    place(1);  // 0 dB
    for (int m = 0; m < kFaderMarkCount; ++m) place(m);
    return fit;
}

// Keeps a 16 px margin on both sides (usable = W - 32). For example, W 1000 gives usable 968. The
// strips share 0.58 × 968 ≈ 561.4 px, so each is (561.4 - 18) / 5 ≈ 108.7 px wide. The section
// then starts at about 585.4 px and is about 398.6 px wide.
MixerGeometry ComputeMixerGeometry(float W, float H) {
    MixerGeometry g;
    const float usable = W - 32.0f;
    // The 18 px are the four 3 px gaps between five strips plus the 6 px extra before the master.
    g.stripWidth = (kStripsShare * usable - 18.0f) / 5.0f;
    for (int i = 0; i < kMixerStripCount; ++i)
        g.stripLeft[i] = 16.0f + static_cast<float>(i) * (g.stripWidth + 3.0f) + (i == kStripMaster ? 6.0f : 0.0f);
    g.trackBottom = H - 80.0f;
    // At least 30 px, so the divisions by travel in DrawFaderButton and StripFaderScale never meet
    // zero or a negative height.
    g.travel = std::max(g.trackBottom - g.trackTop, 30.0f);
    // The reverb section begins 8 px after the strips' share of the width.
    g.sectionLeft = 16.0f + kStripsShare * usable + 8.0f;
    g.sectionWidth = (1.0f - kStripsShare) * usable - 8.0f;
    g.sectionHeight = H - 44.0f;
    return g;
}

namespace {

// Below this the room picture reads as a strip rather than a room.
constexpr float kLeastStackedPicture = 40.0f;

// The picture above two rows of three knobs.
ReverbLayout StackedReverbLayout(const MixerGeometry& g, float fontSize) {
    // The knob radius comes from the width (six radii plus 24 px across the section), a 15 px cap
    // and the height left over, with a 5 px floor. For example, sectionHeight 300 and font 13 give
    // byHeight (116 - 29) / 2 = 43.5; width 200 gives about 29.3, so the cap of 15 wins. The
    // picture then gets the height that remains.
    ReverbLayout l;
    // The knobs also shrink to the section's height: with the picture at its
    // least, their second row and its labels must still end inside.
    const float byHeight = ((g.sectionHeight - 68.0f) / 2.0f - 16.0f - fontSize) / 2.0f;
    l.knobRadius = std::max(std::min({(g.sectionWidth - 24.0f) / 6.0f, 15.0f, byHeight}), 5.0f);
    l.rowHeight = 2.0f * l.knobRadius + 4.0f + fontSize + 12.0f;
    l.pictureLeft = g.sectionLeft + 6.0f;
    l.pictureTop = g.sectionTop + 22.0f;
    l.pictureWidth = std::max(g.sectionWidth - 12.0f, 1.0f);
    // Everything the two knob rows, title and margins leave. This can be small or even negative,
    // which is the case ComputeReverbLayout uses to switch layouts.
    l.pictureHeight = g.sectionHeight - (2.0f * l.rowHeight - 12.0f + 2.0f + 46.0f + 12.0f);
    l.labelRoom = l.pictureWidth;
    l.knobColumn = (g.sectionWidth - 12.0f) / 3.0f;
    // Measured from at least a 20 px picture, so a negative picture height never lifts the knobs
    // onto the title.
    const float firstRow = l.pictureTop + std::max(l.pictureHeight, 20.0f) + 24.0f;
    for (int i = 0; i < 6; ++i) {
        l.knobX[i] = g.sectionLeft + 6.0f + l.knobColumn * (static_cast<float>(i % 3) + 0.5f);
        l.knobY[i] = firstRow + l.rowHeight * static_cast<float>(i / 3) + l.knobRadius;
    }
    return l;
}

// The picture and its label on the left, three rows of two knobs on the
// right, each row as tall as a third of the section below its title.
ReverbLayout SideBySideReverbLayout(const MixerGeometry& g, float fontSize) {
    // The left half holds the picture, the right half two knob columns. For example, sectionWidth
    // 212 gives inner 200, half 97 and knobColumn 48.5. The knob radius is then min(22.25, 15,
    // byHeight), held to at least 5.
    ReverbLayout l;
    l.sideBySide = true;
    constexpr float kGap = 6.0f;
    const float inner = std::max(g.sectionWidth - 12.0f, 1.0f);
    const float half = std::max((inner - kGap) / 2.0f, 1.0f);
    l.pictureLeft = g.sectionLeft + 6.0f;
    l.pictureTop = g.sectionTop + 22.0f;
    l.pictureWidth = half;
    // No taller than 4:3, and room left for its label under it.
    const float room = g.sectionHeight - 22.0f - (4.0f + fontSize) - 8.0f;
    // At most 3:4 of its width, no taller than the room left for its label, and at least 20 px.
    l.pictureHeight = std::max(std::min(0.75f * half, room), 20.0f);
    l.labelRoom = half + kGap;
    l.knobColumn = half / 2.0f;
    const float rowsTop = l.pictureTop;
    const float rowsHeight = g.sectionTop + g.sectionHeight - 4.0f - rowsTop;
    l.rowHeight = rowsHeight / 3.0f;
    // The picture and its label stand in the middle of the knobs' height.
    l.pictureTop += std::max((rowsHeight - (l.pictureHeight + 4.0f + fontSize)) / 2.0f, 0.0f);
    // A knob row: the knob, 4 px, its label.
    const float byHeight = (l.rowHeight - 4.0f - fontSize - 2.0f) / 2.0f;
    l.knobRadius = std::max(std::min({l.knobColumn / 2.0f - 2.0f, 15.0f, byHeight}), 5.0f);
    // The knobs start past the picture and the gap, so their columns fill the right half only.
    const float knobsLeft = l.pictureLeft + half + kGap;
    for (int i = 0; i < 6; ++i) {
        l.knobX[i] = knobsLeft + l.knobColumn * (static_cast<float>(i % 2) + 0.5f);
        l.knobY[i] = rowsTop + l.rowHeight * static_cast<float>(i / 2) + l.knobRadius;
    }
    return l;
}

}  // namespace

// The stacked layout is preferred. It gives way to side by side when its picture would be shorter
// than 40 px.
ReverbLayout ComputeReverbLayout(const MixerGeometry& g, float fontSize) {
    ReverbLayout l = StackedReverbLayout(g, fontSize);
    if (l.pictureHeight < kLeastStackedPicture) return SideBySideReverbLayout(g, fontSize);
    return l;
}

// 14 px is half of DrawKnob's 28 px cap, so the knob never leaves the track. The max keeps clamp's
// low bound no higher than its high bound on a track shorter than 28 px, as std::clamp requires.
float FaderKnobY(const MixerGeometry& g, float position) {
    const float y = g.trackBottom - position * g.travel;
    return std::clamp(y, g.trackTop + 14.0f, std::max(g.trackTop + 14.0f, g.trackBottom - 14.0f));
}

// Multiplies the macro by 4 and rounds. For example, 0.6 gives 2.4, which rounds to 2. NaN gives
// 0, and the result stays within 0 to 4.
std::int32_t NearestReverbSpace(float macro) {
    if (std::isnan(macro)) return 0;
    return std::clamp(static_cast<std::int32_t>(std::lround(4.0f * macro)), 0, 4);
}

// The clamp makes any index, even a wild one, name a space.
const char* ReverbSpaceName(std::int32_t index) { return kSpaceNames[std::clamp(index, 0, 4)]; }

// ---------------------------------------------------------------------------
// [SECTION] Drawing: strips
// ---------------------------------------------------------------------------

namespace {

// Theme colour with a different alpha.
ImU32 Alpha(std::uint32_t color, int alpha) { return panels::Col(ColorWithAlpha(color, alpha)); }
// Unpacks 0xRRGGBB into an ImGui colour, holding alpha within 0 to 255.
ImU32 Hex(std::uint32_t rgb, int alpha) {
    return IM_COL32((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF, std::clamp(alpha, 0, 255));
}

// Function-local state of the faders: the strip whose fader was
// double-clicked (no drag until its button is released) and each fader's
// grab offset.
struct FaderPress {
    // The strip under a double-click, or -1. Its drag is held off until that press ends, so the
    // reset to unity is not dragged away.
    std::int32_t doubleClicked = -1;
    // Pointer-to-knob-centre distance at the press, so a drag moves the knob from where it was
    // grabbed instead of jumping its centre to the pointer.
    std::array<float, kMixerStripCount> grabOffset = {};
};

// The strips' fields belong to the UI thread; the export and the mixer
// read copies handed over when they change.
float& StripGain(PlaybackEngine& e, std::int32_t strip) {
    KORVEL_CHECK_THREAD(ui);
    if (strip == kStripRef) return e.refGain;
    if (strip == kStripMaster) return e.masterGain;
    // Only Ref and Master have fields of their own; any other strip must have a group, which is
    // used as the array index.
    return e.groupGain[static_cast<std::size_t>(StripGroup(strip))];
}

bool& StripMute(PlaybackEngine& e, std::int32_t strip) {
    KORVEL_CHECK_THREAD(ui);
    if (strip == kStripRef) return e.refMute;
    if (strip == kStripMaster) return e.masterMute;
    // Same rule as StripGain: every strip other than Ref and Master must have a group.
    return e.groupMute[static_cast<std::size_t>(StripGroup(strip))];
}

// Hands a change of strip `strip` to whoever mixes it.
void PublishStrip(PlaybackEngine& e, std::int32_t strip) {
    // The Ref strip has its own publisher. Every other strip, the master's mute included, goes out
    // with the mixer settings.
    if (strip == kStripRef) {
        PublishRefAudioGain(e);
        return;
    }
    PublishMixerSettings(e);
}

// The project file keeps the gains: each move marks the change at once, so
// a close or the end of the session in the middle of a drag keeps it. The
// master strip is the transport bar's volume.
void SetStripGain(PlaybackEngine& e, AppState& state, std::int32_t strip, float gain) {
    // Master gain is handed off before the field and publish path below, so it is never published
    // twice.
    if (strip == kStripMaster) {
        SetMasterGain(state, e, gain);
        return;
    }
    float& field = StripGain(e, strip);
    // An unchanged value returns early, so a fader held still neither republishes nor marks the
    // project changed each frame.
    if (field == gain) return;
    field = gain;
    PublishStrip(e, strip);
    state.unsavedChanges = true;
}

// Width only, at the given size with no wrapping, in the shape FitFaderScaleLabels takes as its
// width function.
float MeasureLabel(const char* text, float size) {
    return ImGui::GetFont()->CalcTextSizeA(size, FLT_MAX, 0.0f, text).x;
}

struct MeterReading {
    float levelL, levelR, holdL, holdR;
};

// Master reads the master meter, every other strip its group's meter. Ref has no group, so
// DrawStrip never asks for it.
MeterReading StripMeter(const PlaybackEngine& e, std::int32_t strip) {
    if (strip == kStripMaster) return {e.meterLevelL, e.meterLevelR, e.meterHoldL, e.meterHoldR};
    const std::size_t g = static_cast<std::size_t>(StripGroup(strip));
    return {e.groupMeterLevelL[g], e.groupMeterLevelR[g], e.groupMeterHoldL[g], e.groupMeterHoldR[g]};
}

// Marks above the headroom (with 0.1 dB slack) or within 4 px of either end of the track get NaN,
// so neither tick nor label is drawn for them. Labels get the room from the strip's left edge to
// 13 px left of the centre, at 90% of the font size.
void DrawScale(ImDrawList* draw, const ImVec2& o, const MixerGeometry& g, const FaderScale& scale, float left,
               float cx, const char* stripName) {
    std::array<float, kFaderMarkCount> ys;
    for (int m = 0; m < kFaderMarkCount; ++m) {
        const float y = g.trackBottom - MapDbToFader(scale, kFaderMarks[m]) * g.travel;
        const bool drawn = kFaderMarks[m] <= scale.maxDb + 0.1f && y >= g.trackTop + 4.0f && y <= g.trackBottom - 4.0f;
        ys[m] = drawn ? y : std::numeric_limits<float>::quiet_NaN();
    }
    const FaderScaleLabels labels = FitFaderScaleLabels(ys, cx - 13.0f - left, 0.9f * ImGui::GetFontSize(), MeasureLabel);
    ImFont* font = ImGui::GetFont();
    for (int m = 0; m < kFaderMarkCount; ++m) {
        if (std::isnan(ys[m])) continue;
        const float y = ys[m];
        // The 0 dB tick and label are drawn brighter than the rest.
        const bool zero = kFaderMarks[m] == 0.0f;
        draw->AddLine(ImVec2(o.x + cx - 12.0f, o.y + y), ImVec2(o.x + cx - 9.0f, o.y + y),
                      Alpha(ThemePalette.textMuted, zero ? 180 : 140), 1.0f);
        NoteDrawnRect({"tick ", stripName}, o.x + cx - 12.0f, o.y + y - 0.5f, o.x + cx - 9.0f, o.y + y + 0.5f);
        if (!labels.shown[m]) continue;
        const ImVec2 text = font->CalcTextSizeA(labels.size, FLT_MAX, 0.0f, kFaderMarkLabels[m]);
        // Right-aligned 1 px left of the tick, which runs from cx - 12 to cx - 9, and centred on
        // the mark vertically.
        const ImVec2 at(o.x + cx - 13.0f - text.x, o.y + y - 0.5f * text.y);
        draw->AddText(font, labels.size, at, Alpha(ThemePalette.textMuted, zero ? 160 : 120), kFaderMarkLabels[m]);
        NoteDrawnRect({"label ", stripName, " ", kFaderMarkLabels[m]}, at.x, at.y, at.x + text.x,
                      at.y + text.y);
    }
}

// One bar for both channels, as tall as the louder of the two. It runs over the same span as the
// knob's centre, from 14 px inside each end of the track. Colour changes at linear levels above
// 0.7 (about -3.1 dB) and 0.9 (about -0.9 dB).
void DrawMeter(ImDrawList* draw, const ImVec2& o, const MixerGeometry& g, const MeterReading& r, float cx) {
    const float bottom = g.trackBottom - 14.0f;
    const float length = std::max(bottom - (g.trackTop + 14.0f), 0.0f);
    const float height = std::max(MeterFraction(r.levelL), MeterFraction(r.levelR)) * length;
    if (height > 0.5f) {
        const float loud = std::max(r.levelL, r.levelR);
        const std::uint32_t color =
            loud > 0.9f ? ThemePalette.meterHigh : loud > 0.7f ? ThemePalette.meterMid : ThemePalette.meterLow;
        draw->AddRectFilled(ImVec2(o.x + cx - 3.0f, o.y + bottom - height), ImVec2(o.x + cx + 3.0f, o.y + bottom),
                            panels::Col(color), 2.0f);
    }
    // The hold line turns to the high colour above 94% of the length, which is about -2.9 dB.
    const float hold = std::max(MeterFraction(r.holdL), MeterFraction(r.holdR));
    if (hold > 0.01f) {
        const float y = bottom - hold * length;
        draw->AddLine(ImVec2(o.x + cx - 3.0f, o.y + y), ImVec2(o.x + cx + 3.0f, o.y + y),
                      hold > 0.94f ? Alpha(ThemePalette.meterHigh, 240) : Alpha(ThemePalette.highlight, 180), 1.5f);
    }
}

// A 16 by 28 px cap centred at (cx, ky), with a lighter upper half, a darker lower half and three
// grip lines. Inactive strips get dim colours and muted ones the mute colours.
void DrawKnob(ImDrawList* draw, const ImVec2& o, float cx, float ky, bool active, bool muted) {
    ImU32 upper, lower, grip;
    if (!active) {
        upper = Alpha(ThemePalette.surfaceHover, 200);
        lower = Alpha(ThemePalette.barBg, 200);
        grip = Alpha(ThemePalette.textMuted, 150);
    } else if (muted) {
        upper = Alpha(ThemePalette.muteOnBg, 220);
        lower = Alpha(ThemePalette.muteOnActive, 220);
        grip = Alpha(ThemePalette.muteOnText, 180);
    } else {
        upper = Hex(0x69696E, 230);
        lower = Hex(0x37373A, 230);
        grip = Hex(0xC8C8C8, 200);
    }
    const ImVec2 a(o.x + cx - 8.0f, o.y + ky - 14.0f);
    const ImVec2 b(o.x + cx + 8.0f, o.y + ky + 14.0f);
    draw->AddRectFilled(a, ImVec2(b.x, o.y + ky), upper, 4.0f, ImDrawFlags_RoundCornersTop);
    draw->AddRectFilled(ImVec2(a.x, o.y + ky), b, lower, 4.0f, ImDrawFlags_RoundCornersBottom);
    draw->AddRect(a, b, Hex(0x505055, 120), 4.0f, 0, 1.0f);
    for (float dy : {-3.0f, 0.0f, 3.0f})
        draw->AddLine(ImVec2(a.x + 4.0f, o.y + ky + dy), ImVec2(b.x - 4.0f, o.y + ky + dy), grip, 1.0f);
}

// One invisible button covers the whole track. A double-click sets unity gain (1.0, 0 dB) and
// blocks dragging until that press ends. Otherwise a held button sets the gain from the pointer
// less the grab offset. For example, trackTop 60, travel 200 and pointer 160 with no offset give q
// = 1 - 0.5 = 0.5.
void DrawFaderButton(PlaybackEngine& e, AppState& state, FaderPress& press, const MixerGeometry& g,
                     const FaderScale& scale, std::int32_t strip, float left, float knobY) {
    char id[16];
    std::snprintf(id, sizeof id, "##fader%d", strip);
    ImGui::SetCursorPos(ImVec2(left, g.trackTop));
    ImGui::InvisibleButton(id, ImVec2(g.stripWidth, g.travel));
    const float mouseY = ImGui::GetIO().MousePos.y - ImGui::GetWindowPos().y;
    // Recorded on the press frame, before either branch below reads it.
    if (ImGui::IsItemActivated()) press.grabOffset[strip] = mouseY - knobY;
    if (ImGui::IsItemHovered() && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
        press.doubleClicked = strip;
        SetStripGain(e, state, strip, 1.0f);
    } else if (ImGui::IsItemActive() && press.doubleClicked != strip) {
        const float q = 1.0f - std::clamp((mouseY - press.grabOffset[strip] - g.trackTop) / g.travel, 0.0f, 1.0f);
        SetStripGain(e, state, strip, FaderGainAtPosition(scale, q));
    }
    // The block lasts until the release of the double-click's own press, then clears.
    if (ImGui::IsItemDeactivated() && press.doubleClicked == strip) press.doubleClicked = -1;
}

// Mute and Solo sit side by side, each half the strip less its margins and 16 px tall, 16 px below
// the track. Only strips with a group get Solo, since solo lives in the group arrays.
void DrawMuteSolo(PlaybackEngine& e, const MixerGeometry& g, std::int32_t strip, float left) {
    const float width = (g.stripWidth - 6.0f) / 2.0f;
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0.0f, 0.0f));
    char id[16];
    bool& mute = StripMute(e, strip);
    ImGui::SetCursorPos(ImVec2(left + 2.0f, g.trackBottom + 16.0f));
    PushMuteButtonColors(mute);
    std::snprintf(id, sizeof id, "M##m%d", strip);
    // On the press, as a desk's buttons answer: on the release, a mute rode
    // against the picture came a frame late at best, and the hold of a
    // designer's click later still.
    constexpr ImGuiButtonFlags kOnPress = ImGuiButtonFlags_PressedOnClick;
    if (ImGui::ButtonEx(id, ImVec2(width, 16.0f), kOnPress)) {
        mute = !mute;
        PublishStrip(e, strip);
    }
    PopColors4();
    ShowItemTooltip("Mute");
    const std::int32_t group = StripGroup(strip);
    if (group >= 0) {
        bool& solo = e.groupSolo[static_cast<std::size_t>(group)];
        ImGui::SetCursorPos(ImVec2(left + 2.0f + width + 2.0f, g.trackBottom + 16.0f));
        PushSoloButtonColors(solo);
        std::snprintf(id, sizeof id, "S##s%d", strip);
        if (ImGui::ButtonEx(id, ImVec2(width, 16.0f), kOnPress)) {
            solo = !solo;
            PublishMixerSettings(e);
        }
        PopColors4();
        ShowItemTooltip("Solo");
    }
    ImGui::PopStyleVar();
}

// Only strips with a group come here; DrawStrip checks. The label and an empty bar always show.
// With the reverb off the fill, the drag and the tooltip are skipped and the send keeps its value.
void DrawSend(ImDrawList* draw, const ImVec2& o, PlaybackEngine& e, AppState& state, const MixerGeometry& g,
              std::int32_t strip, float left) {
    const std::size_t group = static_cast<std::size_t>(StripGroup(strip));
    const bool on = e.reverb.enabled;
    const float labelY = g.trackBottom + 36.0f;
    // Narrow strips would run the labels into each other: the text shrinks
    // to its strip.
    ImFont* font = ImGui::GetFont();
    const float fontSize = ImGui::GetFontSize();
    const float size = FitTextSize(MeasureLabel("Reverb", fontSize), fontSize, g.stripWidth - 4.0f);
    // The shrunken label moves down by the size it lost, so it ends on the same line as a
    // full-size one would.
    const ImVec2 labelAt(o.x + left + 2.0f, o.y + labelY + fontSize - size);
    draw->PushClipRect(ImVec2(o.x + left, o.y + labelY), ImVec2(o.x + left + g.stripWidth - 2.0f, o.y + labelY + fontSize),
                       true);
    draw->AddText(font, size, labelAt, on ? panels::Col(ThemePalette.reverbSend) : Hex(0x464646, 120), "Reverb");
    draw->PopClipRect();
    NoteDrawnRect({"send label ", kStrips[strip].name}, labelAt.x, labelAt.y,
                  std::min(labelAt.x + MeasureLabel("Reverb", size), o.x + left + g.stripWidth - 2.0f),
                  labelAt.y + size);
    const float barLeft = left + 3.0f;
    const float barTop = labelY + fontSize + 1.0f;
    const float barWidth = std::max(g.stripWidth - 6.0f, 1.0f);
    draw->AddRectFilled(ImVec2(o.x + barLeft, o.y + barTop), ImVec2(o.x + barLeft + barWidth, o.y + barTop + 5.0f),
                        panels::Col(ThemePalette.frameBg), 2.0f);
    float& send = e.reverb.groupSends[group];
    if (!on) return;
    // NaN reads as an empty bar, and values outside 0 to 1 are held to its ends.
    const float fill = std::clamp(std::isnan(send) ? 0.0f : send, 0.0f, 1.0f) * barWidth;
    if (fill > 0.5f)
        draw->AddRectFilled(ImVec2(o.x + barLeft, o.y + barTop), ImVec2(o.x + barLeft + fill, o.y + barTop + 5.0f),
                            Alpha(ThemePalette.reverbSend, 180), 2.0f);
    char id[16];
    std::snprintf(id, sizeof id, "##send%d", strip);
    ImGui::SetCursorPos(ImVec2(barLeft, barTop));
    ImGui::InvisibleButton(id, ImVec2(barWidth, 5.0f));
    if (ImGui::IsItemActive()) {
        const float mouseX = ImGui::GetIO().MousePos.x - o.x;
        // The pointer's place along the bar is the send. For example, barWidth 100 with the
        // pointer 30 px in gives 0.3.
        const float next = std::clamp((mouseX - barLeft) / barWidth, 0.0f, 1.0f);
        if (next != send) {
            send = next;
            PublishReverbSettings(e);
            // Kept by the project file: marked as it moves, as the faders.
            state.unsavedChanges = true;
        }
    }
    ShowItemTooltip("Reverb Send: %.0f%%", static_cast<double>(send * 100.0f));
}

// Draws, in order: the background, the name, the track, the scale and meter, the knob, the fader's
// button, the value, mute/solo and the send. The Ref strip takes part only while a video is
// loaded. Otherwise it is drawn dimmed, with no scale, button or mute. Ref never gets a meter,
// having no group.
void DrawStrip(ImDrawList* draw, const ImVec2& o, PlaybackEngine& e, AppState& state, FaderPress& press,
               const MixerGeometry& g, float H, std::int32_t strip) {
    const StripRow& row = kStrips[strip];
    const bool active = strip != kStripRef || GlobalVideoPlayer.loaded;
    const float left = g.stripLeft[strip];
    const float right = left + g.stripWidth;
    const float cx = left + 0.5f * g.stripWidth;
    const FaderScale scale = StripFaderScale(g, row.maxGain);
    const float gain = StripGain(e, strip);
    const bool muted = StripMute(e, strip);

    const ImVec2 top(o.x + left, o.y + 28.0f);
    const ImVec2 bottom(o.x + right, o.y + H - 16.0f);
    draw->AddRectFilled(top, bottom, panels::Col(strip == kStripMaster ? ThemePalette.frameBg : ThemePalette.windowBg),
                        4.0f);
    if (!active) draw->AddRectFilled(top, bottom, Alpha(ThemePalette.windowBg, 100), 4.0f);

    const ImVec2 nameSize = ImGui::CalcTextSize(row.name);
    const ImU32 nameColor = muted    ? Alpha(ThemePalette.muteOnBg, 200)
                            : active ? panels::Col(ThemePalette.textPrimary)
                                     : panels::Col(ThemePalette.textMuted);
    draw->AddText(ImVec2(o.x + cx - 0.5f * nameSize.x, o.y + 32.0f), nameColor, row.name);

    draw->AddRectFilled(ImVec2(o.x + cx - 3.0f, o.y + g.trackTop + 14.0f),
                        ImVec2(o.x + cx + 3.0f, o.y + std::max(g.trackBottom - 14.0f, g.trackTop + 14.0f)),
                        panels::Col(ThemePalette.overlayBg), 2.0f);
    NoteDrawnRect({"strip ", row.name}, top.x, top.y, bottom.x, bottom.y);
    if (active) DrawScale(draw, o, g, scale, left, cx, row.name);
    if (active && strip != kStripRef) DrawMeter(draw, o, g, StripMeter(e, strip), cx);

    // The knob is drawn from the gain read before the fader's button runs, so a drag shows on the
    // next frame.
    const float knobY = FaderKnobY(g, FaderPositionForGain(scale, gain));
    DrawKnob(draw, o, cx, knobY, active, muted);
    if (active) DrawFaderButton(e, state, press, g, scale, strip, left, knobY);

    // Read again after the button, so the value text already shows this frame's drag.
    const std::string value = FaderValueText(StripGain(e, strip));
    const ImVec2 valueSize = ImGui::CalcTextSize(value.c_str());
    draw->AddText(ImVec2(o.x + cx - 0.5f * valueSize.x, o.y + g.trackBottom + 2.0f),
                  active ? panels::Col(ThemePalette.textMuted) : Alpha(ThemePalette.textMuted, 150), value.c_str());

    if (active) DrawMuteSolo(e, g, strip, left);
    if (row.group >= 0) DrawSend(draw, o, e, state, g, strip, left);
}

// ---------------------------------------------------------------------------
// [SECTION] Drawing: reverb section
// ---------------------------------------------------------------------------

struct KnobSpec {
    // Each knob edits one ReverbSettings field through a member pointer, over 0 to max, and a
    // double-click resets it to reset.
    const char* label;
    const char* id;
    float ReverbSettings::*value;
    float max;
    float reset;
};

// Pre-delay runs 0 to 0.2 and is shown in milliseconds (up to 200 ms, reset to 15 ms). The others
// are shown as percent.
constexpr KnobSpec kKnobs[6] = {
    {"Size", "##kSize", &ReverbSettings::size, 1.0f, 0.5f},
    {"Decay", "##kDecay", &ReverbSettings::decay, 1.0f, 0.5f},
    {"Damp", "##kDamp", &ReverbSettings::damping, 1.0f, 0.5f},
    {"Pre-Dly", "##kPreDly", &ReverbSettings::preDelay, 0.2f, 0.015f},
    {"Diffuse", "##kDiffuse", &ReverbSettings::diffusion, 1.0f, 0.5f},
    {"Mod", "##kMod", &ReverbSettings::modulation, 1.0f, 0.5f},
};

void AddQuad(ImDrawList* draw, ImVec2 a, ImVec2 b, ImVec2 c, ImVec2 d, ImU32 color) {
    draw->AddQuadFilled(a, b, c, d, color);
}

ImVec2 Lerp(ImVec2 a, ImVec2 b, float t) { return ImVec2(a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t); }

// A box seen head on. The front rectangle is inset 4 px, and the back wall shrinks toward a point
// at the centre, 42% down. A larger macro shrinks the back wall more: scale runs from 0.92 at
// macro 0 to 0.2 at macro 1, so the room looks deeper. With the reverb off, every alpha is scaled
// to a quarter.
void DrawRoom(ImDrawList* draw, ImVec2 min, ImVec2 max, float macro, bool on) {
    const float k = on ? 1.0f : 0.25f;
    auto alpha = [k](float a) { return static_cast<int>(std::min(a * k, 255.0f)); };
    const ImVec2 fmin(min.x + 4.0f, min.y + 4.0f), fmax(max.x - 4.0f, max.y - 4.0f);
    const ImVec2 vp(fmin.x + 0.5f * (fmax.x - fmin.x), fmin.y + 0.42f * (fmax.y - fmin.y));
    const float m = std::isnan(macro) ? 0.0f : std::clamp(macro, 0.0f, 1.0f);
    const float scale = 1.0f - (0.08f + 0.72f * m);
    auto back = [&](ImVec2 p) { return ImVec2(vp.x + (p.x - vp.x) * scale, vp.y + (p.y - vp.y) * scale); };
    const ImVec2 ftl = fmin, ftr(fmax.x, fmin.y), fbl(fmin.x, fmax.y), fbr = fmax;
    const ImVec2 btl = back(ftl), btr = back(ftr), bbl = back(fbl), bbr = back(fbr);

    // Floor, ceiling, left, right and back wall, drawn in that order so the back wall lies over
    // the others.
    AddQuad(draw, fbl, fbr, bbr, bbl, Hex(on ? 0x3C325A : 0x323237, alpha(25)));
    AddQuad(draw, ftl, ftr, btr, btl, Hex(on ? 0x504178 : 0x37373C, alpha(15)));
    AddQuad(draw, ftl, btl, bbl, fbl, Hex(on ? 0x463769 : 0x323237, alpha(18)));
    AddQuad(draw, ftr, btr, bbr, fbr, Hex(on ? 0x463769 : 0x323237, alpha(18)));
    AddQuad(draw, btl, btr, bbr, bbl, Hex(on ? 0x5A4B82 : 0x3C3C41, alpha(35)));

    draw->AddQuad(btl, btr, bbr, bbl, on ? Hex(0x7864AA, alpha(80)) : Hex(0x505055, alpha(60)), 1.0f);
    const ImU32 edge = on ? Hex(0x64508C, alpha(40)) : Hex(0x414146, alpha(30));
    draw->AddLine(ftl, btl, edge, 1.0f);
    draw->AddLine(ftr, btr, edge, 1.0f);
    draw->AddLine(fbl, bbl, edge, 1.0f);
    draw->AddLine(fbr, bbr, edge, 1.0f);

    const std::uint32_t floorLine = on ? 0x645096 : 0x46464B;
    // Floor lines across the depth fade as they near the back wall. The two lines along the depth
    // are drawn at a fixed alpha.
    for (float t : {0.2f, 0.4f, 0.6f, 0.8f})
        draw->AddLine(Lerp(fbl, bbl, t), Lerp(fbr, bbr, t), Hex(floorLine, alpha((1.0f - 0.5f * t) * 30.0f)), 1.0f);
    for (float t : {1.0f / 3.0f, 2.0f / 3.0f})
        draw->AddLine(Lerp(fbl, fbr, t), Lerp(bbl, bbr, t), Hex(floorLine, alpha(20.0f)), 1.0f);
}

// One parameter knob centred at (cx, cy) in the child; true when the value
// changed this frame.
bool DrawParameterKnob(ImDrawList* draw, const ImVec2& o, ReverbSettings& reverb, const KnobSpec& spec, float cx,
                       float cy, float r, float column) {
    const bool on = reverb.enabled;
    const float k = on ? 1.0f : 0.3f;
    float& value = reverb.*spec.value;
    // Position along the arc: 0 at the start, 1 at the end. NaN and out-of-range values are held
    // within 0 to 1 for drawing only.
    float t = spec.max > 0.0f ? (value - 0.0f) / spec.max : 0.0f;
    t = std::isnan(t) ? 0.0f : std::clamp(t, 0.0f, 1.0f);
    const ImVec2 c(o.x + cx, o.y + cy);
    constexpr float kPi = 3.14159265f;
    // In screen space, where y points down, the arc starts at 135° (lower left) and sweeps 270°
    // clockwise to the lower right.
    constexpr float kStart = 0.75f * kPi;
    constexpr float kSweep = 1.5f * kPi;
    draw->PathArcTo(c, r, kStart, kStart + kSweep, 32);
    draw->PathStroke(panels::Col(ThemePalette.surfaceHover), 0, 2.5f);
    if (t > 0.01f) {
        draw->PathArcTo(c, r, kStart, kStart + kSweep * t, 32);
        draw->PathStroke(Alpha(ThemePalette.reverbSend, static_cast<int>(200.0f * k)), 0, 2.5f);
    }
    draw->AddCircleFilled(c, std::max(r - 3.0f, 1.0f), panels::Col(ThemePalette.barBg));
    const float angle = kStart + kSweep * t;
    draw->AddCircleFilled(ImVec2(c.x + std::cos(angle) * r, c.y + std::sin(angle) * r), 3.0f,
                          Alpha(ThemePalette.reverbDeep, static_cast<int>(240.0f * k)));
    const bool preDelay = spec.value == &ReverbSettings::preDelay;
    char text[16];
    // Pre-delay shows its raw value in ms; the others show the clamped position as a percent.
    std::snprintf(text, sizeof text, "%.0f", static_cast<double>(preDelay ? value * 1000.0f : t * 100.0f));
    // Small knobs in a narrow section: the value fits the knob and the
    // label its column, so neighbours never run into each other. A knob
    // shorter than the value's line takes a smaller value, which would
    // otherwise cover the arc above and below it.
    ImFont* font = ImGui::GetFont();
    const float fontSize = ImGui::GetFontSize();
    const float arcInside = 2.0f * r - 2.5f;
    const float lineHeight = font->CalcTextSizeA(fontSize, FLT_MAX, 0.0f, text).y;
    float valueSize = FitTextSize(MeasureLabel(text, fontSize), fontSize, 2.0f * r - 2.0f);
    // Also caps the value's size so its line height fits inside the arc's inner diameter.
    if (lineHeight > 0.0f) valueSize = std::min(valueSize, fontSize * arcInside / lineHeight);
    const ImVec2 textSize = font->CalcTextSizeA(valueSize, FLT_MAX, 0.0f, text);
    const ImVec2 textAt(c.x - 0.5f * textSize.x, c.y - 0.5f * textSize.y);
    draw->AddText(font, valueSize, textAt, Alpha(ThemePalette.textSecondary, static_cast<int>(255.0f * k)), text);
    NoteDrawnRect({"knob value ", spec.label}, textAt.x, textAt.y, textAt.x + textSize.x, textAt.y + textSize.y);
    NoteDrawnRect({"knob circle ", spec.label}, c.x - r, c.y - r, c.x + r, c.y + r);
    const float labelFontSize = FitTextSize(MeasureLabel(spec.label, fontSize), fontSize, column - 4.0f);
    const ImVec2 labelSize = font->CalcTextSizeA(labelFontSize, FLT_MAX, 0.0f, spec.label);
    const ImVec2 labelAt(c.x - 0.5f * labelSize.x, c.y + r + 4.0f);
    draw->AddText(font, labelFontSize, labelAt, Alpha(ThemePalette.textMuted, static_cast<int>(255.0f * k)),
                  spec.label);
    NoteDrawnRect({"knob label ", spec.label}, labelAt.x, labelAt.y, labelAt.x + labelSize.x, labelAt.y + labelSize.y);

    ImGui::SetCursorPos(ImVec2(cx - r, cy - r));
    ImGui::InvisibleButton(spec.id, ImVec2(2.0f * r, 2.0f * r));
    const float before = value;
    if (on) {
        const ImVec2 delta = ImGui::GetIO().MouseDelta;
        if (ImGui::IsItemHovered() && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
            value = spec.reset;
        } else if (ImGui::IsItemActive() && (std::fabs(delta.x) > 0.2f || std::fabs(delta.y) > 0.2f)) {
            t = std::clamp(t - delta.y * 0.004f, 0.0f, 1.0f);
            value = t * spec.max;
        }
    }
    // A knob held against its end, or reset where it is, changes nothing.
    const bool changed = value != before && !(std::isnan(value) && std::isnan(before));
    if (preDelay)
        ShowItemTooltip("Pre-Delay: %.0f ms", static_cast<double>(value * 1000.0f));
    else
        ShowItemTooltip("%s: %.2f", spec.label, static_cast<double>(value));
    return changed;
}

// Clipped to the section. The power button publishes at once. Macro drags and knob changes collect
// in changed and are published and marked unsaved once, at the end.
void DrawReverbSection(ImDrawList* draw, const ImVec2& o, PlaybackEngine& e, AppState& state, const MixerGeometry& g) {
    ReverbSettings& reverb = e.reverb;
    const ImVec2 min(o.x + g.sectionLeft, o.y + g.sectionTop);
    const ImVec2 max(min.x + g.sectionWidth, min.y + g.sectionHeight);
    draw->AddRectFilled(min, max, panels::Col(ThemePalette.windowBg), 4.0f);
    NoteDrawnRect({"reverb section"}, min.x, min.y, max.x, max.y);
    draw->PushClipRect(min, max, true);
    bool changed = false;

    const ImVec2 title = ImGui::CalcTextSize("REVERB");
    draw->AddText(ImVec2(min.x + 0.5f * (g.sectionWidth - title.x), min.y + 4.0f),
                  panels::Col(ThemePalette.textSecondary), "REVERB");

    // Power.
    ImGui::SetCursorPos(ImVec2(g.sectionLeft + g.sectionWidth - 22.0f, g.sectionTop + 2.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(3.0f, 3.0f));
    ImGui::PushStyleColor(ImGuiCol_Button, IM_COL32(0, 0, 0, 0));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, Alpha(ThemePalette.textMuted, 102));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, Alpha(ThemePalette.textMuted, 153));
    ImGui::PushStyleColor(ImGuiCol_Text, reverb.enabled ? ImGui::ColorConvertFloat4ToU32(ImVec4(0.7f, 0.75f, 0.85f, 1.0f))
                                                        : Alpha(ThemePalette.textMuted, 96));
    if (ImGui::Button("\xEF\x80\x91##rvPower", ImVec2(18.0f, 18.0f))) {  // U+F011
        reverb.enabled = !reverb.enabled;
        PublishReverbSettings(e);
        state.unsavedChanges = true;
    }
    ImGui::PopStyleColor(4);
    ImGui::PopStyleVar();
    ShowItemTooltip(reverb.enabled ? "Disable reverb" : "Enable reverb");
    // Read after the power button, so the rest of this frame already draws the new state.
    const bool on = reverb.enabled;

    // Room picture and the space control.
    const ReverbLayout l = ComputeReverbLayout(g, ImGui::GetFontSize());
    const float picLeft = l.pictureLeft;
    const float picTop = l.pictureTop;
    const float picWidth = l.pictureWidth;
    const float picHeight = l.pictureHeight;
    DrawRoom(draw, ImVec2(o.x + picLeft, o.y + picTop), ImVec2(o.x + picLeft + picWidth, o.y + picTop + picHeight),
             reverb.macro, on);
    NoteDrawnRect({"room picture"}, o.x + picLeft, o.y + picTop, o.x + picLeft + picWidth, o.y + picTop + picHeight);
    const std::int32_t nearest = NearestReverbSpace(reverb.macro);
    char label[64];
    if (on)
        std::snprintf(label, sizeof label, "%s  %.0f%%", ReverbSpaceName(nearest),
                      static_cast<double>(reverb.macro * 100.0f));
    else
        std::snprintf(label, sizeof label, "Off");
    ImFont* font = ImGui::GetFont();
    const float labelFontSize = FitTextSize(ImGui::CalcTextSize(label).x, ImGui::GetFontSize(), l.labelRoom);
    const ImVec2 labelSize = font->CalcTextSizeA(labelFontSize, FLT_MAX, 0.0f, label);
    const ImVec2 labelAt(o.x + picLeft + 0.5f * (picWidth - labelSize.x), o.y + picTop + picHeight + 4.0f);
    draw->AddText(font, labelFontSize, labelAt, panels::Col(on ? ThemePalette.textSecondary : ThemePalette.textMuted),
                  label);
    NoteDrawnRect({"space label"}, labelAt.x, labelAt.y, labelAt.x + labelSize.x, labelAt.y + labelSize.y);

    ImGui::SetCursorPos(ImVec2(picLeft, picTop));
    ImGui::InvisibleButton("##rvspaceMx", ImVec2(picWidth, picHeight));
    const float dx = ImGui::GetIO().MouseDelta.x;
    // A drag across twice the picture's width covers the whole 0 to 1 range. Moves of 0.5 px or
    // less are ignored, and nothing moves while the reverb is off.
    if (ImGui::IsItemActive() && std::fabs(dx) > 0.5f && on) {
        const float macro = std::isnan(reverb.macro) ? 0.0f : reverb.macro;
        reverb.macro = std::clamp(macro + dx / (2.0f * picWidth), 0.0f, 1.0f);
        // Called after every macro change, before the settings are published below.
        ApplyReverbMacro(reverb);
        changed = true;
    }
    if (on && ImGui::IsItemHovered()) {
        ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
        ShowTooltip("%s (%.0f%%)  \xE2\x80\x94  drag to adjust", ReverbSpaceName(nearest),
                    static_cast<double>(reverb.macro * 100.0f));
    }

    // Knobs.
    for (int i = 0; i < 6; ++i) {
        if (DrawParameterKnob(draw, o, reverb, kKnobs[i], l.knobX[i], l.knobY[i], l.knobRadius, l.knobColumn))
            changed = true;
    }
    draw->PopClipRect();

    // The project file keeps these settings: each move marks the change, so
    // a close or the end of the session in the middle of a drag keeps it.
    if (changed) {
        PublishReverbSettings(e);
        state.unsavedChanges = true;
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// [SECTION] Drawing: the tab
// ---------------------------------------------------------------------------

void DrawMixerTab(ImDrawList* /*drawList*/, const UILayout& layout) {
    // Static, so the double-click block and the grab offsets last from frame to frame.
    static FaderPress press;
    AppState& state = GlobalAppState;
    PlaybackEngine& engine = LivePlaybackEngine;
    const float W = layout.panelWidth;
    const float H = layout.topAreaHeight;
    // When this fails, the function returns without EndChild; EndChild at the end runs only after
    // it succeeded.
    if (!panels::BeginTabPanel("##mixer_panel", W, H)) return;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 o = ImGui::GetWindowPos();
    ImFont* small = state.fonts.smallFont;
    // Pushed only when the small font exists, and popped on the same test.
    if (small != nullptr) ImGui::PushFont(small);
    draw->AddText(ImVec2(o.x + 16.0f, o.y + 10.0f), panels::Col(ThemePalette.textSecondary), "MIXER");

    // The meters move only while the tab is drawn.
    UpdateMixerMeters(engine, std::min(ImGui::GetIO().DeltaTime, 0.25f));

    const MixerGeometry g = ComputeMixerGeometry(W, H);
    for (std::int32_t strip = 0; strip < kMixerStripCount; ++strip) DrawStrip(draw, o, engine, state, press, g, H, strip);
    // Halfway across the master's 9 px gap (3 px plus the extra 6 px).
    const float divider = g.stripLeft[kStripMaster] - 4.5f;
    draw->AddLine(ImVec2(o.x + divider, o.y + 32.0f), ImVec2(o.x + divider, o.y + H - 20.0f),
                  panels::Col(ThemePalette.border), 1.0f);
    // Drawn after the strips and the divider, to the right of the strips' share.
    DrawReverbSection(draw, o, engine, state, g);

    if (small != nullptr) ImGui::PopFont();
    ImGui::EndChild();
}

}  // namespace korvel
