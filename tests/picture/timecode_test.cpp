#include "picture/timecode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace korvel {
namespace {

std::string Format(float fps, float seconds) {
    char buffer[32] = {};
    FormatTimecode(fps, seconds, buffer, sizeof buffer);
    return buffer;
}

TEST(Timecode, FormatsWholeRatesAsOrdinaryTimecode) {
    struct Case {
        const char* name;
        float fps;
        float seconds;
        const char* text;
    };
    const Case cases[] = {
        {"hour minute second frame", 25.0f, 3661.5f, "01:01:01:13"},
        {"below half a frame rounds down", 24.0f, 0.02f, "00:00:00:00"},
        {"past half a frame rounds up", 24.0f, 0.03f, "00:00:00:01"},
        {"negative prints zero", 24.0f, -5.0f, "00:00:00:00"},
        {"hours not wrapped at a day", 25.0f, 360000.0f, "100:00:00:00"},
        {"last frame of a second", 30.0f, 59.0f / 30.0f, "00:00:01:29"},
        {"not-a-number prints zero", 25.0f, NAN, "00:00:00:00"},
        {"zero rate counts as 25", 0.0f, 1.52f, "00:00:01:13"},
        {"negative rate counts as 25", -30.0f, 1.52f, "00:00:01:13"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Format(c.fps, c.seconds), c.text);
    }
}

// Counting frames at the exact rate but splitting them by trunc(fps) lets the
// seconds run ahead of the clock at 23.976 and hides frame 29 at 29.97.
TEST(Timecode, FractionalRatesSplitByTheNominalRate) {
    EXPECT_EQ(Format(23.976f, 1.0f / 23.976f * 23.0f), "00:00:00:23");
    EXPECT_EQ(Format(23.976f, 24.0f / 23.976f), "00:00:01:00");
    EXPECT_EQ(Format(29.97f, 29.0f / 29.97f), "00:00:00:29");
    EXPECT_EQ(Format(29.97f, 30.0f / 29.97f), "00:00:01:00");
    EXPECT_EQ(Format(59.94f, 59.0f / 59.94f), "00:00:00:59");
    // One hour of frames at 23.976 takes 3603.6 s of clock.
    EXPECT_EQ(Format(23.976f, 86400.0f / 23.976f), "01:00:00:00");
    EXPECT_EQ(Format(23.976f, 3600.0f), "00:59:56:10");
}

TEST(Timecode, ReportsTheCharacterCountAndFitsSmallBuffers) {
    char small[6];
    EXPECT_EQ(FormatTimecode(25.0f, 3661.5f, small, sizeof small), 11);
    EXPECT_STREQ(small, "01:01");
    EXPECT_EQ(FormatTimecode(25.0f, 3661.5f, nullptr, 0), 11);
}

TEST(Timecode, HugeTimesClampInsteadOfOverflowing) {
    for (const float seconds : {1.0e12f, 3.0e38f, INFINITY}) {
        SCOPED_TRACE(seconds);
        const std::string text = Format(60.0f, seconds);
        EXPECT_EQ(text, "999999:59:59:59");
    }
    EXPECT_EQ(Format(1.0e30f, 1.0f), "00:00:01:00");  // a rate too high to count is held
}

TEST(Timecode, ParsesFieldsAndRejectsWhatIsNotTimecode) {
    struct Case {
        const char* name;
        float fps;
        const char* text;
        float seconds;
    };
    const Case cases[] = {
        {"four fields", 24.0f, "01:02:03:12", 3723.5f},
        {"three fields", 24.0f, "1:2:3", 3723.0f},
        {"two fields", 24.0f, "12:30", -1.0f},
        {"letters", 24.0f, "abc", -1.0f},
        {"empty", 24.0f, "", -1.0f},
        {"fields clamp to a day", 25.0f, "99:75:75:99", 23 * 3600 + 59 * 60 + 59 + 24.0f / 25.0f},
        {"negative frames read as 0", 25.0f, "00:00:01:-5", 1.0f},
        {"negative hours read as 0", 25.0f, "-3:00:01:00", 1.0f},
        {"blanks before numbers", 25.0f, " 1: 2: 3: 4", 3723.16f},
        {"trailing text ignored", 25.0f, "00:00:02:00 extra", 2.0f},
        {"subframes ignored", 25.0f, "00:00:02:05.40", 2.2f},
        {"blank before a colon ends the read", 25.0f, "1 :2:3", -1.0f},
        {"digit runs past any integer", 25.0f, "99999999999999999999999:1:1:1", 23 * 3600 + 61 + 0.04f},
        {"a fourth field of letters counts as 0", 25.0f, "0:0:5:xx", 5.0f},
        {"below 1 fps keeps frame 0 only", 0.5f, "00:00:10:07", 20.0f},
        {"zero rate counts as 25", 0.0f, "00:00:00:24", 0.96f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FLOAT_EQ(ParseTimecode(c.fps, c.text), c.seconds);
    }
}

// Every text a fractional or whole rate formats below a day must read back
// to a time that formats to the same text, as the inspector's fields need.
// 12.5 and 0.3 have a nominal rate above the exact one; 119.88 is about the
// fastest rate whose frames a float still tells apart near 24 hours.
TEST(Timecode, FormattedTextsReadBackToTheSameText) {
    for (const float fps : {23.976f, 24.0f, 25.0f, 29.97f, 30.0f, 59.94f, 0.5f, 0.3f, 12.5f, 47.952f, 50.0f, 60.0f,
                            119.88f}) {
        SCOPED_TRACE(fps);
        const int nominal = std::max(1, static_cast<int>(std::lround(fps)));
        int mismatches = 0;
        for (int hours : {0, 1, 9, 23}) {
            for (int minutes : {0, 1, 30, 59}) {
                for (int seconds : {0, 17, 59}) {
                    for (int frame = 0; frame < nominal; ++frame) {
                        char text[32];
                        std::snprintf(text, sizeof text, "%02d:%02d:%02d:%02d", hours, minutes, seconds, frame);
                        const float time = ParseTimecode(fps, text);
                        if (Format(fps, time) != text && ++mismatches < 5) {
                            ADD_FAILURE() << text << " read as " << time << " formats as " << Format(fps, time);
                        }
                    }
                }
            }
        }
        // And times in between: formatting, reading and formatting again is stable.
        for (float t = 0.0f; t < 86000.0f; t += 7.31f) {
            const std::string once = Format(fps, t);
            const std::string twice = Format(fps, ParseTimecode(fps, once));
            if (once != twice && ++mismatches < 5) ADD_FAILURE() << t << ": " << once << " then " << twice;
        }
        EXPECT_EQ(mismatches, 0);
    }
}

// A start timecode placed through a decimal rate or whole seconds lands
// frames early: 01:00:00:00 at 23.976 is 3,603.6 s of clock, not 3,600.
TEST(Timecode, LabelsLandOnTheExactSampleOfTheirFrame) {
    struct Case {
        const char* name;
        float fps;
        bool dropFrame;
        int hours, minutes, seconds, frames;
        std::int64_t frameCount;
        std::int64_t sample;  // at 48 kHz
    };
    const Case cases[] = {
        {"23.976 zero", 23.976f, false, 0, 0, 0, 0, 0, 0},
        {"23.976 one hour", 23.976f, false, 1, 0, 0, 0, 86400, 172972800},
        {"23.976 one hour 12 frames", 23.976f, false, 1, 0, 0, 12, 86412, 172996824},
        {"24 zero", 24.0f, false, 0, 0, 0, 0, 0, 0},
        {"24 one hour", 24.0f, false, 1, 0, 0, 0, 86400, 172800000},
        {"24 one hour 12 frames", 24.0f, false, 1, 0, 0, 12, 86412, 172824000},
        {"25 zero", 25.0f, false, 0, 0, 0, 0, 0, 0},
        {"25 one hour", 25.0f, false, 1, 0, 0, 0, 90000, 172800000},
        {"25 one hour 12 frames", 25.0f, false, 1, 0, 0, 12, 90012, 172823040},
        {"29.97 non-drop zero", 29.97f, false, 0, 0, 0, 0, 0, 0},
        {"29.97 non-drop one hour", 29.97f, false, 1, 0, 0, 0, 108000, 172972800},
        {"29.97 non-drop one hour 12 frames", 29.97f, false, 1, 0, 0, 12, 108012, 172992019},
        {"29.97 drop zero", 29.97f, true, 0, 0, 0, 0, 0, 0},
        {"29.97 drop one hour", 29.97f, true, 1, 0, 0, 0, 107892, 172799827},
        {"29.97 drop one hour 12 frames", 29.97f, true, 1, 0, 0, 12, 107904, 172819046},
        {"29.97 drop skips 00:01:00;00 and ;01", 29.97f, true, 0, 1, 0, 2, 1800, 2882880},
        {"30 zero", 30.0f, false, 0, 0, 0, 0, 0, 0},
        {"30 one hour", 30.0f, false, 1, 0, 0, 0, 108000, 172800000},
        {"30 one hour 12 frames", 30.0f, false, 1, 0, 0, 12, 108012, 172819200},
        {"30 drop is no drop rate", 30.0f, true, 1, 0, 0, 0, 108000, 172800000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::int64_t frames = TimecodeLabelFrames(c.hours, c.minutes, c.seconds, c.frames, c.fps, c.dropFrame);
        EXPECT_EQ(frames, c.frameCount);
        EXPECT_EQ(TimecodeFramesToSamples(frames, c.fps, 48000), c.sample);
        if (c.dropFrame) continue;
        // The start as the settings keep it (seconds read from the text)
        // still names its frame.
        char text[32];
        std::snprintf(text, sizeof text, "%02d:%02d:%02d:%02d", c.hours, c.minutes, c.seconds, c.frames);
        EXPECT_EQ(TimecodeFramesOf(c.fps, ParseTimecode(c.fps, text)), c.frameCount) << text;
    }
    // The last frame of a day at the fastest rate the settings offer.
    EXPECT_EQ(TimecodeFramesOf(119.88f, ParseTimecode(119.88f, "23:59:59:119")), std::int64_t{86400} * 120 - 1);
    EXPECT_EQ(TimecodeFramesOf(25.0f, -3.0f), 0);
    EXPECT_EQ(TimecodeFramesOf(25.0f, NAN), 0);
    EXPECT_EQ(TimecodeFramesToSamples(-5, 25.0f, 48000), 0);
}

}  // namespace
}  // namespace korvel
