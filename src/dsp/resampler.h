#pragma once
// Resampling of one channel of float samples, in place: windowed-sinc to a
// given length or by ratio, linear interpolation to a given length, and the
// semitone-to-speed conversion used for pitch shifting by playback speed.
//
// Output sample i reads the input at position i * ratio; a ratio above 1
// reads faster than the input runs (shorter output, higher pitch).
#include <cstdint>
#include <vector>

namespace korvel {

// Replaces `samples` by `newLength` windowed-sinc outputs at positions
// i * ratio. A `newLength` of 0 or less gives an empty vector.
void ResampleSincToLength(std::vector<float>& samples, int newLength, double ratio);

// Windowed-sinc by ratio: the output length is trunc(length / ratio + 0.5).
// Does nothing when the ratio is 0 or less or within 1e-9 of 1.
void ResampleSincByRatio(std::vector<float>& samples, double ratio);

// Windowed-sinc resampling of a signal fed in blocks, giving exactly the
// samples ResampleSincToLength gives on the whole signal while holding only
// the input its next outputs read: decoding a long file does not need the
// whole source-rate signal in memory. The ratio must be above 0.
class SincResampleStream {
public:
    explicit SincResampleStream(double ratio);
    // Takes `count` more input samples and appends to `out` every output
    // whose taps have all arrived.
    void Push(const float* block, int64_t count, std::vector<float>& out);
    // The input has ended: appends the remaining outputs, so that `out`
    // ends with output `outLength` - 1 (none when the stream already
    // gave that many).
    void Finish(int64_t outLength, std::vector<float>& out);

private:
    int64_t WholePosition(int64_t output) const;
    void Emit(int64_t to, int64_t length, std::vector<float>& out);

    double ratio_ = 1.0;
    std::vector<float> window_;  // input from sample windowStart_ on
    int64_t windowStart_ = 0;
    int64_t received_ = 0;
    int64_t next_ = 0;  // the next output to give
};

// Replaces `samples` by `newLength` linearly interpolated outputs at
// positions i * ratio; positions past the end hold the last input sample.
// An empty input, or a position that is not a number, gives silence.
void ResampleLinearToLength(std::vector<float>& samples, int newLength, double ratio);

// Exactly 1 within a hundredth of a semitone, otherwise 2^(semitones / 12).
double SemitonesToRatio(float semitones);

}  // namespace korvel
