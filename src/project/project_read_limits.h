#pragma once
// The bounds of a project read, which saves, imports and pastes keep to as
// well, so that what is saved opens again.
#include <cstdint>

namespace korvel {

// A file over `fileBytes` is refused before any of it is read (a whole
// project is read on the UI thread); one whose events and layers would take
// more than `memoryBytes` is refused once they are counted and before any of
// them is allocated (a few bytes of text per event can ask kilobytes, so the
// file's size alone does not bound it).
inline constexpr std::uint64_t kProjectFileLimit = std::uint64_t{1} << 30;
inline constexpr std::uint64_t kProjectMemoryBudget = std::uint64_t{2} << 30;
struct ProjectReadLimits {
    std::uint64_t fileBytes = kProjectFileLimit;
    std::uint64_t memoryBytes = kProjectMemoryBudget;
};

}  // namespace korvel
