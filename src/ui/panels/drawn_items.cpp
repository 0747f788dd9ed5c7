/*
 * Records, for the layout tests, the screen rectangle of each named control or text a panel draws.
 * SetDrawnItemLog points a file-level pointer at the caller's vector, and each Note call appends
 * one entry, but only while that pointer is set.
 */
#include "ui/panels/drawn_items.h"

#include <imgui.h>

#include <utility>

namespace korvel {

namespace {

// The layout tests' record; null records nothing. UI thread only.
std::vector<DrawnItemRect>* DrawnItemLog = nullptr;

}  // namespace

void SetDrawnItemLog(std::vector<DrawnItemRect>* log) { DrawnItemLog = log; }

void NoteDrawnItem(const char* name) {
    if (DrawnItemLog == nullptr) return;
    // Reads ImGui's last item rectangle, so this must be called right after the item it names and
    // in the same window.
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    DrawnItemLog->push_back({name, min.x, min.y, max.x, max.y});
}

void NoteDrawnRect(std::initializer_list<std::string_view> name, float minX, float minY, float maxX, float maxY) {
    if (DrawnItemLog == nullptr) return;
    std::string joined;
    for (std::string_view part : name) joined += part;
    DrawnItemLog->push_back({std::move(joined), minX, minY, maxX, maxY});
}

}  // namespace korvel
