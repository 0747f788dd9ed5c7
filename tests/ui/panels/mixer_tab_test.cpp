// The mixer tab: the fader law, and the tab drawn headless with clicks and
// drags on its strips and reverb controls, checked through what the audio
// thread would mix with.
#include "ui/panels/mixer_tab.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "app/commands.h"
#include "app/frame/command_actions.h"
#include "app/ui_layout.h"
#include "dsp/reverb.h"
#include "library/library.h"
#include "panels_fixture.h"
#include "picture/ref_audio.h"
#include "picture/video_player.h"
#include "playback/live_mixer.h"
#include "playback/mixer_publishing.h"
#include "playback/playback_engine.h"
#include "project/app_state.h"
#include "project/project.h"
#include "project/project_life.h"
#include "project/project_settings.h"
#include "project/undo.h"
#include "support/temp_dir.h"
#include "ui/panels/drawn_items.h"

namespace korvel {
namespace {

using test::PanelFrames;
using test::UiHarness;

constexpr int kRate = 48000;
constexpr float kMonoGain = 0.70710678f;

// Roboto's widths, near enough: digits 0.56 em, signs 0.36 em.
float LabelWidth(const char* text, float size) {
    float em = 0.0f;
    for (const char* c = text; *c != '\0'; ++c) em += std::isdigit(static_cast<unsigned char>(*c)) ? 0.56f : 0.36f;
    return em * size;
}

// A mark not drawn gets no label, and the 0 dB label wins over a neighbour
// it would touch.
TEST(MixerFaderScale, ZeroDbWinsAndUndrawnMarksGetNoLabel) {
    std::array<float, kFaderMarkCount> ys;
    ys.fill(std::nanf(""));
    ys[0] = 100.0f;
    ys[1] = 104.0f;
    const FaderScaleLabels fit = FitFaderScaleLabels(ys, 100.0f, 14.0f, LabelWidth);
    EXPECT_FALSE(fit.shown[0]);
    EXPECT_TRUE(fit.shown[1]);
    EXPECT_EQ(std::count(fit.shown.begin(), fit.shown.end(), true), 1);
}

TEST(MixerFaderLaw, PositionsGainsAndTexts) {
    struct Case {
        const char* name;
        float maxGain;
        float db;         // MapDbToFader input
        float position;   // its position
        float topGain;    // the gain at the top of the travel
    };
    const Case cases[] = {
        {"group: 0 dB at 80 %", 2.0f, 0.0f, 0.8f, 2.0f},
        {"group: the top is +6.02 dB", 2.0f, 6.0206f, 1.0f, 2.0f},
        {"group: above the top stays there", 2.0f, 12.0f, 1.0f, 2.0f},
        {"group: -30 dB halfway below 0", 2.0f, -30.0f, 0.4f, 2.0f},
        {"master: 0 dB at 80 %", 1.5f, 0.0f, 0.8f, 1.5f},
        {"master: the top is +3.52 dB", 1.5f, 3.5218f, 1.0f, 1.5f},
        {"ref: 0 dB is the top", 1.0f, 0.0f, 1.0f, 1.0f},
        {"ref: above 0 dB is the top", 1.0f, 4.0f, 1.0f, 1.0f},
        {"ref: -30 dB halfway", 1.0f, -30.0f, 0.5f, 1.0f},
        {"-60 dB is the bottom", 2.0f, -60.0f, 0.0f, 2.0f},
        {"below -60 dB stays at the bottom", 1.5f, -90.0f, 0.0f, 1.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FaderScale scale = FaderScaleFor(c.maxGain);
        EXPECT_NEAR(MapDbToFader(scale, c.db), c.position, 1e-4f);
        EXPECT_NEAR(FaderGainAtPosition(scale, 1.0f), c.topGain, 1e-4f);
        // The inverse law gives back the gain of every position above the bottom.
        if (c.position > 0.01f) {
            EXPECT_NEAR(FaderPositionForGain(scale, FaderGainAtPosition(scale, c.position)), c.position, 1e-4f);
        }
    }

    const FaderScale group = FaderScaleFor(2.0f);
    EXPECT_EQ(FaderGainAtPosition(group, 0.0f), 0.0f);
    EXPECT_EQ(FaderGainAtPosition(group, 0.001f), 0.0f) << "the bottom is silence, not -60 dB";
    EXPECT_GT(FaderGainAtPosition(group, 0.002f), 0.0f);
    EXPECT_EQ(FaderGainAtPosition(group, -3.0f), 0.0f);
    EXPECT_NEAR(FaderGainAtPosition(group, 7.0f), 2.0f, 1e-4f);
    EXPECT_EQ(FaderPositionForGain(group, 0.0f), 0.0f);
    EXPECT_EQ(FaderPositionForGain(group, 0.0009f), 0.0f);
    EXPECT_EQ(FaderPositionForGain(group, -1.0f), 0.0f);
    EXPECT_EQ(FaderPositionForGain(group, std::nanf("")), 0.0f);
    EXPECT_EQ(FaderPositionForGain(group, 1e30f), 1.0f) << "a damaged project value draws at the top";

    const std::pair<float, const char*> texts[] = {
        {0.0f, "-inf"}, {0.001f, "-inf"}, {0.0011f, "-inf"}, {0.00113f, "-58.9"}, {1.0f, "0.0"},
        {2.0f, "6.0"},  {0.5f, "-6.0"},   {-1.0f, "-inf"},   {std::nanf(""), "-inf"},
    };
    for (const auto& [gain, text] : texts) EXPECT_EQ(FaderValueText(gain), text) << gain;

    EXPECT_EQ(MeterFraction(0.0f), 0.0f);
    EXPECT_EQ(MeterFraction(0.0039f), 0.0f);
    EXPECT_NEAR(MeterFraction(1.0f), 1.0f, 1e-6f);
    EXPECT_NEAR(MeterFraction(0.063096f), 0.5f, 1e-4f);  // -24 dBFS
    EXPECT_EQ(MeterFraction(4.0f), 1.0f);
}

// The live engine mixing two constant voices, FX A at 0.1 and BG at 0.05,
// with the reverb off and the mixer at its defaults; the tab drawn headless.
class MixerTabTest : public ::testing::Test {
protected:
    void SetUp() override {
        PlaybackEngine& e = LivePlaybackEngine;
        PrepareVoices(e, kRate, 8);
        ResetReverb(e.reverbState, kRate);
        e.reverb = ReverbSettings{};
        e.reverb.enabled = false;
        PublishReverbSettings(e);
        ResetMixer();
        AppendVoice(e, Constant(0.1f, 1), 0.0f, 0.0f);
        AppendVoice(e, Constant(0.05f, 0), 0.0f, 0.0f);
        MarkVoicesReady(e);
        SetEnginePlaying(e, false);
        e.rampGain = 1.0f;
        GlobalAppState.unsavedChanges = false;
        GlobalVideoPlayer.loaded = false;
        SetRefAudioGain(1.0f);
        layout_.panelWidth = 560.0f;
        layout_.topAreaHeight = 480.0f;
        geometry_ = ComputeMixerGeometry(layout_.panelWidth, layout_.topAreaHeight);
    }
    void TearDown() override {
        PlaybackEngine& e = LivePlaybackEngine;
        SetEnginePlaying(e, false);
        PrepareVoices(e, kRate, 0);
        e.reverb = ReverbSettings{};
        PublishReverbSettings(e);
        ResetMixer();
        GlobalVideoPlayer.loaded = false;
        SetRefAudioGain(1.0f);
    }
    static void ResetMixer() {
        PlaybackEngine& e = LivePlaybackEngine;
        e.groupGain = {1.0f, 1.0f, 1.0f};
        e.groupMute = {};
        e.groupSolo = {};
        e.masterGain = 1.0f;
        e.masterMute = false;
        e.refGain = 1.0f;
        e.refMute = false;
        e.peakL = e.peakR = 0.0f;
        e.meterLevelL = e.meterLevelR = e.meterHoldL = e.meterHoldR = e.meterHoldTimer = 0.0f;
        PublishMixerSettings(e);
    }
    static Voice Constant(float value, int group) {
        Voice v;
        v.frameCount = kRate;
        v.samplesL.assign(static_cast<std::size_t>(v.frameCount), value);
        v.duration = 1.0f;
        v.group = group;
        return v;
    }
    // The left output of one block as the audio thread mixes it now, past
    // the transport's fade-in.
    static float MixedLevel() {
        PlaybackEngine& e = LivePlaybackEngine;
        SetTransport(e, 0.25, true);
        std::vector<float> left(512), right(512);
        MixPlaybackBlock(e, left.data(), right.data(), 512);
        SetEnginePlaying(e, false);
        return left.back();
    }

    std::function<void()> body() {
        return [this] {
            ImGui::SetCursorPos(ImVec2(0.0f, 0.0f));
            DrawMixerTab(ImGui::GetWindowDrawList(), layout_);
        };
    }
    ImVec2 Origin() {
        if (const ImGuiWindow* w = test::FindActiveWindow("##mixer_panel")) return w->Pos;
        ADD_FAILURE() << "no mixer panel";
        return ImVec2(0, 0);
    }
    // The fader knob of `strip` on screen, for its present gain.
    ImVec2 Knob(int strip, float gain) {
        frames_.Run(body());
        const ImVec2 o = Origin();
        const float position = FaderPositionForGain(FaderScaleFor(StripMaxGain(strip)), gain);
        return ImVec2(o.x + geometry_.stripLeft[strip] + 0.5f * geometry_.stripWidth,
                      o.y + FaderKnobY(geometry_, position));
    }
    ImVec2 Mute(int strip) {
        frames_.Run(body());
        const ImVec2 o = Origin();
        return ImVec2(o.x + geometry_.stripLeft[strip] + 6.0f, o.y + geometry_.trackBottom + 24.0f);
    }
    ImVec2 Solo(int strip) {
        const ImVec2 mute = Mute(strip);
        return ImVec2(mute.x + 0.5f * (geometry_.stripWidth - 6.0f) + 2.0f, mute.y);
    }
    ReverbLayout Reverb() {
        frames_.Run(body());
        return ComputeReverbLayout(geometry_, ImGui::GetFontSize());
    }
    // Press at `from`, move by `by` over a few frames, release.
    void Drag(ImVec2 from, ImVec2 by, int steps = 4) {
        harness_.MoveMouse(from.x, from.y);
        frames_.Run(body());
        harness_.SetMouseButton(0, true);
        frames_.Run(body());
        for (int i = 1; i <= steps; ++i) {
            const float f = static_cast<float>(i) / static_cast<float>(steps);
            harness_.MoveMouse(from.x + by.x * f, from.y + by.y * f);
            frames_.Run(body());
        }
        harness_.SetMouseButton(0, false);
        frames_.Run(body());
    }
    void DoubleClick(ImVec2 at) {
        frames_.Click(at.x, at.y, body());
        frames_.Click(at.x, at.y, body());
    }

    UiHarness harness_;
    PanelFrames frames_{harness_};
    UILayout layout_;
    MixerGeometry geometry_;
};

// The scale as the tab draws it, in the program's fonts, read back from the
// frame. At 1280 × 720 only a crowded "0" and "-6" were once left: every
// wider label was dropped at the full size, and nothing kept two labels
// apart. The labels shrink to fit between the strip's edge and the ticks and
// never touch.
class MixerScaleLayoutTest : public MixerTabTest {
protected:
    void SetUp() override {
        MixerTabTest::SetUp();
        if (!test::LoadProgramFonts(GlobalAppState)) GTEST_SKIP() << "fonts not installed (scripts/deps.sh)";
        SetDrawnItemLog(&items_);
    }
    void TearDown() override {
        SetDrawnItemLog(nullptr);
        GlobalAppState.fonts = {};
        MixerTabTest::TearDown();
    }
    // One frame at the window's layout; what it drew.
    std::vector<DrawnItemRect> Draw(float width, float height) {
        UILayoutInputs in;
        in.displayWidth = width;
        in.displayHeight = height;
        in.fontSize = ImGui::GetFontSize();
        layout_ = ComputeUILayout(in);
        frames_.Run(body());
        items_.clear();
        frames_.Run(body());
        return items_;
    }
    std::vector<DrawnItemRect> items_;
};

TEST_F(MixerScaleLayoutTest, LabelsFitTheStripAndNeverTouch) {
    struct Case {
        const char* name;
        float width, height;  // the window
        std::size_t least;    // labels at least on a group strip
        std::vector<const char*> among;
    };
    const Case cases[] = {
        {"960 x 540", 960.0f, 540.0f, 1, {"0"}},
        {"1280 x 720", 1280.0f, 720.0f, 5, {"0", "-12", "-24", "-48"}},
        {"1920 x 1080", 1920.0f, 1080.0f, 7, {"0", "-6", "-12", "-18", "-24", "-48"}},
    };
    ASSERT_NE(GlobalAppState.fonts.smallFont, nullptr);
    const float fontSize = 0.9f * GlobalAppState.fonts.smallFont->FontSize;  // the labels' full size
    const auto named = [](const std::vector<DrawnItemRect>& items, const std::string& prefix) {
        std::vector<DrawnItemRect> out;
        for (const DrawnItemRect& item : items)
            if (item.name.starts_with(prefix)) out.push_back(item);
        return out;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<DrawnItemRect> items = Draw(c.width, c.height);
        // "Ref" has no video, so no scale.
        for (const char* strip : {"FX A", "FX B", "BG", "Master"}) {
            SCOPED_TRACE(strip);
            const std::vector<DrawnItemRect> box = named(items, std::string("strip ") + strip);
            const std::vector<DrawnItemRect> ticks = named(items, std::string("tick ") + strip);
            const std::vector<DrawnItemRect> labels = named(items, std::string("label ") + strip + " ");
            ASSERT_EQ(box.size(), 1u);
            ASSERT_FALSE(ticks.empty());
            float tickLeft = ticks[0].minX;
            for (const DrawnItemRect& tick : ticks) tickLeft = std::min(tickLeft, tick.minX);
            std::vector<std::string> shown;
            for (std::size_t i = 0; i < labels.size(); ++i) {
                const DrawnItemRect& a = labels[i];
                shown.push_back(a.name.substr(a.name.rfind(' ') + 1));
                EXPECT_GE(a.minX, box[0].minX - 0.5f) << a.name << " starts outside the strip";
                EXPECT_LE(a.maxX, tickLeft - 0.5f) << a.name << " runs into the ticks";
                EXPECT_LE(a.maxY - a.minY, fontSize + 0.5f) << a.name;
                EXPECT_GE(a.maxY - a.minY, 0.65f * fontSize - 0.5f) << a.name;
                for (std::size_t j = i + 1; j < labels.size(); ++j) {
                    const DrawnItemRect& b = labels[j];
                    const float dy = std::min(a.maxY, b.maxY) - std::max(a.minY, b.minY);
                    EXPECT_LE(dy, 0.0f) << a.name << " touches " << b.name;
                }
            }
            if (std::string(strip) != "FX A") continue;
            EXPECT_GE(shown.size(), c.least);
            std::string all;
            for (const std::string& label : shown) all += label + " ";
            for (const char* label : c.among)
                EXPECT_TRUE(std::ranges::find(shown, label) != shown.end()) << label << " not among " << all;
        }
    }
}

// At 960 pixels the strips' "Reverb" labels ran into each other and the
// knob labels into their neighbours, and at 960 x 540 the second knob row
// was cut off at the section's bottom. Every label keeps to its strip or
// column, none touches another, and all end inside the reverb section.
TEST_F(MixerScaleLayoutTest, ReverbLabelsFitTheirPlaceAtEverySize) {
    struct Case {
        const char* name;
        float width, height;
    };
    const Case cases[] = {
        {"960 x 540", 960.0f, 540.0f}, {"960 x 800", 960.0f, 800.0f}, {"1280 x 720", 1280.0f, 720.0f},
        {"1920 x 1080", 1920.0f, 1080.0f}};
    const auto starting = [](const std::vector<DrawnItemRect>& items, const std::string& prefix) {
        std::vector<DrawnItemRect> out;
        for (const DrawnItemRect& item : items)
            if (item.name.starts_with(prefix)) out.push_back(item);
        return out;
    };
    const auto apart = [](const std::vector<DrawnItemRect>& rects) {
        for (std::size_t i = 0; i < rects.size(); ++i) {
            for (std::size_t j = i + 1; j < rects.size(); ++j) {
                const DrawnItemRect& a = rects[i];
                const DrawnItemRect& b = rects[j];
                const bool overlap = a.minX < b.maxX - 0.5f && b.minX < a.maxX - 0.5f && a.minY < b.maxY - 0.5f &&
                                     b.minY < a.maxY - 0.5f;
                EXPECT_FALSE(overlap) << a.name << " touches " << b.name;
            }
        }
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<DrawnItemRect> items = Draw(c.width, c.height);
        const std::vector<DrawnItemRect> section = starting(items, "reverb section");
        const std::vector<DrawnItemRect> knobs = starting(items, "knob label ");
        const std::vector<DrawnItemRect> sends = starting(items, "send label ");
        ASSERT_EQ(section.size(), 1u);
        ASSERT_EQ(knobs.size(), 6u);
        ASSERT_EQ(sends.size(), 3u);
        for (const DrawnItemRect& k : knobs) {
            EXPECT_GE(k.minX, section[0].minX - 0.5f) << k.name;
            EXPECT_LE(k.maxX, section[0].maxX + 0.5f) << k.name;
            EXPECT_LE(k.maxY, section[0].maxY + 0.5f) << k.name << " cut at the section's bottom";
        }
        apart(knobs);
        apart(sends);
        for (const DrawnItemRect& send : sends) {
            const std::string strip = send.name.substr(std::string("send label ").size());
            const std::vector<DrawnItemRect> box = starting(items, "strip " + strip);
            ASSERT_EQ(box.size(), 1u) << strip;
            EXPECT_GE(send.minX, box[0].minX - 0.5f) << send.name;
            EXPECT_LE(send.maxX, box[0].maxX + 0.5f) << send.name;
        }
    }
}

// At 960 x 540 the room picture was squashed to a strip 20 px tall under a
// section 160 px high, and the knobs shrank below their values, which were
// drawn over the arcs. There the picture keeps a room's proportions beside
// the knobs, each value stays inside its knob's arc, and nothing covers
// anything else; taller windows keep the picture above the knobs.
TEST_F(MixerScaleLayoutTest, RoomPictureAndKnobValuesStayClearWhenShort) {
    struct Case {
        const char* name;
        float width, height;
        bool sideBySide;
    };
    const Case cases[] = {
        {"960 x 540", 960.0f, 540.0f, true},      {"1920 x 540", 1920.0f, 540.0f, true},
        {"960 x 800", 960.0f, 800.0f, false},     {"1280 x 720", 1280.0f, 720.0f, false},
        {"1920 x 1080", 1920.0f, 1080.0f, false},
    };
    const auto only = [](const std::vector<DrawnItemRect>& items, const std::string& name) {
        for (const DrawnItemRect& item : items)
            if (item.name == name) return item;
        ADD_FAILURE() << "nothing drawn as " << name;
        return DrawnItemRect{};
    };
    const auto overlap = [](const DrawnItemRect& a, const DrawnItemRect& b) {
        return a.minX < b.maxX - 0.5f && b.minX < a.maxX - 0.5f && a.minY < b.maxY - 0.5f && b.minY < a.maxY - 0.5f;
    };
    // The widest values a knob shows.
    LivePlaybackEngine.reverb.size = 1.0f;
    LivePlaybackEngine.reverb.preDelay = 0.2f;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<DrawnItemRect> items = Draw(c.width, c.height);
        const DrawnItemRect section = only(items, "reverb section");
        const DrawnItemRect picture = only(items, "room picture");
        const bool besideKnobs = only(items, "knob circle Size").minX > picture.maxX;
        EXPECT_EQ(besideKnobs, c.sideBySide) << "taller windows keep the picture above the knobs";
        const DrawnItemRect space = only(items, "space label");
        const float w = picture.maxX - picture.minX;
        const float h = picture.maxY - picture.minY;
        EXPECT_GE(h, 40.0f) << "a strip, not a room";
        EXPECT_LE(w, 4.0f * h) << "a strip, not a room";
        std::vector<DrawnItemRect> clear = {picture, space};
        for (const char* knob : {"Size", "Decay", "Damp", "Pre-Dly", "Diffuse", "Mod"}) {
            SCOPED_TRACE(knob);
            const DrawnItemRect circle = only(items, std::string("knob circle ") + knob);
            const DrawnItemRect value = only(items, std::string("knob value ") + knob);
            // Inside the 2.5 px arc's inner edge.
            const float inset = 1.25f - 0.5f;
            EXPECT_GE(value.minX, circle.minX + inset) << "the value covers the arc";
            EXPECT_LE(value.maxX, circle.maxX - inset) << "the value covers the arc";
            EXPECT_GE(value.minY, circle.minY + inset) << "the value covers the arc";
            EXPECT_LE(value.maxY, circle.maxY - inset) << "the value covers the arc";
            clear.push_back(circle);
            clear.push_back(only(items, std::string("knob label ") + knob));
        }
        for (std::size_t i = 0; i < clear.size(); ++i) {
            const DrawnItemRect& a = clear[i];
            EXPECT_TRUE(a.minX >= section.minX - 0.5f && a.maxX <= section.maxX + 0.5f &&
                        a.minY >= section.minY - 0.5f && a.maxY <= section.maxY + 0.5f)
                << a.name << " leaves the reverb section";
            for (std::size_t j = i + 1; j < clear.size(); ++j)
                EXPECT_FALSE(overlap(a, clear[j])) << a.name << " touches " << clear[j].name;
        }
    }
}

// A strip without headroom (Ref) kept its 0 dB at the track's very top,
// where the knob never goes: at 0 dB the knob sat on the -6 dB mark.
TEST(MixerFaderLaw, RefKnobAtZeroDbSitsOnTheZeroMark) {
    for (const float height : {205.0f, 304.0f, 600.0f}) {
        SCOPED_TRACE(height);
        const MixerGeometry g = ComputeMixerGeometry(451.0f, height);
        const FaderScale ref = StripFaderScale(g, 1.0f);
        const float markY = g.trackBottom - MapDbToFader(ref, 0.0f) * g.travel;
        EXPECT_NEAR(FaderKnobY(g, FaderPositionForGain(ref, 1.0f)), markY, 0.5f);
        EXPECT_NEAR(FaderGainAtPosition(ref, 1.0f), 1.0f, 1e-4f) << "the track above 0 dB adds nothing";
        EXPECT_NEAR(FaderGainAtPosition(ref, FaderPositionForGain(ref, 0.5f)), 0.5f, 1e-4f);
        const FaderScale group = StripFaderScale(g, 2.0f);
        EXPECT_FLOAT_EQ(group.zero, FaderScaleFor(2.0f).zero) << "strips with headroom keep their law";
    }
}

TEST_F(MixerTabTest, MuteAndTheBottomOfAFaderSilenceTheirGroup) {
    const float both = (0.1f + 0.05f) * kMonoGain;
    EXPECT_NEAR(MixedLevel(), both, 1e-4f);

    frames_.Click(Mute(kStripFxA).x, Mute(kStripFxA).y, body());
    EXPECT_TRUE(LivePlaybackEngine.groupMute[1]);
    EXPECT_NEAR(MixedLevel(), 0.05f * kMonoGain, 1e-4f) << "the mute reached the audio thread";
    EXPECT_FALSE(GlobalAppState.unsavedChanges) << "mutes are saved nowhere";
    frames_.Click(Mute(kStripFxA).x, Mute(kStripFxA).y, body());
    EXPECT_NEAR(MixedLevel(), both, 1e-4f);

    Drag(Knob(kStripBg, 1.0f), ImVec2(0.0f, 400.0f));
    EXPECT_EQ(LivePlaybackEngine.groupGain[0], 0.0f);
    EXPECT_NEAR(MixedLevel(), 0.1f * kMonoGain, 1e-4f) << "the fader reached the audio thread";
    EXPECT_TRUE(GlobalAppState.unsavedChanges) << "the project file keeps the gains";

    // To the top: the group's maximum.
    Drag(Knob(kStripFxA, 1.0f), ImVec2(0.0f, -400.0f));
    EXPECT_NEAR(LivePlaybackEngine.groupGain[1], 2.0f, 1e-4f);
    Drag(Knob(kStripMaster, 1.0f), ImVec2(0.0f, -400.0f));
    EXPECT_NEAR(LivePlaybackEngine.masterGain, 1.5f, 1e-4f);
}

// A fader is no undo step, so after a build Ctrl+Z still takes the build:
// the Edit menu says so instead of a bare "Undo".
TEST_F(MixerTabTest, AFaderMoveAfterABuildLeavesTheMenuNamingTheBuild) {
    ClearUndoHistory();
    CurrentProject.events = {Event{}};
    SoundLibrary.palettes.resize(1);  // B builds only with sounds, as the button does
    PerformCommand(CmdRender);
    SoundLibrary.palettes.clear();
    GlobalAppState.pendingRenderMode = 0;
    Drag(Knob(kStripFxA, 1.0f), ImVec2(0.0f, 60.0f));
    EXPECT_LT(LivePlaybackEngine.groupGain[1], 1.0f) << "the fader moved";
    EXPECT_EQ(UndoStack.size(), 1u);
    EXPECT_EQ(MenuEntries(MenuEdit, GlobalAppState).at(0).label, "Undo Build");
    ClearUndoHistory();
    CurrentProject.events.clear();
}

TEST_F(MixerTabTest, DoubleClickResetsAndTheSamePressDoesNotDrag) {
    LivePlaybackEngine.groupGain[2] = 0.25f;
    PublishMixerSettings(LivePlaybackEngine);
    const ImVec2 knob = Knob(kStripFxB, 0.25f);
    frames_.Click(knob.x, knob.y, body());
    // Second press: the double-click, then a drag while still held.
    harness_.SetMouseButton(0, true);
    frames_.Run(body());
    EXPECT_EQ(LivePlaybackEngine.groupGain[2], 1.0f);
    for (int i = 1; i <= 4; ++i) {
        harness_.MoveMouse(knob.x, knob.y + 30.0f * static_cast<float>(i));
        frames_.Run(body());
    }
    EXPECT_EQ(LivePlaybackEngine.groupGain[2], 1.0f) << "no drag in the double-click's press";
    harness_.SetMouseButton(0, false);
    frames_.Run(body());
    EXPECT_TRUE(GlobalAppState.unsavedChanges);

    // The next press drags again.
    Drag(Knob(kStripFxB, 1.0f), ImVec2(0.0f, 60.0f));
    EXPECT_LT(LivePlaybackEngine.groupGain[2], 1.0f);
}

// A designer rides mutes against the picture: the change is made on the
// press, not a frame or a held click later on the release, and once a press.
TEST_F(MixerTabTest, MuteAndSoloActOnThePress) {
    GlobalVideoPlayer.loaded = true;
    struct Case {
        const char* name;
        ImVec2 at;
        bool* flag;
    };
    PlaybackEngine& e = LivePlaybackEngine;
    const Case cases[] = {
        {"the Ref mute", Mute(kStripRef), &e.refMute},
        {"a group's mute", Mute(kStripFxA), &e.groupMute[1]},
        {"a group's solo", Solo(kStripFxA), &e.groupSolo[1]},
        {"the master mute", Mute(kStripMaster), &e.masterMute},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        harness_.MoveMouse(c.at.x, c.at.y);
        harness_.SetMouseButton(0, true);
        frames_.Run(body());
        EXPECT_TRUE(*c.flag) << "changed on the press";
        if (c.flag == &e.refMute) {
            EXPECT_EQ(RefAudioGain.load(), 0.0f) << "and handed to the reference audio";
        }
        frames_.Run(body());
        frames_.Run(body());
        harness_.SetMouseButton(0, false);
        frames_.Run(body());
        EXPECT_TRUE(*c.flag) << "neither the hold nor the release toggled it back";
        frames_.Click(c.at.x, c.at.y, body());
        EXPECT_FALSE(*c.flag);
    }
    EXPECT_EQ(RefAudioGain.load(), 1.0f);
}

TEST_F(MixerTabTest, RefFollowsTheVideoAndReachesTheReferenceAudio) {
    // No video: the strip takes nothing.
    Drag(Knob(kStripRef, 1.0f), ImVec2(0.0f, 100.0f));
    frames_.Click(Mute(kStripRef).x, Mute(kStripRef).y, body());
    EXPECT_EQ(LivePlaybackEngine.refGain, 1.0f);
    EXPECT_FALSE(LivePlaybackEngine.refMute);
    EXPECT_EQ(RefAudioGain.load(), 1.0f);

    GlobalVideoPlayer.loaded = true;
    Drag(Knob(kStripRef, 1.0f), ImVec2(0.0f, 0.5f * geometry_.travel));
    const float dragged = LivePlaybackEngine.refGain;
    EXPECT_LT(dragged, 0.1f);
    EXPECT_GT(dragged, 0.0f);
    EXPECT_EQ(RefAudioGain.load(), dragged);
    EXPECT_TRUE(GlobalAppState.unsavedChanges);

    frames_.Click(Mute(kStripRef).x, Mute(kStripRef).y, body());
    EXPECT_TRUE(LivePlaybackEngine.refMute);
    EXPECT_EQ(RefAudioGain.load(), 0.0f);
    Drag(Knob(kStripRef, dragged), ImVec2(0.0f, -20.0f));
    EXPECT_EQ(RefAudioGain.load(), 0.0f) << "a muted reference stays silent while its fader moves";
    frames_.Click(Mute(kStripRef).x, Mute(kStripRef).y, body());
    EXPECT_EQ(RefAudioGain.load(), LivePlaybackEngine.refGain);

    DoubleClick(Knob(kStripRef, LivePlaybackEngine.refGain));
    EXPECT_EQ(LivePlaybackEngine.refGain, 1.0f);
    EXPECT_EQ(RefAudioGain.load(), 1.0f);
}

TEST_F(MixerTabTest, MetersFollowWhileDrawnAndShareTheHoldTimer) {
    PlaybackEngine& e = LivePlaybackEngine;
    SetEnginePlaying(e, true);
    e.peakL = 0.5f;
    for (int i = 0; i < 30; ++i) frames_.Run(body());  // 0.5 s
    EXPECT_NEAR(e.meterLevelL, 0.5f, 1e-3f) << "attack";
    EXPECT_EQ(e.meterHoldL, 0.5f);
    // The right channel peaks 1 s after the left: the shared timer starts
    // again and keeps the left hold past its own 1.5 s.
    e.peakL = 0.0f;
    for (int i = 0; i < 60; ++i) frames_.Run(body());
    e.peakR = 0.4f;
    frames_.Run(body());
    e.peakR = 0.0f;
    for (int i = 0; i < 60; ++i) frames_.Run(body());
    EXPECT_EQ(e.meterHoldL, 0.5f) << "2 s after the left peak, 1 s after the right";
    EXPECT_LT(e.meterLevelL, 0.01f) << "release";
    for (int i = 0; i < 300; ++i) frames_.Run(body());
    EXPECT_LT(e.meterHoldL, 0.01f);
    EXPECT_LT(e.meterHoldR, 0.01f);

    // Stopped: the peaks read as zero.
    SetEnginePlaying(e, false);
    e.peakL = 1.0f;
    for (int i = 0; i < 10; ++i) frames_.Run(body());
    EXPECT_LT(e.meterLevelL, 0.01f);
}

TEST_F(MixerTabTest, ReverbOffLeavesSendsKnobsAndSpaceInert) {
    ReverbSettings& r = LivePlaybackEngine.reverb;
    const ReverbSettings before = r;
    const ReverbLayout l = Reverb();
    const ImVec2 o = Origin();
    const float sendY = o.y + geometry_.trackBottom + 36.0f + ImGui::GetFontSize() + 3.0f;
    const float sendX = o.x + geometry_.stripLeft[kStripFxA] + 4.0f;
    Drag(ImVec2(sendX, sendY), ImVec2(geometry_.stripWidth, 0.0f));
    Drag(ImVec2(o.x + l.knobX[0], o.y + l.knobY[0]), ImVec2(0.0f, -80.0f));
    DoubleClick(ImVec2(o.x + l.knobX[3], o.y + l.knobY[3]));
    Drag(ImVec2(o.x + l.pictureLeft + 20.0f, o.y + l.pictureTop + 10.0f), ImVec2(80.0f, 0.0f));
    EXPECT_EQ(r.groupSends, before.groupSends);
    EXPECT_EQ(r.size, before.size);
    EXPECT_EQ(r.preDelay, before.preDelay);
    EXPECT_EQ(r.macro, before.macro);
    EXPECT_FALSE(GlobalAppState.unsavedChanges);

    // On: the same gestures take effect and reach the mixer.
    const ImVec2 power(o.x + geometry_.sectionLeft + geometry_.sectionWidth - 13.0f, o.y + geometry_.sectionTop + 11.0f);
    frames_.Click(power.x, power.y, body());
    EXPECT_TRUE(r.enabled);
    EXPECT_TRUE(GlobalAppState.unsavedChanges);
    GlobalAppState.unsavedChanges = false;
    Drag(ImVec2(sendX, sendY), ImVec2(geometry_.stripWidth, 0.0f));
    EXPECT_EQ(r.groupSends[1], 1.0f) << "the FX A strip sends group 1";
    EXPECT_TRUE(GlobalAppState.unsavedChanges);
    Drag(ImVec2(o.x + l.knobX[0], o.y + l.knobY[0]), ImVec2(0.0f, -40.0f));
    EXPECT_NEAR(r.size, before.size + 40.0f * 0.004f, 1e-3f) << "250 px span the range, upward raises";
    EXPECT_EQ(r.macro, before.macro) << "a knob does not move the space";
    ApplyPendingReverbChanges(LivePlaybackEngine);
    EXPECT_EQ(LivePlaybackEngine.mixReverb.size, r.size);
    EXPECT_TRUE(LivePlaybackEngine.mixReverb.enabled);
}

// The project file keeps the faders' gains and the reverb's sends and
// settings: each move is a change at once, so a close in the middle of a
// drag asks and the end of the session backs up the value being heard. The
// faders, the sends, the knobs and the space once marked it only when the
// drag ended: SIGTERM or a logout with the button still held lost it.
TEST_F(MixerTabTest, AValueMovedMidDragIsAChangeACloseAsksAboutAndABackupKeeps) {
    PlaybackEngine& e = LivePlaybackEngine;
    const std::vector<std::string> recent = GlobalAppState.recentProjects;
    const ReverbLayout l = Reverb();
    const ImVec2 o = Origin();
    const float sendY = o.y + geometry_.trackBottom + 36.0f + ImGui::GetFontSize() + 3.0f;
    using Kept = float (*)(const ProjectSessionSettings&);
    struct Case {
        const char* name;
        std::function<ImVec2()> from;  // where the press lands
        ImVec2 by;
        float* value;  // the value the drag moves
        Kept kept;     // the same value in a file
        bool changes;
    };
    const Case cases[] = {
        {"the master fader", [&] { return Knob(kStripMaster, 1.0f); }, ImVec2(0.0f, 60.0f), &e.masterGain,
         [](const ProjectSessionSettings& f) { return f.masterGain; }, true},
        {"the master fader pressed and held still", [&] { return Knob(kStripMaster, 1.0f); }, ImVec2(0.0f, 0.0f),
         &e.masterGain, [](const ProjectSessionSettings& f) { return f.masterGain; }, false},
        {"a group's fader", [&] { return Knob(kStripFxA, 1.0f); }, ImVec2(0.0f, 60.0f), &e.groupGain[1],
         [](const ProjectSessionSettings& f) { return f.groupGain1; }, true},
        {"a reverb send", [&] { return ImVec2(o.x + geometry_.stripLeft[kStripFxA] + 4.0f, sendY); },
         ImVec2(0.5f * geometry_.stripWidth, 0.0f), &e.reverb.groupSends[1],
         [](const ProjectSessionSettings& f) { return f.reverb.groupSends[1]; }, true},
        {"a reverb knob", [&] { return ImVec2(o.x + l.knobX[0], o.y + l.knobY[0]); }, ImVec2(0.0f, -40.0f),
         &e.reverb.size, [](const ProjectSessionSettings& f) { return f.reverb.size; }, true},
        {"the reverb's space", [&] { return ImVec2(o.x + l.pictureLeft + 10.0f, o.y + l.pictureTop + 10.0f); },
         ImVec2(0.2f * l.pictureWidth, 0.0f), &e.reverb.size,
         [](const ProjectSessionSettings& f) { return f.reverb.size; }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        ResetMixer();
        e.reverb = ReverbSettings{};
        e.reverb.enabled = true;
        e.reverb.macro = 0.5f;
        PublishReverbSettings(e);
        ASSERT_TRUE(SaveProject(dir.file("Film/Film.kvproj")));
        const std::string project = GlobalAppState.projectPath;
        ASSERT_FALSE(GlobalAppState.unsavedChanges);
        const float before = *c.value;

        const ImVec2 from = c.from();
        harness_.MoveMouse(from.x, from.y);
        frames_.Run(body());
        harness_.SetMouseButton(0, true);
        frames_.Run(body());
        for (int i = 1; i <= 4; ++i) {
            harness_.MoveMouse(from.x + c.by.x * 0.25f * static_cast<float>(i),
                               from.y + c.by.y * 0.25f * static_cast<float>(i));
            frames_.Run(body());
        }
        // The button is still held.
        EXPECT_EQ(*c.value != before, c.changes) << "the drag moved the value";
        EXPECT_EQ(HasUnsavedWork(GlobalAppState, CurrentProject), c.changes) << "a close now asks";
        EXPECT_EQ(BackUpBeforeTermination(), c.changes) << "a session ended now backs up";
        if (c.changes) {
            const ProjectSessionSettings backup = ReadProjectSessionSettings(BackupPath(project, 1));
            EXPECT_FLOAT_EQ(c.kept(backup), *c.value) << "the backup holds the value heard";
        }
        harness_.SetMouseButton(0, false);
        frames_.Run(body());
        DeleteCrashLock();
    }
    // What the saves left for the tests after this one.
    AppState& s = GlobalAppState;
    s.projectPath.clear();
    s.unsavedChanges = false;
    s.recentProjects = recent;
    s.statusMessage.clear();
    s.statusTime = 0.0f;
    s.statusAlert.clear();
}

TEST_F(MixerTabTest, KnobDoubleClicksAndTheSpaceControl) {
    ReverbSettings& r = LivePlaybackEngine.reverb;
    r.enabled = true;
    r.size = r.decay = r.damping = r.diffusion = r.modulation = 0.9f;
    r.preDelay = 0.15f;
    PublishReverbSettings(LivePlaybackEngine);
    const ReverbLayout l = Reverb();
    const ImVec2 o = Origin();
    for (int k = 0; k < 6; ++k) DoubleClick(ImVec2(o.x + l.knobX[k], o.y + l.knobY[k]));
    EXPECT_EQ(r.size, 0.5f);
    EXPECT_EQ(r.decay, 0.5f);
    EXPECT_EQ(r.damping, 0.5f);
    EXPECT_EQ(r.diffusion, 0.5f);
    EXPECT_EQ(r.modulation, 0.5f);
    EXPECT_EQ(r.preDelay, 0.015f) << "Pre-Dly resets to 15 ms";
    EXPECT_TRUE(GlobalAppState.unsavedChanges);

    // From Warehouse (0.5), a drag of a tenth of the picture's double width
    // lands 40 % of the way to Cathedral.
    r.macro = 0.5f;
    const ImVec2 start(o.x + l.pictureLeft + 10.0f, o.y + l.pictureTop + 10.0f);
    Drag(start, ImVec2(0.2f * l.pictureWidth, 0.0f), 1);
    EXPECT_NEAR(r.macro, 0.6f, 2e-3f) << "mouse positions land on whole pixels";
    const float f = 4.0f * r.macro - 2.0f;  // the way from Warehouse to Cathedral
    EXPECT_NEAR(f, 0.4f, 8e-3f);
    EXPECT_NEAR(r.size, 0.6f + 0.15f * f, 1e-5f);
    EXPECT_NEAR(r.decay, 0.35f + 0.3f * f, 1e-5f);
    EXPECT_NEAR(r.damping, 0.2f + 0.25f * f, 1e-5f);
    EXPECT_NEAR(r.preDelay, 0.015f + 0.011f * f, 1e-5f);
    EXPECT_NEAR(r.diffusion, 0.7f + 0.1f * f, 1e-5f);
    EXPECT_NEAR(r.modulation, 0.3f + 0.2f * f, 1e-5f);
    EXPECT_EQ(NearestReverbSpace(r.macro), 2);
    EXPECT_STREQ(ReverbSpaceName(NearestReverbSpace(r.macro)), "Warehouse");
    ApplyPendingReverbChanges(LivePlaybackEngine);
    EXPECT_EQ(LivePlaybackEngine.mixReverb.size, r.size) << "published";
    Drag(start, ImVec2(-4.0f * l.pictureWidth, 0.0f));
    EXPECT_EQ(r.macro, 0.0f);
    EXPECT_EQ(r.size, 0.0f);
    EXPECT_EQ(r.diffusion, 0.4f) << "Booth";
}

}  // namespace
}  // namespace korvel
