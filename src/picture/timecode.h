#pragma once
// Timecode text: the one formatter and reader for every time shown or typed
// as hours:minutes:seconds:frames at the project's frame rate.
//
// Frames are counted at the exact rate and split into fields by the nominal
// rate round(fps) (non-drop), so 23.976, 29.97 and 59.94 show frame numbers
// 0..23, 0..29 and 0..59 and every text below 24 hours reads back to a time
// that formats to the same text. At whole rates this is ordinary timecode.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace korvel {

// The rate a project's frames step at: a rate not above 0, or not a number,
// reads as 25.
float ProjectFrameRate(float fps);

// Writes "HH:MM:SS:FF" (two digits at least; hours are not wrapped at 24) for
// `seconds` into `buffer` and returns the formatter's character count.
// Negative times print as zero; a rate not above 0 counts as 25.
int FormatTimecode(float fps, float seconds, char* buffer, std::size_t size);

// Reads "H:M:S[:F]" back into seconds, or -1 when fewer than three numbers
// start the text. Fields are clamped to a day (hours 0..23, minutes and
// seconds 0..59, frames 0..round(fps) - 1).
float ParseTimecode(float fps, std::string_view text);

// A frame rate as an exact ratio of integers. The NTSC rates (23.976,
// 29.97, 47.952, 59.94, 119.88) are a whole rate slowed by 1000/1001, which
// no decimal states exactly; an export placing a start timecode on a sample
// must count with the ratio.
struct ExactFrameRate {
    std::int64_t numerator = 25;
    std::int64_t denominator = 1;
};
ExactFrameRate ExactRateOf(float fps);

// Frames from 00:00:00:00 to the label hours:minutes:seconds:frames at the
// nominal rate round(fps). Drop-frame labels (29.97 and 59.94 only) skip
// the first 2 (or 4) frame numbers of every minute but each tenth.
std::int64_t TimecodeLabelFrames(std::int64_t hours, std::int64_t minutes, std::int64_t seconds,
                                 std::int64_t frames, float fps, bool dropFrame);

// The frame count a time read by ParseTimecode (or typed as the project's
// start timecode) stands for; negative and non-finite times count as 0.
std::int64_t TimecodeFramesOf(float fps, float seconds);

// The sample of frame `frames` at `sampleRate`, rounded to the nearest
// sample, in integer arithmetic at the exact rate.
std::int64_t TimecodeFramesToSamples(std::int64_t frames, float fps, std::int32_t sampleRate);

// Reads up to `maxCount` integers separated by single ':' the way "%d:%d:..."
// would (leading blanks and a sign allowed before each), with every value
// clamped to +-1e9 instead of overflowing. Returns how many were read.
int ReadColonIntegers(std::string_view text, long long* values, int maxCount);

}  // namespace korvel
