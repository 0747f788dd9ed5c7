/*
 * Tests the window helpers. HitTestWindow sorts a pixel into a resize band, the drag area or
 * client space. ResizeBandPixels gives the band width for a scale. OriginKeepingTitleReachable and
 * RestoredDragOrigin place a window. IsSecondPress decides whether a press is a double click. Each
 * test runs a table of named cases, and Geometry builds fresh geometry for every call, so no case
 * sees another's changes.
 */
#include "platform/window_hit_test.h"

#include <gtest/gtest.h>

namespace korvel {
namespace {

// A 1280 × 720 window at scale 1 with a 40-unit title bar whose drag area
// runs from 200 to 900 and caption buttons at the right edge.
WindowHitGeometry Geometry(bool maximised, float scale) {
    WindowHitGeometry g;
    // Only the pixel sizes and caption buttons scale. titleHeight and the drag edges stay in
    // units, so at scale 1.5 the title ends at pixel 60 and the drag area at pixel 1350.
    g.width = static_cast<int>(1280 * scale);
    g.height = static_cast<int>(720 * scale);
    g.maximised = maximised;
    g.uiScale = scale;
    g.titleHeight = 40.0f;
    g.dragLeft = 200.0f;
    g.dragRight = 900.0f;
    const int right = g.width;
    const int h = static_cast<int>(40 * scale);
    // At scale 1 the three 46-pixel buttons cover 1142–1188, 1188–1234 and 1234–1280 along the top
    // 40 rows.
    const int w = static_cast<int>(46 * scale);
    g.captionButtons = {PixelRect{right - 3 * w, 0, right - 2 * w, h}, PixelRect{right - 2 * w, 0, right - w, h},
                        PixelRect{right - w, 0, right, h}};
    return g;
}

TEST(WindowHitTest, BandsButtonsAndCaption) {
    using A = WindowHitArea;
    struct Case {
        const char* name;
        bool maximised;
        float scale;
        int x;
        int y;
        A expected;
    };
    // The band is 6 pixels at scale 1, so rows 0–5 resize and row 6 drags. Corner bands win over
    // the caption buttons while restored. Maximised, every band drops out, so the top edge drags
    // or hits the close button.
    const Case cases[] = {
        {"top band resizes", false, 1.0f, 500, 0, A::ResizeTop},
        {"top band last pixel", false, 1.0f, 500, 5, A::ResizeTop},
        {"below the band drags", false, 1.0f, 500, 6, A::Drag},
        {"top band is caption when maximised", true, 1.0f, 500, 0, A::Drag},
        {"top-left corner", false, 1.0f, 0, 0, A::ResizeTopLeft},
        {"top-right corner over the close button", false, 1.0f, 1279, 2, A::ResizeTopRight},
        {"left band", false, 1.0f, 2, 300, A::ResizeLeft},
        {"right band", false, 1.0f, 1277, 300, A::ResizeRight},
        {"bottom band", false, 1.0f, 600, 719, A::ResizeBottom},
        {"bottom-left corner", false, 1.0f, 1, 718, A::ResizeBottomLeft},
        {"bottom-right corner", false, 1.0f, 1279, 719, A::ResizeBottomRight},
        {"maximised: no side band", true, 1.0f, 0, 300, A::Client},
        {"maximised: no bottom band", true, 1.0f, 600, 719, A::Client},
        {"minimise button is client", false, 1.0f, 1280 - 138 + 10, 20, A::Client},
        {"close button is client", false, 1.0f, 1250, 20, A::Client},
        {"close button maximised at the top edge", true, 1.0f, 1279, 0, A::Client},
        {"drag area left edge included", false, 1.0f, 200, 20, A::Drag},
        {"drag area right edge excluded", false, 1.0f, 900, 20, A::Client},
        {"left of the drag area (menu)", false, 1.0f, 150, 20, A::Client},
        {"below the title bar", false, 1.0f, 500, 40, A::Client},
        {"last title row", false, 1.0f, 500, 39, A::Drag},
        {"scale 1.5: band is 9 pixels", false, 1.5f, 700, 8, A::ResizeTop},
        {"scale 1.5: below the band", false, 1.5f, 700, 9, A::Drag},
        {"scale 1.5: drag area in pixels", false, 1.5f, 1349, 30, A::Drag},
        {"scale 1.5: past the drag area", false, 1.5f, 1350, 30, A::Client},
        {"scale 1.5: title bottom", false, 1.5f, 700, 60, A::Client},
    };
    for (const Case& c : cases) {
        // Failures are reported with the case name, since all cases share one EXPECT.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(HitTestWindow(Geometry(c.maximised, c.scale), c.x, c.y), c.expected);
    }
}

TEST(WindowHitTest, NoTitleBarBeforeTheFirstFrame) {
    WindowHitGeometry g = Geometry(false, 1.0f);
    // With zero title height no row belongs to the title, so a point that would drag reads as
    // Client.
    g.titleHeight = 0.0f;
    EXPECT_EQ(HitTestWindow(g, 500, 20), WindowHitArea::Client);
}

TEST(WindowHitTest, BandRounds) {
    // The band is 6 units times the scale, rounded to the nearest pixel.
    EXPECT_EQ(ResizeBandPixels(1.0f), 6);
    EXPECT_EQ(ResizeBandPixels(1.25f), 8);  // 7.5 rounds up
    EXPECT_EQ(ResizeBandPixels(2.0f), 12);
}

// The restored window keeps the pointer where it held the maximised title:
// in proportion along the width, at the same height, never off the window.
// A window left with its title bar off the screen (once at -320,-180 after
// a title double click the window manager took as a drag) comes back where
// its title can be grabbed; one already reachable stays put.
TEST(WindowHitTest, TheTitleBarStaysReachable) {
    const PixelRect screen{0, 0, 1920, 1080};
    struct Case {
        const char* name;
        PixelPoint origin;
        int width;
        PixelPoint want;
    };
    // The title is 30 high, 120 pixels of it must stay on screen, and the screen is 1920 wide. At
    // -1270 only 10 pixels show, so x moves to -1160. At 1900 only 20 show, so x moves to 1800. At
    // y 1075 the title is clamped up to 1050. A window 80 wide is moved fully onto the screen at
    // 0.
    const Case cases[] = {
        {"on screen stays", {100, 200}, 1280, {100, 200}},
        {"above and left of the screen", {-320, -180}, 1280, {-320, 0}},
        {"far to the left keeps a grab of the title", {-1270, 40}, 1280, {-1280 + 120, 40}},
        {"far to the right keeps a grab", {1900, 40}, 1280, {1920 - 120, 40}},
        {"below the bottom", {100, 1075}, 1280, {100, 1080 - 30}},
        {"a window narrower than the grab stays whole", {-50, 10}, 80, {0, 10}},
        {"partly off to the side is allowed", {-600, 10}, 1280, {-600, 10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PixelPoint kept = OriginKeepingTitleReachable(c.origin, c.width, 30, screen, 120);
        EXPECT_EQ(kept.x, c.want.x);
        EXPECT_EQ(kept.y, c.want.y);
    }
    // An empty screen rect means no screen is known, so the origin comes back unchanged.
    const PixelPoint none = OriginKeepingTitleReachable({-5000, -5000}, 800, 30, PixelRect{}, 120);
    EXPECT_EQ(none.x, -5000) << "no screen known: left alone";
}

TEST(WindowHitTest, RestoredDragKeepsThePointerOnTheTitle) {
    struct Case {
        const char* name;
        int pointerX, pointerY, pressX, pressY, maximisedWidth, restoredWidth;
        PixelPoint want;
    };
    // The press keeps its share of the maximised width. 960 of 1920 is half, which is 640 of 1280,
    // so x = 1300 − 640 = 660 and y = 20 − 15 = 5. At 1919 of 1920 into a 960 window the offset
    // stays at 959, inside the window. With no maximised width the offset is half of 1000, giving
    // 700 − 500 = 200.
    const Case cases[] = {
        {"middle stays middle", 1300, 20, 960, 15, 1920, 1280, {1300 - 640, 5}},
        {"a quarter along stays a quarter along", 500, 30, 480, 10, 1920, 1280, {500 - 320, 20}},
        {"the pointer moved on from the press", 1000, 200, 960, 15, 1920, 1280, {1000 - 640, 185}},
        {"the left edge", 3, 12, 0, 12, 1920, 1280, {3, 0}},
        {"the right edge stays inside", 1919, 12, 1919, 12, 1920, 960, {1919 - 959, 0}},
        {"no maximised width: the middle", 700, 20, 50, 20, 0, 1000, {200, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PixelPoint origin =
            RestoredDragOrigin(c.pointerX, c.pointerY, c.pressX, c.pressY, c.maximisedWidth, c.restoredWidth);
        EXPECT_EQ(origin.x, c.want.x);
        EXPECT_EQ(origin.y, c.want.y);
    }
}

}  // namespace
}  // namespace korvel

namespace korvel {
namespace {

// Two short presses a pass of the loop read together, or late, are still a
// double click: the events' own times count, against the desktop's time
// and distance.
TEST(WindowHitTest, SecondPressByTheDesktopsTimeAndDistance) {
    // Presses within 400 ticks and 5 pixels of the first press make a double click.
    const DoubleClickRule rule{400, 5};
    // The first press came at tick 1000 at (100, 10).
    const PressRecord first{1000, 100, 10};
    struct Case {
        const char* name;
        PressRecord first;
        std::uint32_t ticks;
        int x, y;
        bool second;
    };
    // Both limits are inclusive. A press at tick 1400 counts and one at 1401 does not. A move of 5
    // on both axes still counts, so the distance is not measured along the diagonal. A default
    // PressRecord counts as no first press. A tick earlier than the first press is never a second
    // press.
    const Case cases[] = {
        {"same place, quick", first, 1080, 100, 10, true},
        {"read in the same pass", first, 1000, 100, 10, true},
        {"at the time limit", first, 1400, 100, 10, true},
        {"past the time limit", first, 1401, 100, 10, false},
        {"moved to the distance", first, 1100, 105, 5, true},
        {"moved past the distance", first, 1100, 106, 10, false},
        {"no first press", PressRecord{}, 1100, 100, 10, false},
        {"a clock that went back", first, 999, 100, 10, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IsSecondPress(c.first, c.ticks, c.x, c.y, rule), c.second);
    }
}

}  // namespace
}  // namespace korvel
