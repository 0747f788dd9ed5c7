/*
 * Decides how the borderless window's frame behaves, working only from plain geometry: where a
 * window restored by a title drag goes, how to keep a moved title bar reachable, how wide the
 * resize bands are, what a point hits, and whether a press completes a double click. No function
 * here shares any state.
 */
#include "platform/window_hit_test.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace korvel {

PixelPoint RestoredDragOrigin(int pointerX, int pointerY, int pressX, int pressY, int maximisedWidth,
                              int restoredWidth) {
    // With no maximised width the grab falls at mid-width. Example: a press at 960 of 1920 with a
    // restored width of 800 gives along 0.5, so grabX is 400, and a pointer at 970 puts the origin
    // x at 570.
    int grabX = restoredWidth / 2;
    if (maximisedWidth > 0) {
        const double along = static_cast<double>(pressX) / static_cast<double>(maximisedWidth);
        grabX = static_cast<int>(std::lround(along * static_cast<double>(restoredWidth)));
    }
    // The max with 0 keeps the clamp range valid when restoredWidth is 0.
    grabX = std::clamp(grabX, 0, std::max(restoredWidth - 1, 0));
    return {pointerX - grabX, pointerY - pressY};
}

PixelPoint OriginKeepingTitleReachable(PixelPoint origin, int width, int titleHeight, const PixelRect& area, int grab) {
    if (area.right <= area.left || area.bottom <= area.top) return origin;
    // Limiting across to the width and to the area width keeps the lower bound at or below
    // area.left and the upper bound at or above it, so the clamp range is never inverted.
    const int across = std::min({grab, std::max(width, 1), area.right - area.left});
    origin.x = std::clamp(origin.x, area.left + across - std::max(width, 1), area.right - across);
    origin.y = std::clamp(origin.y, area.top, std::max(area.top, area.bottom - titleHeight));
    return origin;
}

// Adding 0.5 before truncating rounds; for example, scale 1.5 gives 9.5, which becomes 9.
int ResizeBandPixels(float uiScale) { return static_cast<int>(6.0f * uiScale + 0.5f); }

WindowHitArea HitTestWindow(const WindowHitGeometry& geometry, int x, int y) {
    if (!geometry.maximised) {
        const int band = ResizeBandPixels(geometry.uiScale);
        const bool top = y < band;
        const bool bottom = y >= geometry.height - band;
        const bool left = x < band;
        const bool right = x >= geometry.width - band;
        // Top is tested before bottom and sides, so corners win, and in a window narrower or
        // shorter than two bands the top edge wins.
        if (top) {
            return left ? WindowHitArea::ResizeTopLeft
                        : right ? WindowHitArea::ResizeTopRight : WindowHitArea::ResizeTop;
        }
        if (bottom) {
            return left ? WindowHitArea::ResizeBottomLeft
                        : right ? WindowHitArea::ResizeBottomRight : WindowHitArea::ResizeBottom;
        }
        if (left) return WindowHitArea::ResizeLeft;
        if (right) return WindowHitArea::ResizeRight;
    }

    // Caption buttons are tested before the drag strip so they stay clickable inside the title
    // bar.
    for (const PixelRect& r : geometry.captionButtons) {
        if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) return WindowHitArea::Client;
    }

    const float s = geometry.uiScale;
    const float titlePixels = geometry.titleHeight * s;
    if (titlePixels > 0.0f && static_cast<float>(y) < titlePixels &&
        static_cast<float>(x) >= geometry.dragLeft * s && static_cast<float>(x) < geometry.dragRight * s) {
        return WindowHitArea::Drag;
    }
    return WindowHitArea::Client;
}

bool IsSecondPress(const PressRecord& first, std::uint32_t ticks, int x, int y, const DoubleClickRule& rule) {
    // A second press stamped earlier than the first, as after the clock wraps, never counts.
    if (first.ticks == 0 || ticks < first.ticks) return false;
    return ticks - first.ticks <= rule.milliseconds && std::abs(x - first.x) <= rule.distance &&
           std::abs(y - first.y) <= rule.distance;
}

}  // namespace korvel
