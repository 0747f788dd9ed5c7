#pragma once
// Small synthetic videos written with libavcodec's own encoders: each
// frame's index is readable from its pixels (eight vertical stripes, one bit
// each, most significant on the left), optionally with a tone track.
#include <cstdint>
#include <string>
#include <vector>

namespace korvel::test {

struct TestVideoSpec {
    int width = 64;
    int height = 32;
    int fps = 10;
    int fpsDivisor = 1;       // the rate is fps / fpsDivisor: 30000 / 1001 for 29.97
    int frames = 30;          // 0 = a file with sound only
    int keyInterval = 10;     // frames between key frames
    bool solidColour = false;  // every frame one colour (rgb below) instead of stripes
    std::uint8_t rgb[3] = {200, 40, 40};
    int toneRate = 0;        // sample rate of a 440 Hz tone track; 0 = none
    int toneChannels = 2;
    double toneSeconds = 0;  // 0 = as long as the video
    int toneStartMs = 0;     // the sound's first sample's time
    short toneAmplitude = 8000;
    double beepPeriod = 0;   // > 0: the tone sounds only as 50 ms beeps at (k + 0.5) × beepPeriod
    bool aac = false;        // AAC sound instead of 16-bit PCM (a damaged packet then fails to decode)
    bool vp9 = false;          // VP9 (lossless) in WebM instead of MPEG-4 part 2
    bool h264 = false;         // H.264 (libx264, key frames only every keyInterval) instead of MPEG-4 part 2
    int bFrames = 0;           // H.264: up to this many B-frames in a row (frames stored out of order)
    int startMs = 0;           // the first frame's time
    std::vector<int> frameMs;  // each frame's length, cycled (a variable rate); empty: 1 / fps.
                               // The file then states 1 ms for each, so it ends 1 ms after its last frame.
    const char* container = "matroska";  // or "avi"; `vp9` always writes WebM
    std::vector<int> flashFrames;  // frames drawn all white
    bool movingBar = false;        // a dark picture with a grey bar moving right, instead of stripes
};

// Writes a Matroska file, or the container `container` names (MPEG-4 part 2
// video, 16-bit PCM audio), or the WebM `vp9` asks for; false on failure
// (also when this FFmpeg has no VP9 or H.264 encoder). Sound and picture are
// interleaved in time, so damage to a stretch of the file hits both.
bool WriteTestVideo(const std::string& path, const TestVideoSpec& spec);

inline constexpr double kTestBeepSeconds = 0.05;

// Overwrites the bytes of every packet (of any stream) whose time lies in
// [fromSeconds, toSeconds) with noise, leaving the container's index alone:
// a stretch of damaged picture and sound in the middle of a file. False
// when the file cannot be read or no packet lies there.
bool DamageTestVideo(const std::string& path, double fromSeconds, double toSeconds);

// Rewrites a Matroska file with the time stamp of one sound packet, the
// first at or after `atSeconds`, moved by `shiftSeconds` (its data and every
// other packet left as they were): one damaged stamp. False on failure.
bool ShiftTestVideoSoundStamp(const std::string& path, double atSeconds, double shiftSeconds);

// The frame index shown in an RGBA picture of the stripes.
int ReadFrameIndex(const std::uint8_t* rgba, int width, int height);

}  // namespace korvel::test
