#pragma once
// Names taken from files or typed by the designer, made fit for file names,
// Broadcast WAVE descriptions, AAF names and the log: cut only between
// characters, valid UTF-8, no control characters.
#include <cstddef>
#include <string>
#include <string_view>

#include "project/fixed_text.h"

namespace korvel {

// The longest prefix of `text` of at most `maxBytes` bytes that ends between
// two characters.
inline std::string CutUtf8(std::string_view text, std::size_t maxBytes) {
    return std::string(text.substr(0, Utf8PrefixLength(text, maxBytes)));
}

// The length of the well-formed UTF-8 character at `text[at]` (shortest
// form, no surrogates, at most U+10FFFF), or 0 when none starts there.
inline std::size_t Utf8CharLength(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[at + k]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the bounds of the second byte
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF) length = 3;
    else if (lead >= 0xF0 && lead <= 0xF4) length = 4;
    else return 0;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // past U+10FFFF
    if (at + length > text.size()) return 0;
    if (byte(1) < low || byte(1) > high) return 0;
    for (std::size_t k = 2; k < length; ++k)
        if ((byte(k) & 0xC0) != 0x80) return 0;
    return length;
}

// `text` as valid UTF-8 without control characters: every byte that starts
// no whole character, and every control character (C0 such as tab, newline
// and escape, DEL and the C1 range), becomes `replacement` (ASCII).
inline std::string CleanUtf8(std::string_view text, char replacement) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = Utf8CharLength(text, at);
        const auto lead = static_cast<unsigned char>(text[at]);
        const bool c0 = length == 1 && (lead < 0x20 || lead == 0x7F);
        const bool c1 = length == 2 && lead == 0xC2 && static_cast<unsigned char>(text[at + 1]) < 0xA0;
        if (length == 0 || c0 || c1) {
            out += replacement;
            at += length == 0 ? 1 : length;
            continue;
        }
        out.append(text.substr(at, length));
        at += length;
    }
    return out;
}

// Whether `text` is valid UTF-8 throughout.
inline bool IsValidUtf8(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = Utf8CharLength(text, at);
        if (length == 0) return false;
        at += length;
    }
    return true;
}

}  // namespace korvel
