// The detector on synthetic measure curves (no video): each case builds a
// read of n frames at 10 per second and checks what the detector makes of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <iterator>
#include <vector>

#include "picture/trace_analysis.h"

namespace korvel {
namespace {

// Builds a read of n frames at 10 per second with frame i at i/10 s, a duration of n/10 s and the
// same luma everywhere. For example, Still(60) ends at 6.0 s with its last frame at 5.9 s. Every
// other measure keeps FrameMeasures' defaults.
TraceAnalysis Still(int n, float luma = 0.5f) {
    TraceAnalysis a;
    a.fps = 10.0f;
    a.duration = static_cast<float>(n) / 10.0f;
    a.frames.assign(static_cast<std::size_t>(n), FrameMeasures{});
    for (int i = 0; i < n; ++i) {
        a.frames[i].time = static_cast<float>(i) / 10.0f;
        a.frames[i].luma = luma;
    }
    // Marks every record as delivered. The records-beyond case lowers this to show that the
    // detector trims the frames to framesDone.
    a.framesDone.store(n);
    return a;
}

// A model that makes the composite the 3-tap mean of |lumaDelta|, so the
// curve the passes see is set exactly by the case.
void DeltaOnly(TraceAnalysis& a, float minGap) {
    // The detector uses the model only when it is marked valid, as AnInvalidModelChangesNothing
    // shows, so this flag is what lets the weights below take effect.
    a.model.valid = true;
    a.model.w = {0.0f, 0.0f, 1.0f, 0.0f, 0.0f};
    a.model.defaultCompositeMean = 0.0f;
    a.model.minGap = minGap;
}

// Flags a histogram change at frame `at` and sets the luma from there to the end. The shots on
// either side then differ in luma by lumaAfter less the earlier luma.
void ColourCut(TraceAnalysis& a, int at, float lumaAfter) {
    a.frames[at].histogramChange = 0.9f;
    for (std::size_t i = at; i < a.frames.size(); ++i) a.frames[i].luma = lumaAfter;
}

// Keeps the events of one type in their order in a.events. In these checks type 0 is a spot, type
// 1 a sustained detection and type 2 a shot.
std::vector<TraceDetection> OfType(const TraceAnalysis& a, int type) {
    std::vector<TraceDetection> out;
    for (const TraceDetection& d : a.events) {
        if (d.type == type) out.push_back(d);
    }
    return out;
}

// Fails when the detection has no curve. Each sample may sit up to 1e-6 outside [lo, hi], and an
// empty curve that is flagged as present passes.
bool CurveWithin(const TraceDetection& d, float lo, float hi) {
    return d.hasIntensityCurve && std::all_of(d.intensityCurve.begin(), d.intensityCurve.end(),
                                              [&](float v) { return v >= lo - 1e-6f && v <= hi + 1e-6f; });
}

// Each case builds a read and runs the detector with default settings. The loop at the end checks
// what holds for every case: the result is valid and numFrames matches the trimmed record count.
TEST(TraceDetection, EdgeCases) {
    struct Case {
        const char* name;
        std::function<TraceAnalysis()> build;
        std::function<void(const TraceAnalysis&)> check;
    } cases[] = {
        {"five identical frames", [] { return Still(5); },
         [](const TraceAnalysis& a) {
             EXPECT_TRUE(a.events.empty());
             // A flat read has no energy to scale by, yet the maximum reported is 1, not 0.
             EXPECT_FLOAT_EQ(a.maxCompositeEnergy, 1.0f);
             for (const FrameMeasures& m : a.frames) {
                 // The sum is zero only if each field is left at zero or the three values cancel
                 // exactly.
                 EXPECT_EQ(m.energy + m.composite + m.smoothedMotion, 0.0f);
             }
         }},
        {"fewer than five frames: no detector fields", [] {
             // With four frames the detector still sets numFrames but fills no per-frame fields.
             // Frame 2's motion therefore never reaches smoothedMotion.
             TraceAnalysis a = Still(4);
             a.frames[2].motion = 1.0f;
             return a;
         },
         [](const TraceAnalysis& a) {
             EXPECT_TRUE(a.events.empty());
             EXPECT_EQ(a.numFrames, 4);
             EXPECT_EQ(a.frames[0].threshold, 0.0f);
             EXPECT_EQ(a.frames[2].smoothedMotion, 0.0f);
         }},
        {"records beyond the frames delivered are dropped", [] {
             // Two records past framesDone must be dropped, not analysed as still frames.
             TraceAnalysis a = Still(32);
             a.framesDone.store(30);
             return a;
         },
         [](const TraceAnalysis& a) {
             EXPECT_EQ(a.frames.size(), 30u);
             EXPECT_EQ(a.numFrames, 30);
         }},
        {"a single flash is a pass-0 spot", [] {
             // A single bright frame at index 30 (3.0 s) on a dark picture. Its luma delta rises
             // by 0.8 into the flash and falls by 0.8 out of it, and motion and histogram change
             // spike on both frames.
             TraceAnalysis a = Still(60, 0.1f);
             a.frames[30].luma = 0.9f;
             a.frames[30].lumaDelta = 0.8f;
             a.frames[31].lumaDelta = -0.8f;
             a.frames[30].motion = a.frames[31].motion = 1.0f;
             a.frames[30].histogramChange = a.frames[31].histogramChange = 0.8f;
             return a;
         },
         [](const TraceAnalysis& a) {
             std::vector<TraceDetection> first;
             for (const TraceDetection& d : a.events) {
                 if (d.peelLayer == 0 && d.type == 0) first.push_back(d);
             }
             ASSERT_EQ(first.size(), 1u);
             const TraceDetection& spot = first[0];
             // The spot may fall on the flash frame or one frame (0.1 s) either side.
             EXPECT_NEAR(spot.time, 3.0f, 0.1f + 1e-5f);
             EXPECT_EQ(spot.suggestedShape, KindValue(EventKind::Spot));
             EXPECT_EQ(spot.tier, 0);
             EXPECT_FLOAT_EQ(spot.suggestedSyncOffset, 0.0f);
             EXPECT_FLOAT_EQ(spot.intensity, 1.0f);
             EXPECT_FLOAT_EQ(spot.confidence, 1.0f);
             EXPECT_TRUE(spot.accepted);
             EXPECT_TRUE(CurveWithin(spot, 0.0f, 1.0f));
             // Passes run from 0 to 3, the same layers LaterPassesKeepTheirGap checks.
             for (const TraceDetection& d : a.events) EXPECT_LE(d.peelLayer, 3);
             EXPECT_TRUE(std::is_sorted(a.events.begin(), a.events.end(),
                                        [](const TraceDetection& x, const TraceDetection& y) { return x.time < y.time; }));
         }},
        // |lumaDelta| 1 at 2.9 s, 0.5 at 3.1 s and 0.7 at 3.3 s: composite
        // peaks at 3.0 s (prominence 0.5) and 3.2 s (0.23), 0.2 s apart.
        {"close spikes: only the more prominent in pass 0", [] {
             // Worked out from the 3-tap mean: frame 30's window 29..31 gives (1 + 0 + 0.5)/3 =
             // 0.5, and frame 32's window 31..33 gives (0.5 + 0 + 0.7)/3 = 0.4. The dip between
             // them is frame 31 at 0.5/3. With minGap 0.25 the two peaks, 0.2 s apart, fall within
             // one gap, so only the 3.0 s peak survives.
             TraceAnalysis a = Still(60);
             DeltaOnly(a, 0.25f);
             a.frames[29].lumaDelta = 1.0f;
             a.frames[31].lumaDelta = 0.5f;
             a.frames[33].lumaDelta = -0.7f;
             return a;
         },
         [](const TraceAnalysis& a) {
             std::vector<float> passZero;
             for (const TraceDetection& d : a.events) {
                 if (d.peelLayer == 0 && d.type == 0) passZero.push_back(d.time);
             }
             ASSERT_EQ(passZero.size(), 1u);
             EXPECT_NEAR(passZero[0], 3.0f, 1e-5f);
         }},
        {"a wide swell is a sustained pass-0 detection", [] {
             TraceAnalysis a = Still(100);
             // A Gaussian centred on frame 50 (5.0 s) with a spread of 8 frames. Motion is 1 at
             // frame 50 and falls to exp(-0.5), about 0.61, at frames 42 and 58.
             for (int i = 0; i < 100; ++i) a.frames[i].motion = std::exp(-0.5f * std::pow((i - 50) / 8.0f, 2.0f));
             return a;
         },
         [](const TraceAnalysis& a) {
             bool found = false;
             for (const TraceDetection& d : a.events) {
                 if (d.type != 1 || d.peelLayer != 0 || std::fabs(d.time - 5.0f) > 0.5f) continue;
                 found = true;
                 EXPECT_EQ(d.suggestedShape, KindValue(EventKind::Bloom));
                 EXPECT_FLOAT_EQ(d.suggestedSyncOffset, d.suggestedDuration / 2.0f);
                 EXPECT_GE(d.suggestedDuration, 0.6f);
             }
             EXPECT_TRUE(found);
         }},
        {"a colour cut between unlike shots", [] {
             // The luma jumps from 0.2 to 0.8 at frame 50. Each shot's duration runs to the next
             // cut or to the last frame's time (9.9 s), not to the read's 10 s duration. That
             // gives 5.0 s and 4.9 s.
             TraceAnalysis a = Still(100, 0.2f);
             ColourCut(a, 50, 0.8f);
             return a;
         },
         [](const TraceAnalysis& a) {
             const std::vector<TraceDetection> shots = OfType(a, 2);
             ASSERT_EQ(shots.size(), 2u);
             EXPECT_NEAR(shots[0].time, 0.0f, 1e-5f);
             EXPECT_NEAR(shots[0].suggestedDuration, 5.0f, 1e-5f);
             EXPECT_NEAR(shots[1].time, 5.0f, 1e-5f);
             EXPECT_NEAR(shots[1].suggestedDuration, 4.9f, 1e-5f);
             for (const TraceDetection& s : shots) {
                 EXPECT_EQ(s.tier, 2);
                 EXPECT_EQ(s.suggestedShape, KindValue(EventKind::Fill));
                 EXPECT_FALSE(s.accepted);
                 EXPECT_FLOAT_EQ(s.intensity, 0.4f);
                 EXPECT_TRUE(CurveWithin(s, 0.2f, 0.6f));
             }
         }},
        {"a colour cut between like shots merges them", [] {
             // A luma step of only 0.05 leaves one shot from 0 to 9.9 s. In the weighted means,
             // frame 50 counts in both halves.
             TraceAnalysis a = Still(100, 0.5f);
             ColourCut(a, 50, 0.55f);
             return a;
         },
         [](const TraceAnalysis& a) {
             const std::vector<TraceDetection> shots = OfType(a, 2);
             ASSERT_EQ(shots.size(), 1u);
             EXPECT_NEAR(shots[0].suggestedDuration, 9.9f, 1e-5f);
             // Means weighted by length: frames 0..50, then 50..99.
             const float first = (0.5f * 50.0f + 0.55f) / 51.0f;
             const float luma = (first * 50.0f + 0.55f * 49.0f) / 99.0f;
             // Traced through: first = 25.55/51 ≈ 0.5010, luma ≈ (25.05 + 26.95)/99 ≈ 0.5252, so
             // the centre is about 0.5177.
             EXPECT_NEAR(shots[0].suggestedWeightCenter, 0.7f * luma + 0.15f, 2e-3f);
         }},
        {"a cut on the last frame adds no shot", [] {
             // The cut sits on frame 39, the last one (3.9 s), so no stretch follows it.
             TraceAnalysis a = Still(40, 0.2f);
             a.frames[39].histogramChange = 0.9f;
             return a;
         },
         [](const TraceAnalysis& a) {
             const std::vector<TraceDetection> shots = OfType(a, 2);
             ASSERT_EQ(shots.size(), 1u);
             EXPECT_NEAR(shots[0].suggestedDuration, 3.9f, 1e-5f);
         }},
        {"a cut one frame before the end: too short to be a shot", [] {
             // The cut at frame 38 leaves a one-frame stretch from 3.8 s to 3.9 s. That is not
             // kept as a shot, and the one shot ends at 3.8 s.
             TraceAnalysis a = Still(40, 0.2f);
             ColourCut(a, 38, 0.9f);
             return a;
         },
         [](const TraceAnalysis& a) {
             const std::vector<TraceDetection> shots = OfType(a, 2);
             ASSERT_EQ(shots.size(), 1u);
             EXPECT_NEAR(shots[0].suggestedDuration, 3.8f, 1e-5f);
         }},
        // |lumaDelta| 0.6 from frame 2: composite 0, 0.2, 0.4, 0.6 over
        // frames 0..3, so frame 4's window has median 0.4 and MAD 0.2.
        {"thresholds: frame 0, the median and the MAD", [] {
             // Composite is the 3-tap mean: frame 1 is (0 + 0 + 0.6)/3 = 0.2, frame 2 is 0.4 and
             // frame 3 is 0.6.
             TraceAnalysis a = Still(20);
             DeltaOnly(a, 0.25f);
             for (int i = 2; i < 20; ++i) a.frames[i].lumaDelta = 0.6f;
             return a;
         },
         [](const TraceAnalysis& a) {
             EXPECT_FLOAT_EQ(a.frames[0].threshold, 0.05f);
             EXPECT_FLOAT_EQ(a.frames[1].threshold, 0.02f) << "c0 = 0 is below the floor";
             // 0.4 + 1.5 × 1.4826 × 0.2 ≈ 0.8448. 1.4826 scales a MAD to a normal standard
             // deviation.
             EXPECT_NEAR(a.frames[4].threshold, 0.4f + 1.5f * 1.4826f * 0.2f, 1e-5f);
             EXPECT_NEAR(a.frames[3].composite, 0.6f, 1e-6f) << "the saved composite is restored";
         }},
        {"thresholds: frame 1 takes frame 0's composite", [] {
             // With luma deltas on frames 0 and 1, frame 0's composite is 0.6. Frame 1's threshold
             // takes that value rather than the 0.02 floor.
             TraceAnalysis a = Still(20);
             DeltaOnly(a, 0.25f);
             a.frames[0].lumaDelta = a.frames[1].lumaDelta = 0.6f;
             return a;
         },
         [](const TraceAnalysis& a) { EXPECT_NEAR(a.frames[1].threshold, 0.6f, 1e-6f); }},
    };
    // SCOPED_TRACE names the case in any failure raised by the build, the detector or the checks.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TraceAnalysis a = c.build();
        DetectTraceEvents(a, TraceSettings{});
        EXPECT_TRUE(a.valid);
        EXPECT_EQ(a.numFrames, static_cast<int>(a.frames.size()));
        c.check(a);
    }
}

// Every record and detection, compared exactly.
void ExpectSameResult(const TraceAnalysis& x, const TraceAnalysis& y) {
    ASSERT_EQ(x.events.size(), y.events.size());
    for (std::size_t i = 0; i < x.events.size(); ++i) {
        EXPECT_EQ(x.events[i].time, y.events[i].time) << i;
        EXPECT_EQ(x.events[i].suggestedDuration, y.events[i].suggestedDuration) << i;
        EXPECT_EQ(x.events[i].suggestedWeightCenter, y.events[i].suggestedWeightCenter) << i;
        EXPECT_EQ(x.events[i].intensityCurve, y.events[i].intensityCurve) << i;
    }
    for (std::size_t i = 0; i < x.frames.size(); ++i) {
        EXPECT_EQ(x.frames[i].composite, y.frames[i].composite) << i;
        EXPECT_EQ(x.frames[i].threshold, y.frames[i].threshold) << i;
    }
}

TraceAnalysis Busy() {
    TraceAnalysis a = Still(200);
    for (int i = 0; i < 200; ++i) {
        a.frames[i].motion = 0.5f + 0.5f * std::sin(i * 0.37f) * std::sin(i * 0.05f);
        a.frames[i].lumaDelta = (i % 23 == 0) ? 0.4f : 0.0f;
        a.frames[i].histogramChange = (i % 61 == 0) ? 0.5f : 0.02f;
        a.frames[i].luma = 0.3f + 0.2f * std::sin(i * 0.01f);
        a.frames[i].warmth = 0.1f;
    }
    return a;
}

TEST(TraceDetection, AnInvalidModelChangesNothing) {
    TraceAnalysis plain = Busy();
    // Every model field differs from the default, but valid is never set on tuned. The result must
    // therefore match plain field for field.
    TraceAnalysis tuned = Busy();
    tuned.model.w = {0.0f, 0.0f, 1.0f, 0.0f, 1.0f};
    tuned.model.defaultCompositeMean = 3.0f;
    tuned.model.weightBias = 0.4f;
    tuned.model.spotDurScale = tuned.model.sweepDurScale = 3.0f;
    tuned.model.minGap = 2.0f;
    DetectTraceEvents(plain, TraceSettings{});
    DetectTraceEvents(tuned, TraceSettings{});
    EXPECT_FALSE(plain.events.empty());
    ExpectSameResult(plain, tuned);

    // And a valid one does change it.
    TraceAnalysis valid = Busy();
    valid.model = tuned.model;
    valid.model.valid = true;
    DetectTraceEvents(valid, TraceSettings{});
    // Marking the same tuned model valid changes the composite, so the equality above is not
    // because the fields had no effect.
    EXPECT_NE(valid.frames[50].composite, plain.frames[50].composite);
}

// A second run starts from an empty list and gives the same result.
TEST(TraceDetection, RunningAgainReplacesTheEvents) {
    TraceAnalysis once = Busy();
    DetectTraceEvents(once, TraceSettings{});
    TraceAnalysis twice = Busy();
    // Detecting twice on one analysis must not keep or duplicate the first run's events.
    DetectTraceEvents(twice, TraceSettings{});
    DetectTraceEvents(twice, TraceSettings{});
    ExpectSameResult(once, twice);
}

// Within a later pass no two detections stand closer than its gap (pass 0
// shares its layer with the shots and long regions added after it).
TEST(TraceDetection, LaterPassesKeepTheirGap) {
    TraceAnalysis a = Busy();
    DetectTraceEvents(a, TraceSettings{});
    // Layer 0 is skipped, as the comment above explains. Layers 1 to 3 must each keep at least 0.2
    // s between sorted detection times.
    for (int p = 1; p < 4; ++p) {
        SCOPED_TRACE(p);
        std::vector<float> times;
        for (const TraceDetection& d : a.events) {
            if (d.peelLayer == p) times.push_back(d.time);
        }
        std::sort(times.begin(), times.end());
        for (std::size_t i = 1; i < times.size(); ++i) EXPECT_GE(times[i] - times[i - 1], 0.2f - 1e-5f);
    }
}

// One-step white flashes on a dark picture, the measures as a read makes
// them, with a light probe for every step. Their steps alone raise the slow
// curves, and no slow event stands for that; motion of the picture's own
// between the flashes is a slow event, and stays.
TEST(RefineTraceOnsets, SlowEventsRaisedOnlyByFlashesGo) {
    struct Case {
        const char* name;
        float swell;  // peak motion of the picture's own between the flashes
        bool slowEvent;
    };
    const Case cases[] = {{"a still picture", 0.0f, false}, {"a picture that moves between", 0.4f, true}};
    // Steps 40, 62, 90 and 112 are 4.0, 6.2, 9.0 and 11.2 s. Each flash lasts one step and returns
    // to luma 0.08 on the next.
    const int flashAt[] = {40, 62, 90, 112};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TraceAnalysis a = Still(160, 0.08f);
        // One probe per step, with every block dark (20). Flash steps are set to 235 below.
        std::vector<FrameProbe> probes(160);
        for (int k = 0; k < 160; ++k) {
            probes[k].time = a.frames[k].time;
            probes[k].step = k;
            std::fill(std::begin(probes[k].blocks), std::end(probes[k].blocks), std::uint8_t{20});
        }
        for (const int at : flashAt) {
            a.frames[at].luma = 0.9f;
            std::fill(std::begin(probes[at].blocks), std::end(probes[at].blocks), std::uint8_t{235});
            for (const int k : {at, at + 1}) {
                // This gives a delta of +0.82 on the flash frame and −0.82 on the one after it,
                // since frame k−1 is always a dark frame.
                a.frames[k].lumaDelta = a.frames[k].luma - a.frames[k - 1].luma;
                a.frames[k].motion = 0.6f;
                a.frames[k].histogramChange = 1.0f;
            }
        }
        // A swell of movement over 65..85, between two flashes.
        for (int k = 65; k <= 85; ++k) {
            // A half sine over frames 65 to 85 that peaks at frame 75 (7.5 s). That keeps it at
            // least 1.3 s from the flashes at steps 62 and 90.
            a.frames[k].motion += c.swell * std::sin(3.14159f * static_cast<float>(k - 65) / 20.0f);
        }
        DetectTraceEvents(a, TraceSettings{0.9f});
        RefineTraceOnsets(a, probes);
        int slow = 0;
        for (const TraceDetection& d : a.events) {
            if (d.tier != 0 || d.type != 1) continue;
            // A slow event within 0.3 s (three steps) of a flash counts as raised by that flash.
            const bool nearFlash = std::any_of(std::begin(flashAt), std::end(flashAt),
                                               [&](int at) { return std::fabs(d.time - at / 10.0f) <= 0.3f; });
            EXPECT_FALSE(nearFlash) << "a slow event centred on a flash at " << d.time;
            if (!nearFlash) ++slow;
            // In the still case every tier-0 slow event fails here, because none should remain.
            EXPECT_TRUE(c.slowEvent) << "a slow event at " << d.time << " s, intensity " << d.intensity;
        }
        if (c.slowEvent) {
            EXPECT_GE(slow, 1) << "the movement between the flashes was lost";
        }
        // Refining must keep each flash as a pass-0 spot on the flash's own step.
        for (const int at : flashAt) {
            const bool spotted = std::any_of(a.events.begin(), a.events.end(), [&](const TraceDetection& d) {
                return d.type == 0 && d.peelLayer == 0 && std::fabs(d.time - at / 10.0f) < 1e-4f;
            });
            EXPECT_TRUE(spotted) << "the flash at step " << at;
        }
    }
}

