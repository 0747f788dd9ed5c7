// Fonts, style scopes and the small widgets in a UI context without a
// renderer. The real fonts are the ones the build put beside the program.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "app/frame/fonts.h"
#include "app/frame/style.h"
#include "app/frame/title_bar.h"
#include "app/theme.h"
#include "project/app_state.h"
#include "support/temp_dir.h"
#include "support/ui/ui_harness.h"

namespace korvel {
namespace {

// KORVEL_EXECUTABLE is a path given at build time. Its parent folder is where these tests look for
// the fonts the build placed beside the program.
std::string BuildFolder() { return std::filesystem::path(KORVEL_EXECUTABLE).parent_path().string(); }

class FontsTest : public ::testing::Test {
protected:
    // The font hook is reset to null so that it does not outlive this fixture's AppState.
    void TearDown() override { ShellThemeHooks.setDefaultFont = nullptr; }
    test::UiHarness ui;
    // A fresh AppState for each test, so fonts loaded by one test never show up in the next.
    std::unique_ptr<AppState> app = std::make_unique<AppState>();
};

TEST(FindFontFile, OnlyARegularFileCounts) {
    test::TempDir dir;
    // A folder whose name ends in .ttf must not be taken for a font file. A name with no file at
    // all also gives an empty string.
    std::filesystem::create_directories(dir.path() / "Fonts" / "Folder.ttf");
    ASSERT_TRUE(test::WriteBytes(dir.file("Fonts/Roboto-Regular.ttf"), "x"));
    EXPECT_EQ(FindFontFile(dir.path().string(), "Roboto-Regular"), dir.file("Fonts/Roboto-Regular.ttf"));
    EXPECT_EQ(FindFontFile(dir.path().string(), "Folder"), "");
    EXPECT_EQ(FindFontFile(dir.path().string(), "Roboto-Bold"), "");
}

TEST_F(FontsTest, AllFilesPresentFillBothSetsAtTheirSizes) {
    if (FindFontFile(BuildFolder(), "Roboto-Bold").empty()) GTEST_SKIP() << "fonts not installed (scripts/deps.sh)";
    // Loading at density 2.0 bakes every font at twice its UI size. FontGlobalScale of 0.5 then
    // draws it back at UI units, so an 18-unit slot bakes at 36 and the about title's 84 stands
    // for 42 units.
    test::LoadFontsIntoAtlas(BuildFolder(), 2.0f, *app);
    const FontTable& f = app->fonts;
    for (int preset = 0; preset < kFontSizePresets; ++preset) {
        for (int slot = 0; slot < kFontSlots; ++slot) {
            // The trace joins preset and slot into one number, so preset 2 slot 3 reads as 23. The
            // pair can be read off this way while there are fewer than ten slots.
            SCOPED_TRACE(preset * 10 + slot);
            ASSERT_NE(f.regular[preset][slot], nullptr);
            ASSERT_NE(f.bold[preset][slot], nullptr);
            EXPECT_FLOAT_EQ(f.regular[preset][slot]->FontSize, kFontSlotSizes[preset][slot] * 2.0f)
                << "baked at the display's density";
        }
    }
    ASSERT_NE(f.aboutTitleFont, nullptr);
    EXPECT_FLOAT_EQ(f.aboutTitleFont->FontSize, 84.0f);
    EXPECT_FLOAT_EQ(ImGui::GetIO().FontGlobalScale, 0.5f) << "drawn back at UI units";
    // After loading, the preset is 1, and with bold the default the body font is the bold font of
    // preset 1, slot 1.
    EXPECT_EQ(app->fontSizePreset, 1);
    EXPECT_EQ(f.bodyFont, f.bold[1][1]) << "bold fonts are the default choice";
    EXPECT_EQ(ImGui::GetIO().FontDefault, f.bodyFont);

    // Every icon the program draws is merged into every text font; the logo
    // font is optional and absent here.
    for (std::uint16_t icon : IconCodePoints())
        EXPECT_NE(f.regular[0][0]->FindGlyphNoFallback(icon), nullptr) << std::hex << icon;
    // A second check of the icon merge, this time in a bold font of another preset, with one more
    // icon code point.
    EXPECT_EQ(f.bold[2][3]->FindGlyphNoFallback(0xF1DE) != nullptr, true);
    EXPECT_FALSE(FontHasLogoGlyph(f.mediumFont));
    // TitleText picks its string from whether the logo glyph exists. With no logo font it gives
    // the bare name.
    EXPECT_STREQ(TitleText(FontHasLogoGlyph(f.mediumFont)), "Korvel") << "no missing-glyph box before the name";
    EXPECT_STREQ(TitleText(true), "\xee\x90\x80  Korvel");
}

// The program bakes its fonts on a thread of its own while the window opens,
// before the UI context exists: the bake must need no context, leave the
// pixels the first frame uploads, and make the fonts loading in place makes.
TEST_F(FontsTest, BakedOnAnotherThreadWithoutAContextAsLoadingMakesThem) {
    if (FindFontFile(BuildFolder(), "Roboto-Bold").empty()) GTEST_SKIP() << "fonts not installed (scripts/deps.sh)";
    ImFontAtlas atlas;
    FontTable baked;
    // Dear ImGui's current context is process-wide, so clearing it here means the worker thread
    // bakes with no context at all. The harness context is restored right after the join.
    ImGuiContext* harness = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(nullptr);
    // The join makes the bake finish before any of the checks below read the atlas or the table.
    std::thread([&] { BakeFonts(atlas, BuildFolder(), 1.5f, app->boldFonts, baked); }).join();
    ImGui::SetCurrentContext(harness);
    // Pixels already present mean the atlas was built during the bake. The first frame then only
    // uploads them.
    EXPECT_NE(atlas.TexPixelsRGBA32, nullptr) << "the first frame would bake on the UI thread";

    // Loading the same folder in place at the same density gives the reference. The counts,
    // texture size, font sizes and glyph counts must all match the baked atlas.
    test::LoadFontsIntoAtlas(BuildFolder(), 1.5f, *app);
    const ImFontAtlas& loaded = *ImGui::GetIO().Fonts;
    EXPECT_EQ(atlas.Fonts.Size, loaded.Fonts.Size);
    EXPECT_EQ(atlas.TexWidth, loaded.TexWidth);
    EXPECT_EQ(atlas.TexHeight, loaded.TexHeight);
    for (int preset = 0; preset < kFontSizePresets; ++preset) {
        for (int slot = 0; slot < kFontSlots; ++slot) {
            SCOPED_TRACE(preset * 10 + slot);
            ASSERT_NE(baked.bold[preset][slot], nullptr);
            EXPECT_EQ(baked.bold[preset][slot]->ContainerAtlas, &atlas);
            EXPECT_FLOAT_EQ(baked.bold[preset][slot]->FontSize, app->fonts.bold[preset][slot]->FontSize);
            EXPECT_EQ(baked.bold[preset][slot]->Glyphs.Size, app->fonts.bold[preset][slot]->Glyphs.Size);
        }
    }

    // A context that takes the baked atlas draws with its fonts.
    ImGuiContext* taking = ImGui::CreateContext(&atlas);
    ImGui::SetCurrentContext(taking);
    AppState state;
    UseBakedFonts(baked, 1.5f, state);
    EXPECT_EQ(ImGui::GetIO().FontDefault, state.fonts.bodyFont);
    EXPECT_EQ(state.fonts.bodyFont, baked.bold[1][1]);
    EXPECT_FLOAT_EQ(ImGui::GetIO().FontGlobalScale, 1.0f / 1.5f);
    // Only the context is destroyed. The atlas it shared belongs to this test's local and is freed
    // when the test returns.
    ImGui::DestroyContext(taking);
    ImGui::SetCurrentContext(harness);
}

// The vertices of the glyph `c` of `font` among what the current window
// drew: its top-left texture coordinate is the glyph's own.
bool DrewGlyph(const ImFont* font, ImWchar c) {
    // A glyph the font lacks gives null here, so a missing character counts as not drawn rather
    // than as its fallback.
    const ImFontGlyph* glyph = font->FindGlyphNoFallback(c);
    if (glyph == nullptr) return false;
    // The scan covers every vertex the current window emitted. A vertex at the glyph's top-left
    // texture corner means a quad for that glyph was drawn.
    for (const ImDrawVert& v : ImGui::GetWindowDrawList()->VtxBuffer)
        if (v.uv.x == glyph->U0 && v.uv.y == glyph->V0) return true;
    return false;
}

// Punctuation of the program's own texts and letters of names in other
// scripts come from the text fonts; what no font holds is drawn as U+FFFD,
// never as a "?" that reads as part of the text.
TEST_F(FontsTest, TextFontsHoldNamesCharactersAndMarkTheRest) {
    if (FindFontFile(BuildFolder(), "Roboto-Bold").empty()) GTEST_SKIP() << "fonts not installed (scripts/deps.sh)";
    // Density 1.0, so FontSize equals the slot size in UI units.
    test::LoadFontsIntoAtlas(BuildFolder(), 1.0f, *app);
    const FontTable& f = app->fonts;
    const ImWchar held[] = {
        0x2014, 0x2026, 0x2013, 0x2022, 0x2019, 0x00B1, 0x00D7, 0x2212,  // the program's own texts
        0x00E9, 0x0142, 0x0151, 0x1EA1, 0x03A9, 0x0416, 0x20AC,          // names: Latin, Greek, Cyrillic, euro
    };
    for (int preset = 0; preset < kFontSizePresets; ++preset) {
        for (int slot = 0; slot < kFontSlots; ++slot) {
            // Every held character must be in both sets at every preset and slot. Every font's
            // fallback must also be the replacement glyph.
            for (const ImFont* font : {f.regular[preset][slot], f.bold[preset][slot]}) {
                ASSERT_NE(font, nullptr);
                for (ImWchar c : held) EXPECT_NE(font->FindGlyphNoFallback(c), nullptr) << std::hex << c;
                EXPECT_EQ(font->FallbackChar, kReplacementGlyph);
            }
        }
    }

    // A frame holding them, drawn with the body font (the window's second
    // frame: a new window only measures itself in its first).
    ui.RunDrawUI();
    // The harness frame above was the window's first one. This second frame is the one whose draw
    // list holds the text's glyphs.
    ui.BeginFrame();
    ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
    ImGui::SetNextWindowSize(ImVec2(600.0f, 100.0f));
    ImGui::Begin("##text");
    ImGui::TextUnformatted("Export complete \xe2\x80\x94 4 files, Reading\xe2\x80\xa6 \xe4\xb8\xad");
    const ImFont* body = ImGui::GetFont();
    EXPECT_TRUE(DrewGlyph(body, 0x2014)) << "the dash";
    EXPECT_TRUE(DrewGlyph(body, 0x2026)) << "the ellipsis";
    EXPECT_TRUE(DrewGlyph(body, kReplacementGlyph)) << "the CJK letter no font holds";
    // A question mark never appears in this text, so finding it drawn would mean the fallback were
    // '?' instead of the replacement glyph.
    EXPECT_FALSE(DrewGlyph(body, '?'));
    ImGui::End();
    ui.EndFrame();
}

// Without any text font the built-in font draws a box for what it lacks.
TEST_F(FontsTest, BuiltInFontDrawsABoxForWhatItLacks) {
    test::TempDir dir;
    // The empty temporary folder holds no font files, so loading falls back to the built-in font.
    test::LoadFontsIntoAtlas(dir.path().string(), 1.0f, *app);
    const ImFont* font = app->fonts.bodyFont;
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->FallbackChar, kReplacementGlyph);
    const ImFontGlyph* box = font->FindGlyphNoFallback(kReplacementGlyph);
    ASSERT_NE(box, nullptr);
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    // One byte of coverage per pixel. The glyph's texture coordinates are turned into pixel
    // positions in this buffer below.
    ImGui::GetIO().Fonts->GetTexDataAsAlpha8(&pixels, &width, &height);
    // UVs times the texture size, rounded by adding 0.5. Right and bottom take 1 off so they name
    // the last pixel inside the glyph; for example, U1 0.5 on a 512-wide texture gives 256, so the
    // right edge is 255.
    const int left = static_cast<int>(box->U0 * static_cast<float>(width) + 0.5f);
    const int top = static_cast<int>(box->V0 * static_cast<float>(height) + 0.5f);
    const int right = static_cast<int>(box->U1 * static_cast<float>(width) + 0.5f) - 1;
    const int bottom = static_cast<int>(box->V1 * static_cast<float>(height) + 0.5f) - 1;
    // A gap of more than one pixel each way leaves at least one interior pixel. That lets the
    // middle differ from the edges.
    ASSERT_GT(right - left, 1);
    ASSERT_GT(bottom - top, 1);
    const auto at = [&](int x, int y) { return pixels[y * width + x]; };
    // Corners and the top edge are filled while the centre is empty, so the glyph is an outline
    // and not a solid block.
    EXPECT_EQ(at(left, top), 0xFF);
    EXPECT_EQ(at(right, bottom), 0xFF);
    EXPECT_EQ(at((left + right) / 2, top), 0xFF) << "the top edge";
    EXPECT_EQ(at((left + right) / 2, (top + bottom) / 2), 0x00) << "hollow";
}

TEST_F(FontsTest, MissingFilesFallBack) {
    struct Case {
        const char* name;
        std::vector<const char*> files;
        bool bold;
        // True when the small, medium and large fonts are all the body font.
        bool builtIn;  // the four slots hold the built-in font
    };
    const Case cases[] = {
        {"no fonts: the built-in font everywhere", {}, false, true},
        {"bold chosen without its file: nothing to select", {"Roboto-Regular", "Roboto-Medium"}, true, true},
        {"regular without medium: medium and large take the body", {"Roboto-Regular"}, false, false},
    };
    // The copies come from the build folder, so without Roboto-Medium there the cases cannot be
    // set up.
    if (FindFontFile(BuildFolder(), "Roboto-Medium").empty()) GTEST_SKIP() << "fonts not installed";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        std::filesystem::create_directories(dir.path() / "Fonts");
        for (const char* file : c.files)
            std::filesystem::copy_file(FindFontFile(BuildFolder(), file),
                                       dir.path() / "Fonts" / (std::string(file) + ".ttf"));
        auto state = std::make_unique<AppState>();
        // The bold choice is set before loading, because loading decides from it which set fills
        // the body font.
        state->boldFonts = c.bold;
        test::LoadFontsIntoAtlas(dir.path().string(), 1.0f, *state);
        const FontTable& f = state->fonts;
        ASSERT_NE(f.bodyFont, nullptr);
        // No case copies Roboto-Bold, so bold preset 1 slot 1 stays empty. The about title font is
        // absent in all three cases as well.
        EXPECT_EQ(f.bold[1][1], nullptr);
        EXPECT_EQ(f.aboutTitleFont, nullptr);
        if (c.builtIn) {
            EXPECT_EQ(f.smallFont, f.bodyFont);
            EXPECT_EQ(f.mediumFont, f.bodyFont);
            EXPECT_EQ(f.largeFont, f.bodyFont);
            // 13 is the size the built-in font is expected to report here.
            EXPECT_FLOAT_EQ(f.bodyFont->FontSize, 13.0f);
        } else {
            // With only Roboto-Regular present, the body and small fonts come from the regular
            // set. Medium and large reuse the body font.
            EXPECT_EQ(f.bodyFont, f.regular[1][1]);
            EXPECT_EQ(f.smallFont, f.regular[1][0]);
            EXPECT_EQ(f.mediumFont, f.bodyFont);
            EXPECT_EQ(f.largeFont, f.bodyFont);
        }
        // A whole frame is drawn with whatever fonts loaded, so a null font in any slot the frame
        // uses would show up here.
        ui.RunDrawUI();  // a whole frame draws with what there is
    }
}

