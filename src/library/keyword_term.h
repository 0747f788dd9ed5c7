#pragma once
// One word of an event's keyword query, as the build's query parser makes it
// and as the library's word rules (category guess, name words) read it.
#include <cstdint>
#include <string>

namespace korvel {

enum KeywordMode : int32_t {
    kKeywordOptional = 0,
    kKeywordRequired = 1,  // written with a leading "+"
    kKeywordExcluded = 2,  // written with a leading "-"
};

// One word of a query, as typed: case and '*' wildcards are kept, only the
// leading sign is removed.
struct KeywordTerm {
    std::string text;
    int32_t mode = kKeywordOptional;
};

}  // namespace korvel
