#pragma once
// What a panel drew in a frame, each control or text by name with its
// rectangle (screen units), recorded while a log is set: the layout tests
// read it to see that nothing covers anything else and that everything
// stays inside its panel.
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace korvel {

struct DrawnItemRect {
    std::string name;
    float minX = 0.0f, minY = 0.0f, maxX = 0.0f, maxY = 0.0f;
};

// UI thread only; null (the default) records nothing.
void SetDrawnItemLog(std::vector<DrawnItemRect>* log);
// Records the last item drawn under `name` while a log is set.
void NoteDrawnItem(const char* name);
// Records a rectangle drawn without an item (draw-list text) while a log is
// set, named by `name`'s parts joined (only then: nothing is built per frame).
void NoteDrawnRect(std::initializer_list<std::string_view> name, float minX, float minY, float maxX, float maxY);

}  // namespace korvel