// [SECTION] Scopes

struct StackSizes {
    int colors, vars, fonts;
};
// The sizes come from Dear ImGui's internal stacks, read through GImGui from imgui_internal.h.
// That lets a scope's pushes be counted exactly.
StackSizes Stacks() {
    const ImGuiContext& g = *GImGui;
    return {g.ColorStack.Size, g.StyleVarStack.Size, g.FontStack.Size};
}

TEST_F(FontsTest, EveryScopePushesItsSetAndPopsExactlyThat) {
    struct Case {
        const char* name;
        StyleScopeKind kind;
        bool active;
        // Expected pushes per stack with fonts loaded. With no fonts loaded, every scope must push
        // no font at all.
        StackSizes pushed;  // with fonts loaded
    };
    const Case cases[] = {
        {"rounded button", StyleScopeKind::RoundedButton, false, {3, 1, 0}},
        {"popup", StyleScopeKind::Popup, false, {3, 3, 0}},
        {"menu row", StyleScopeKind::MenuRow, false, {2, 0, 0}},
        {"dimmed button", StyleScopeKind::DimmedButton, false, {2, 0, 0}},
        {"compact button", StyleScopeKind::CompactButton, false, {4, 2, 0}},
        {"flat buttons", StyleScopeKind::ButtonColors, false, {4, 0, 0}},
        {"mute on", StyleScopeKind::MuteButton, true, {4, 0, 0}},
        {"mute off", StyleScopeKind::MuteButton, false, {4, 0, 0}},
        {"solo on", StyleScopeKind::SoloButton, true, {4, 0, 0}},
        {"solo off", StyleScopeKind::SoloButton, false, {4, 0, 0}},
        {"panel", StyleScopeKind::Panel, false, {1, 5, 1}},
        {"toolbar", StyleScopeKind::ToolbarButton, false, {3, 0, 0}},
        {"action button", StyleScopeKind::ActionButton, false, {4, 1, 0}},
        {"tooltip", StyleScopeKind::Tooltip, false, {2, 2, 1}},
    };
    // Two passes, one with an empty FontTable and one with real fonts. The second pass is skipped
    // when the fonts are not installed.
    for (bool fontsLoaded : {false, true}) {
        AppState& s = GlobalAppState;
        // GlobalAppState is shared by all tests, so its fonts are saved here and put back after
        // the pass.
        const FontTable saved = s.fonts;
        if (fontsLoaded) {
            if (FindFontFile(BuildFolder(), "Roboto-Regular").empty()) continue;
            test::LoadFontsIntoAtlas(BuildFolder(), 1.0f, s);
        } else {
            s.fonts = FontTable{};
        }
        ui.BeginFrame();
        ImGui::Begin("scopes");
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (fontsLoaded ? " with fonts" : " without fonts"));
            // Three readings around each scope. Inside, the increase must match the case. After
            // the scope closes, every stack must be back to its size before, so popping too many
            // or too few fails.
            const StackSizes before = Stacks();
            {
                StyleScope scope(c.kind, c.active);
                const StackSizes inside = Stacks();
                EXPECT_EQ(inside.colors - before.colors, c.pushed.colors);
                EXPECT_EQ(inside.vars - before.vars, c.pushed.vars);
                EXPECT_EQ(inside.fonts - before.fonts, fontsLoaded ? c.pushed.fonts : 0)
                    << "no font pushed (nor popped) without one";
            }
            const StackSizes after = Stacks();
            EXPECT_EQ(after.colors, before.colors);
            EXPECT_EQ(after.vars, before.vars);
            EXPECT_EQ(after.fonts, before.fonts);
        }
        ImGui::End();
        ui.EndFrame();
        s.fonts = saved;
    }
}

