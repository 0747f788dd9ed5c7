#pragma once
// The mixer tab: five strips (the three track groups, the reference video's
// audio and the master) with faders, meters, mute, solo and reverb sends,
// and the reverb section with its power switch, the space control and six
// knobs. Every control writes the live engine's UI-side settings and hands
// them to the audio thread by publishing (playback/mixer_publishing.h), the
// reference audio's gain too (PublishRefAudioGain). The fader law, the
// geometry and the texts are plain functions, tested without a frame. UI
// thread only.
#include <array>
#include <cstdint>
#include <string>

struct ImDrawList;

namespace korvel {

struct UILayout;

// The fader law of a strip whose top is `maxGain`: {max dB, the position of
// 0 dB, the span above it, the bottom's dB}.
struct FaderScale {
    float maxDb = 0.0f;
    float zero = 1.0f;
    float topSpan = 0.0f;
    float minDb = -60.0f;
};

FaderScale FaderScaleFor(float maxGain);
struct MixerGeometry;
// The strip's scale on the drawn track: a strip without headroom (Ref) has
// its 0 dB where the knob's travel ends, 14 px below the track's top, so the
// knob at 0 dB sits on the 0 dB mark instead of the -6 dB one.
FaderScale StripFaderScale(const MixerGeometry& g, float maxGain);

// Position 0..1 of `db` on the fader.
float MapDbToFader(const FaderScale& scale, float db);
// Position of a linear gain: 0 below 0.001 (and for a value that is not a
// number), the top for gains above the strip's maximum.
float FaderPositionForGain(const FaderScale& scale, float gain);
// The inverse law: the gain of position `q` (clamped to 0..1); 0 at the
// bottom (q <= 0.001).
float FaderGainAtPosition(const FaderScale& scale, float q);

// "-inf" at or below 0.001 or -59 dB, else "%.1f" of the gain in dB.
std::string FaderValueText(float gain);

// Meter height 0..1 of a linear level: -48..0 dBFS, 0 below 0.004.
float MeterFraction(float level);

// The fader scale's marks (dB) and their labels, top to bottom.
inline constexpr int kFaderMarkCount = 8;
inline constexpr std::array<float, kFaderMarkCount> kFaderMarks = {6.0f, 0.0f, -6.0f, -12.0f,
                                                                  -18.0f, -24.0f, -36.0f, -48.0f};
inline constexpr std::array<const char*, kFaderMarkCount> kFaderMarkLabels = {"+6",  "0",   "-6",  "-12",
                                                                             "-18", "-24", "-36", "-48"};

// Which marks of a strip's scale carry a label, and at what font size. The
// labels shrink (to 0.65 of `fontSize` at most) until the widest of them
// fits the `room` left of the ticks; then, the 0 dB label first, a label
// that would touch one already placed is left out. `markY` is each mark's
// centre, NaN for a mark not drawn; `width` measures a label at `fontSize`.
struct FaderScaleLabels {
    float size = 0.0f;
    std::array<bool, kFaderMarkCount> shown = {};
};
FaderScaleLabels FitFaderScaleLabels(const std::array<float, kFaderMarkCount>& markY, float room, float fontSize,
                                     float (*width)(const char* text, float fontSize));

// One strip of the fixed table, in display order.
enum MixerStrip : std::int32_t {
    kStripFxA = 0,
    kStripFxB = 1,
    kStripBg = 2,
    kStripRef = 3,
    kStripMaster = 4,
    kMixerStripCount = 5,
};

// The track group of a group strip, -1 for "Ref" and "Master".
std::int32_t StripGroup(std::int32_t strip);
float StripMaxGain(std::int32_t strip);

// Where things sit in the tab's child window (its top-left at 0, 0) for a
// panel of W × H.
struct MixerGeometry {
    float stripWidth = 0.0f;  // S
    std::array<float, kMixerStripCount> stripLeft = {};
    float trackTop = 54.0f;
    float trackBottom = 0.0f;  // B
    float travel = 0.0f;       // T
    float sectionLeft = 0.0f;  // the reverb section
    float sectionTop = 28.0f;
    float sectionWidth = 0.0f;
    float sectionHeight = 0.0f;
};

MixerGeometry ComputeMixerGeometry(float panelWidth, float topAreaHeight);

// The reverb section's room picture (the space control) and the centres of
// its six knobs, for the font size `fontSize`; child coordinates. The
// picture stands above two rows of three knobs; in a section too short for
// that (a 960 x 540 window) it would shrink to a strip and the knobs below
// their values, so there the picture and its label take the left half and
// the knobs three rows of two on the right.
struct ReverbLayout {
    bool sideBySide = false;
    float pictureLeft = 0.0f;
    float pictureTop = 0.0f;
    float pictureWidth = 0.0f;
    float pictureHeight = 0.0f;
    float labelRoom = 0.0f;  // the width the space's label may take
    float knobRadius = 0.0f;
    float knobColumn = 0.0f;  // a knob's column, which its label keeps to
    float rowHeight = 0.0f;
    std::array<float, 6> knobX = {};
    std::array<float, 6> knobY = {};
};

ReverbLayout ComputeReverbLayout(const MixerGeometry& g, float fontSize);
// The size text of `width` at `fontSize` is drawn at to fit `room`: the
// font size, or smaller down to 0.65 of it; `width` measures at a size.
float FitTextSize(float width, float fontSize, float room);

// The knob's y for a fader position, kept 14 px inside the track.
float FaderKnobY(const MixerGeometry& g, float position);

// The nearest of the five rooms for a space value: round(4 × macro), 0..4.
std::int32_t NearestReverbSpace(float macro);
const char* ReverbSpaceName(std::int32_t index);

// Draws the tab into a child window of the panel's size.
void DrawMixerTab(ImDrawList* drawList, const UILayout& layout);

}  // namespace korvel
