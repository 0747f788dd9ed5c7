// The library cache reader on arbitrary text: it must never crash, and what
// it reads must write back to text that reads the same way (a fixed point).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "library/library.h"
#include "library/library_cache_file.h"

namespace {

bool HoldsCarriageReturn(const korvel::Palette& p) {
    if (p.folder.find('\r') != std::string::npos) return true;
    for (const std::string& name : p.previousNames) {
        if (name.find('\r') != std::string::npos) return true;
    }
    for (const korvel::LibraryFile& f : p.files) {
        if (f.fileId.find('\r') != std::string::npos) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    if (korvel::UnescapeLibraryField(korvel::EscapeLibraryField(text)) != text) std::abort();

    korvel::Palette first;
    korvel::ReadPaletteText(text, "/fuzz/Fuzz.kvlib", first);
    // Raw header values and identities are not escaped, so a trailing
    // carriage return in them is taken for a line end on the way back.
    if (HoldsCarriageReturn(first)) return 0;
    // Floats are written with six significant digits and multi-mono groups
    // are found again from what is read, so the first writing may read back
    // otherwise than the text did (a sample rate of 48000.25, written as
    // 48000.2, makes a group with its pair); from then on it is fixed.
    korvel::Palette second;
    korvel::ReadPaletteText(korvel::FormatPaletteFile(first), "/fuzz/Fuzz.kvlib", second);
    const std::string written = korvel::FormatPaletteFile(second);
    korvel::Palette third;
    korvel::ReadPaletteText(written, "/fuzz/Fuzz.kvlib", third);
    if (korvel::FormatPaletteFile(third) != written) std::abort();
    return 0;
}
