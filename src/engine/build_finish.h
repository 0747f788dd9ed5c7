#pragma once
// The last stage of every build: all layers of the project, old and new, get
// their gains, fade limits, groups, time order and lanes; the results are
// published and the project marked built.
#include <cstdint>

namespace korvel {

struct Project;

// Build thread. The caller holds a LayerStorageEdit (published_layers.h):
// the finish sorts and rewrites layers in place.
void FinishBuild(Project& project);

// A driver that builds its events one BuildEvents call each (BuildScope)
// leaves the project as a finish after every call would: after each call,
// `built` (the call's event, -1 when it built none) gets what that call's
// finish gives its layers (gains in the order built, fade limits, group,
// pitch), and `previous` (the event of the call before, or -1) the gains the
// next finish gives it, in time order; after the first call (`first`, whose
// walk re-synced the Clips and Beds) every layer but `built`'s is finished
// so. The events after weigh those layers by them. The order and the lanes
// wait for the finish. Build thread, under a LayerStorageEdit.
void FinishEventLayers(Project& project, std::int32_t built, std::int32_t previous, bool first);

// The finish of such a driver, once, after its last call: the project as the
// last call's own finish leaves it, with `lastBuilt` the event that call
// built (-1 none): its gains in the order built, every other event's in time
// order, as each later finish re-ranked them. Not in budget mode, where each
// call finished the project itself. Build thread, under a LayerStorageEdit.
void FinishBuildAfterEvents(Project& project, std::int32_t lastBuilt);

}  // namespace korvel
