#pragma once
// Where a point of the borderless main window acts as frame: which band
// resizes, which part of the title bar drags. A pure function of the last
// frame's geometry, so it is tested without a window.
#include <array>
#include <cstdint>

namespace korvel {

enum class WindowHitArea {
    Client,  // the UI handles the pointer (caption buttons included)
    Drag,    // the title bar's empty part: moves the window
    ResizeTop,
    ResizeTopLeft,
    ResizeTopRight,
    ResizeLeft,
    ResizeRight,
    ResizeBottom,
    ResizeBottomLeft,
    ResizeBottomRight,
};

// A caption button's rectangle in window pixels, right and bottom excluded.
struct PixelRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};

struct WindowHitGeometry {
    int width = 0;  // window pixels
    int height = 0;
    bool maximised = false;
    float uiScale = 1.0f;
    // UI units, from the frame's title bar.
    float titleHeight = 0.0f;
    float dragLeft = 0.0f;
    float dragRight = 0.0f;
    std::array<PixelRect, 3> captionButtons = {};  // minimise, maximise, close
};

// Width of every resize band in pixels: 6 UI units, rounded.
int ResizeBandPixels(float uiScale);

struct PixelPoint {
    int x = 0;
    int y = 0;
};

// Where the window restored from a maximised title drag goes so that the
// pointer (screen pixels) keeps its place on the title bar: as far along
// the restored width, in proportion, as the press was along the maximised
// one, and as far down as the press.
PixelPoint RestoredDragOrigin(int pointerX, int pointerY, int pressX, int pressY, int maximisedWidth,
                              int restoredWidth);

// Where a window of `width` whose title bar is `titleHeight` pixels tall
// goes so that it can still be reached on a screen area of `area` (its
// usable part): the title bar wholly below the area's top and above its
// bottom, and at least `grab` pixels of it across inside the area. A
// window already there stays where it is.
PixelPoint OriginKeepingTitleReachable(PixelPoint origin, int width, int titleHeight, const PixelRect& area, int grab);

// (x, y) in window pixels from the top-left corner. A window that is not
// maximised resizes from its edge bands (corners first); then the caption
// buttons belong to the UI, [dragLeft, dragRight) × titleHeight drags, and
// everything else is client.
WindowHitArea HitTestWindow(const WindowHitGeometry& geometry, int x, int y);

// The desktop's double click: a second press within `milliseconds` of the
// first and no farther than `distance` pixels from it on either axis. The
// defaults are SDL's own, for a desktop whose settings cannot be read.
struct DoubleClickRule {
    std::uint32_t milliseconds = 500;
    int distance = 32;
};
// A press by its event's time (milliseconds, SDL's clock) and window
// position; ticks 0 is no press.
struct PressRecord {
    std::uint32_t ticks = 0;
    int x = 0;
    int y = 0;
};
// Whether a press at `ticks`, (x, y) is the second of a double click after
// `first`: times come from the events, not from when the loop read them.
bool IsSecondPress(const PressRecord& first, std::uint32_t ticks, int x, int y, const DoubleClickRule& rule);

}  // namespace korvel