TEST_F(FontsTest, TooltipUsesTheRegularSmallFontOfThePresetEvenWhenBold) {
    if (FindFontFile(BuildFolder(), "Roboto-Bold").empty()) GTEST_SKIP() << "fonts not installed";
    AppState& s = GlobalAppState;
    const FontTable saved = s.fonts;
    test::LoadFontsIntoAtlas(BuildFolder(), 1.0f, s);
    s.boldFonts = true;
    // Preset 7 has no fonts of its own. The tooltip is expected to clamp it to preset 2, since the
    // expectation uses min(preset, 2).
    for (int preset : {0, 2, 7}) {
        SCOPED_TRACE(preset);
        s.fontSizePreset = preset;
        ui.BeginFrame();
        // Whether PushTooltipStyle pushed anything is handed to Pop, so the pops match the pushes.
        const bool pushed = PushTooltipStyle();
        EXPECT_TRUE(pushed);
        EXPECT_EQ(ImGui::GetFont(), s.fonts.regular[std::min(preset, 2)][0]);
        PopTooltipStyle(pushed);
        ui.EndFrame();
    }
    // At density 1.0 the regular small font of preset 2 is 18 units.
    EXPECT_FLOAT_EQ(s.fonts.regular[2][0]->FontSize, 18.0f);
    s.fonts = saved;
    // The preset is put back to 1, the default, because it lives in the shared GlobalAppState.
    s.fontSizePreset = 1;
}

