#pragma once
// The events tab of the right-hand panel: the inspector column (one event's
// form, the placeholder) beside the events list. UI thread only.
#include <functional>
#include <string>
#include <vector>

#include "ui/panels/drawn_items.h"

struct ImDrawList;

namespace korvel {

struct UILayout;

// The whole tab, every frame while tab 0 is active.
void DrawEventsTab(ImDrawList* drawList, const UILayout& layout);

// Layout of the inspector in its child, logical pixels.
struct InspectorMetrics {
    float width = 0.0f;    // W
    float height = 0.0f;   // H
    float padding = 0.0f;  // p
    float gap = 0.0f;      // g
    float contentWidth = 0.0f;
    float fontSize = 0.0f;  // the layout's F
};
InspectorMetrics ComputeInspectorMetrics(const UILayout& layout);

// Tops for the square buttons of one column, wanted at `wanted` (top to
// bottom), `size` tall and `gap` apart: where they would touch they are
// pushed apart and, when the column is short, the gaps shrink so that every
// button stays inside `top`..`bottom` and none covers another.
std::vector<float> FitColumnTops(std::vector<float> wanted, float size, float gap, float top, float bottom);

// The event gain drag's format for a field of `fieldWidth`: "%.1f dB" while
// its widest value fits, else "%.1f".
const char* GainDragFormat(float fieldWidth);

// What the inspector and the events list drew in a frame, by name, for the
// layout tests (ui/panels/drawn_items.h).
using InspectorItemRect = DrawnItemRect;
inline void SetInspectorItemLog(std::vector<InspectorItemRect>* log) { SetDrawnItemLog(log); }
inline void NoteInspectorItem(const char* name) { NoteDrawnItem(name); }

// The pitch-variation drags' format for a field whose text may be
// `textWidth` wide: "±%.0f semitones" while its widest value fits, else
// "±%.0f st", else "±%.0f". Widths come from `measure`.
const char* PitchVariationFormat(float textWidth, const std::function<float(const char*)>& measure);
// The same for a drag of `fieldWidth` in the current font and frame padding.
const char* PitchVariationFormat(float fieldWidth);

}  // namespace korvel