// The light of every decoded frame (25 a second over a read at 10 a second),
// with no detection from the measures: a flash the light shows gets a spot
// of its own. A picture that flickers or strobes changes its light every
// frame by as much as a small flash would: only a rise well above that
// change of its own is a flash.
TEST(RefineTraceOnsets, AFlashStandsAboveThePicturesOwnFlicker) {
    // 250 decoded frames at 25 per second over 100 steps at 10 per second. Each step gets two or
    // three probes.
    constexpr int kSteps = 100;  // 10 s
    constexpr int kFrames = 250;
    constexpr int kFlashFrame = 130;
    const std::uint8_t strobe[] = {20, 60};
    const std::uint8_t flicker[] = {20, 55, 30, 60, 25, 50};
    struct Case {
        const char* name;
        const std::uint8_t* levels;
        int count;
        bool flash;  // one white frame at kFlashFrame
    };
    const Case cases[] = {
        {"a picture strobing every other frame", strobe, 2, false},
        {"a picture flickering unevenly", flicker, 6, false},
        {"a flash on the flickering picture", flicker, 6, true},
        {"a flash on the strobing picture", strobe, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TraceAnalysis a = Still(kSteps, 0.15f);
        std::vector<FrameProbe> probes(kFrames);
        for (int k = 0; k < kFrames; ++k) {
            probes[k].time = static_cast<float>(k) / 25.0f;
            // Integer division maps frame k to step k × 10 / 25. For example, frame 130 goes to
            // step 52, and frame 249 goes to step 99.
            probes[k].step = std::min(kSteps - 1, k * 10 / 25);
            // The flash replaces the picture's own level for one frame at 130/25 = 5.2 s.
            const std::uint8_t light = c.flash && k == kFlashFrame ? std::uint8_t{235} : c.levels[k % c.count];
            std::fill(std::begin(probes[k].blocks), std::end(probes[k].blocks), light);
        }
        // The detector is not run, so any event here comes from refining against the probes alone.
        RefineTraceOnsets(a, probes);
        std::vector<float> spots;
        for (const TraceDetection& d : a.events)
            if (d.tier == 0 && d.type == 0) spots.push_back(d.time);
        if (!c.flash) {
            EXPECT_TRUE(spots.empty()) << spots.size() << " spots on the picture's own flicker, the first at "
                                       << (spots.empty() ? 0.0f : spots[0]) << " s";
            continue;
        }
        ASSERT_EQ(spots.size(), 1u) << "the flash alone";
        EXPECT_NEAR(spots[0], kFlashFrame / 25.0f, 1e-4f) << "on the flash's frame";
    }
}

TEST(SampleCompositeCurve, ScalesToTheStretchsRange) {
    TraceAnalysis a = Still(10);
    // Composite equals frame time here (0.1 × i at 0.1 × i s), so scaled values can be traced
    // directly.
    for (int i = 0; i < 10; ++i) a.frames[i].composite = 0.1f * i;
    std::vector<float> out(256);
    // Sample k falls at 0.2 + 0.4 × k/255 s, so both ends are sampled. Values are scaled by the
    // composite's range over 0.2 to 0.6. For example, out[128] is at about 0.4008 s and scales to
    // (0.4008 − 0.2)/0.4 = 128/255.
    SampleCompositeCurve(a, 0.2f, 0.6f, out.data(), 256);
    EXPECT_NEAR(out.front(), 0.0f, 1e-5f);
    EXPECT_NEAR(out.back(), 1.0f, 1e-5f);
    EXPECT_NEAR(out[128], 128.0f / 255.0f, 1e-4f) << "linear between frames";

    for (int i = 0; i < 10; ++i) a.frames[i].composite = 0.3f;
    // A composite with no range maps every sample to 0.5.
    SampleCompositeCurve(a, 0.0f, 0.9f, out.data(), 256);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return v == 0.5f; })) << "flat: the middle";

    // Past the end the last frame's value holds.
    for (int i = 0; i < 10; ++i) a.frames[i].composite = 0.1f * i;
    // The stretch runs to 2.0 s, past the last frame at 0.9 s. out[200] is at about 1.74 s and
    // takes frame 9's composite, the top of the stretch's range.
    SampleCompositeCurve(a, 0.8f, 2.0f, out.data(), 256);
    EXPECT_NEAR(out.back(), 1.0f, 1e-5f);
    EXPECT_NEAR(out[200], 1.0f, 1e-5f);
}

}  // namespace
}  // namespace korvel