TEST_F(FontsTest, ScopesTakeTheirColoursFromThePalette) {
    // Theme 0 fixes the palette, so the expected colours are known.
    SetTheme(0);
    ui.BeginFrame();
    {
        StyleScope scope(StyleScopeKind::DimmedButton);
        const ImGuiStyle& style = ImGui::GetStyle();
        // Dimmed buttons use secondary text at alpha 0xB3, and hover uses muted text at alpha
        // 0x80.
        EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(style.Colors[ImGuiCol_Text]),
                  ColorWithAlpha(ThemePalette.textSecondary, 0xB3));
        EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(style.Colors[ImGuiCol_ButtonHovered]),
                  ColorWithAlpha(ThemePalette.textMuted, 0x80));
    }
    {
        StyleScope scope(StyleScopeKind::MuteButton, false);
        EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(ImGui::GetStyle().Colors[ImGuiCol_Button]),
                  ColorWithAlpha(ThemePalette.surfaceHover, 0xC8));
    }
    // The vertical padding is read outside any scope. CompactButton must copy it to the horizontal
    // padding.
    const float padY = ImGui::GetStyle().FramePadding.y;
    {
        StyleScope scope(StyleScopeKind::CompactButton);
        EXPECT_EQ(ImGui::GetStyle().FramePadding.x, padY) << "square padding from the current vertical one";
    }
    ui.EndFrame();
}

// [SECTION] Small widgets

TEST(TimecodeFilter, OnlyDigitsAndColonPass) {
    struct Case {
        ImWchar c;
        bool passes;
    };
    // Non-ASCII digits and 0x013A must be refused. 0x013A shows the filter compares the whole
    // character, not one byte of it.
    const Case cases[] = {{'0', true}, {'9', true}, {':', true}, {'a', false}, {';', false}, {'/', false},
                          {' ', false}, {'.', false}, {'-', false}, {0x0660, false} /* Arabic-Indic zero */,
                          {0xFF10, false} /* full-width zero */, {0x013A, false} /* 0x3A in the low byte */};
    for (const Case& c : cases) {
        ImGuiInputTextCallbackData data;
        data.EventFlag = ImGuiInputTextFlags_CallbackCharFilter;
        data.EventChar = c.c;
        // A Dear ImGui character filter returns 0 to keep the character and nonzero to drop it, so
        // == 0 means the character passes.
        EXPECT_EQ(TimecodeCharFilter(&data) == 0, c.passes) << std::hex << c.c;
    }
}

class WidgetTest : public ::testing::Test {
protected:
    // One frame of `body` in a plain window.
    template <typename F>
    void Frame(F body) {
        // The window's position and size are fixed, so item rectangles stay in the same place from
        // frame to frame. Click relies on this to hit the item measured in an earlier frame.
        ui.BeginFrame();
        ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
        ImGui::SetNextWindowSize(ImVec2(400.0f, 300.0f));
        ImGui::Begin("widgets", nullptr, ImGuiWindowFlags_NoDecoration);
        body();
        ImGui::End();
        ui.EndFrame();
    }
    // Press and release the left button at (x, y), drawing `body` in each
    // of the three frames.
    template <typename F>
    void Click(float x, float y, F body) {
        // Three frames: hover, press, release. Dear ImGui reports a button's click on the release
        // frame, after a press over the same item.
        ui.MoveMouse(x, y);
        Frame(body);
        ui.SetMouseButton(0, true);
        Frame(body);
        ui.SetMouseButton(0, false);
        Frame(body);
    }
    test::UiHarness ui;
};

TEST_F(WidgetTest, TypingIntoATimecodeFieldDropsTheLetter) {
    char text[32] = {};
    ImVec2 at;
    const auto field = [&] {
        ImGui::InputText("##tc", text, sizeof(text), ImGuiInputTextFlags_CallbackCharFilter, TimecodeCharFilter);
        at = ImGui::GetItemRectMin();
    };
    // The first frame only finds where the field is, so the click can land inside it.
    Frame(field);
    Click(at.x + 5.0f, at.y + 5.0f, field);
    // The characters are queued after the click has activated the field. Two more frames let the
    // field take them in, and the 'a' is filtered out.
    for (char c : std::string("01:00:1a")) ui.io().AddInputCharacter(static_cast<unsigned>(c));
    Frame(field);
    Frame(field);
    EXPECT_STREQ(text, "01:00:1");
}

TEST_F(WidgetTest, IconMenuRowsWithTheSameLabelAreDistinct) {
    int clicked[2] = {};
    ImVec2 second;
    const auto rows = [&] {
        for (int id = 0; id < 2; ++id) {
            // Both rows share a label and icon. The id argument is what tells them apart, so a
            // click on the second row must not count for the first.
            if (IconMenuItem("\xef\x81\xa7", "Same", id)) ++clicked[id];
            if (id == 1) second = ImGui::GetItemRectMin();
        }
    };
    Frame(rows);
    // 20 units across and 4 down from the second row's top-left corner lands inside that row and
    // not in the first.
    Click(second.x + 20.0f, second.y + 4.0f, rows);
    EXPECT_EQ(clicked[0], 0);
    EXPECT_EQ(clicked[1], 1);
}

TEST_F(WidgetTest, PillBodyAndCloseAnswerApart) {
    int bodyClicks = 0;
    bool closed = false;
    const auto pill = [&] {
        if (DrawPillToggle(ImVec2(20.0f, 20.0f), 120.0f, 24.0f, true, "Picture", "src", ThemePalette.accent,
                           "Use the picture", true, true, &closed, "Remove"))
            ++bodyClicks;
    };
    // (40, 30) lies inside the pill's body, which spans x 20 to 140 and y 20 to 44, and well left
    // of the close part.
    Click(40.0f, 30.0f, pill);
    EXPECT_EQ(bodyClicks, 1);
    EXPECT_FALSE(closed);
    // The close part is the font size + 4 at the right end.
    Click(20.0f + 120.0f - 4.0f, 30.0f, pill);
    EXPECT_EQ(bodyClicks, 1);
    EXPECT_TRUE(closed);
}

}  // namespace
}  // namespace korvel
