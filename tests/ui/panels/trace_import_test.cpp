// The trace tab's decisions and imports, headless: counting at the
// threshold, the tab's states, the source pills, the project's temporary
// lengthening, the marker import through the real reader, and the import of
// suggestions and markers as events.
#include "ui/panels/trace_import.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "picture/video_player.h"
#include "support/temp_dir.h"
#include "trace_fixture.h"

namespace korvel {
namespace {

using test::Detection;
using test::MakeRead;
using test::Marker;
using test::Recipe;

// Each test gets a fresh fixture, but s and p are references to the globals GlobalAppState and
// CurrentProject, so the test works on the same objects that the functions under test receive.
// Table loops that need a clean start for each case call test::TraceReviewState::Reset()
// themselves.
class TraceImportTest : public ::testing::Test {
protected:
    test::TraceReviewState review;
    // A reference, not a copy: anything a case leaves in the state, such as the source filter,
    // carries into the next case of the same test unless a reset clears it.
    AppState& s = GlobalAppState;
    Project& p = CurrentProject;
};

// [SECTION] Counting

TEST(TraceCounting, ThresholdFollowsTheDetailAndTheLineMapsBack) {
    struct Case {
        const char* name;
        float detail;
        float threshold;
    };
    // The expected values fit threshold = 0.85 × (1 − detail)², held at a floor of 0.15. For the
    // default, 0.85 × 0.65² = 0.359125. Full detail would give 0, so the floor of 0.15 applies,
    // and no detail gives 0.85.
    const Case cases[] = {
        {"the default", 0.35f, 0.359125f},
        {"full detail stops at the floor", 1.0f, 0.15f},
        {"no detail", 0.0f, 0.85f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(TraceCountThreshold(c.detail), c.threshold, 1e-5f);
    }
    // The line dragged to the bottom and to the top of the area.
    EXPECT_NEAR(OpticalDetailForLevel(0.0f), 1.0f - std::sqrt(0.15f / 0.85f), 1e-5f);
    // Squaring 1 − sqrt(0.15 / 0.85) gives 0.15 / 0.85, and 0.85 times that is exactly the floor.
    // So the bottom of the area lands on 0.15 without being clamped.
    EXPECT_NEAR(TraceCountThreshold(OpticalDetailForLevel(0.0f)), 0.15f, 1e-5f);
    // The top of the area means no detail at all, which gives the ceiling of 0.85 in the next
    // check.
    EXPECT_NEAR(OpticalDetailForLevel(1.0f), 0.0f, 1e-6f);
    // With level 0 at 0.15, level 1 at 0.85 and level 0.5 at 0.5, the three checks agree with
    // threshold = 0.15 + 0.7 × level.
    EXPECT_NEAR(TraceCountThreshold(OpticalDetailForLevel(1.0f)), 0.85f, 1e-5f);
    // Any level in between comes back as the same threshold.
    EXPECT_NEAR(TraceCountThreshold(OpticalDetailForLevel(0.5f)), 0.5f, 1e-5f);
}

TEST(TraceCounting, ShotsNeverCountAndPeelLayersNeedMore) {
    struct Case {
        const char* name;
        float intensity;
        int peel;
        int tier;
        bool counts;
    };
    // The comparison is inclusive: an intensity equal to 0.359125 counts, while 0.35 does not.
    // Peel layer 2 halves the intensity, so 0.5 becomes 0.25 and fails, but 0.75 becomes 0.375 and
    // passes. The tier-2 detection, named a shot, fails even at 1.0.
    const Case cases[] = {
        {"a first-layer peak above the default", 0.4f, 0, 0, true},
        {"just at the default threshold", 0.359125f, 0, 0, true},
        {"below it", 0.35f, 0, 0, false},
        {"peel layer 2 halves a 0.5 intensity", 0.5f, 2, 0, false},
        {"peel layer 2 with twice the intensity", 0.75f, 2, 0, true},
        {"a full-strength shot", 1.0f, 0, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The threshold is computed from the default detail of 0.35, so each case is compared
        // against 0.359125.
        EXPECT_EQ(DetectionCounts(Detection(1.0f, c.intensity, c.peel, c.tier), TraceCountThreshold(0.35f)), c.counts);
    }
}

TEST_F(TraceImportTest, SuggestionListFollowsTheFilterAndCountsOnlyChosenOnes) {
    MakeRead(100);
    // Four detections: an unaccepted one at 1 s, a counting one at 3 s, a weak one at 2 s (0.1 is
    // below 0.359) and a tier-2 shot at 4 s. The markers are an enabled one at 2.5 s and a
    // disabled one at 0.5 s.
    s.traceAnalysis.events = {Detection(3.0f, 0.9f), Detection(1.0f, 0.9f, 0, 0, false), Detection(2.0f, 0.1f),
                              Detection(4.0f, 1.0f, 0, 2)};
    s.markerEvents = {Marker(2.5f), Marker(0.5f, false)};
    struct Case {
        const char* name;
        std::int32_t filter;
        std::vector<float> times;
        std::int32_t importable;
    };
    // A filter of −1 shows both sources, 0 the picture only and 1 the markers only. The list is
    // merged by time and keeps the unaccepted detection and the disabled marker, but drops the
    // weak detection and the shot. Only the accepted counting detection and the enabled marker are
    // importable.
    const Case cases[] = {
        {"both sources, by time", -1, {0.5f, 1.0f, 2.5f, 3.0f}, 2},
        {"picture only", 0, {1.0f, 3.0f}, 1},
        {"markers only", 1, {0.5f, 2.5f}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The filter is left at 1 after the last case, which the checks after the loop rely on.
        s.traceSourceFilter = c.filter;
        const auto list = BuildSuggestionList(s);
        std::vector<float> times;
        for (const auto& entry : list) times.push_back(entry.time);
        EXPECT_EQ(times, c.times);
        EXPECT_EQ(CountTraceImport(s), c.importable);
    }
    // Acceptance does not matter for counting: the detections at 1 s and 3 s both pass the
    // threshold.
    EXPECT_EQ(CountCountingDetections(s), 2) << "the weak one and the shot never count";
    s.traceRunning.store(true);
    EXPECT_EQ(CountCountingDetections(s), 0) << "a read still running has no suggestions to count";
    // With the filter still at 1 from the last case, the list holds just the two markers, so
    // markers stay listed while a read runs.
    EXPECT_EQ(BuildSuggestionList(s).size(), 2u);
}

// [SECTION] States and sources

TEST_F(TraceImportTest, FourStates) {
    // A blank state is Intro; a running read is Reading. Markers take priority over a running
    // read. A finished read with no counting detection and no markers is NothingFound.
    EXPECT_EQ(DecideTraceTabState(s), TraceTabState::Intro);
    s.traceRunning.store(true);
    EXPECT_EQ(DecideTraceTabState(s), TraceTabState::Reading);
    s.markerEvents = {Marker(1.0f)};
    EXPECT_EQ(DecideTraceTabState(s), TraceTabState::Review) << "markers are reviewed while a read runs";
    s.markerEvents.clear();
    s.traceRunning.store(false);
    MakeRead(50);
    s.traceAnalysis.events = {Detection(1.0f, 0.2f), Detection(2.0f, 1.0f, 0, 2)};
    EXPECT_EQ(DecideTraceTabState(s), TraceTabState::NothingFound);
    // Detail 1 gives the floor threshold of 0.15, so the 0.2 detection counts and the tab moves to
    // Review without any change to the events.
    s.opticalDetail = 1.0f;  // the threshold drops to 0.15: the weak one counts now
    EXPECT_EQ(DecideTraceTabState(s), TraceTabState::Review);
    s.opticalDetail = 0.35f;
    s.markerEvents = {Marker(1.0f)};
    EXPECT_EQ(DecideTraceTabState(s), TraceTabState::Review);
}

// A read that lost picture to damage says how much and where on the
// timeline; nothing before it is finished.
TEST_F(TraceImportTest, SkippedPictureIsNamedWithItsPlace) {
    // The first field of SkippedPicture reads as tenths of a second in the notes (28 → 2.8 s, 76 →
    // 7.6 s), the second as the number of stretches, and the third as where the first stretch
    // starts.
    struct Case {
        const char* name;
        SkippedPicture skipped;
        float videoOffset;
        float startTC;
        const char* note;
    };
    // The place is the stretch start plus the video offset plus the project's start timecode. For
    // example, 12.2 + 10 + 3600 = 3622.2 s, shown as 01:00:22:05. The 0.2 s remainder shows as
    // frame 05, which fits 25 frames per second. With more than one stretch the note adds the
    // count and says "first at".
    const Case cases[] = {
        {"nothing skipped", {}, 0.0f, 0.0f, ""},
        {"one stretch", {28, 1, 12.2f, 15.0f}, 0.0f, 0.0f, "Skipped 2.8 s of damaged picture at 00:00:12:05"},
        {"where the video sits on the timeline", {28, 1, 12.2f, 15.0f}, 10.0f, 3600.0f,
         "Skipped 2.8 s of damaged picture at 01:00:22:05"},
        {"several stretches", {76, 3, 4.0f, 5.0f}, 0.0f, 0.0f,
         "Skipped 7.6 s of damaged picture in 3 places, first at 00:00:04:00"},
    };
    // A read exists for every case, so only the skipped field and the timecode vary between them.
    MakeRead(300);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        s.traceAnalysis.skipped = c.skipped;
        p.startTC = c.startTC;
        EXPECT_EQ(PictureSkipNote(s, p, c.videoOffset), c.note);
    }
    // While the read still runs, the note stays empty even though a skipped stretch is still set
    // from the last case.
    s.traceRunning.store(true);
    EXPECT_EQ(PictureSkipNote(s, p, 0.0f), "") << "a read still running";
}

TEST_F(TraceImportTest, PillsChangeTheFilter) {
    struct Case {
        const char* name;
        bool picture;
        bool markers;
        bool video;
        bool pictureClick;  // else the markers pill
        std::int32_t before;
        std::int32_t after;
        bool asksForMore;  // the dialog or the marker import
    };
    // The picture pill flips −1 and 1, and the markers pill flips −1 and 0. Neither pill can hide
    // its own source while the other is hidden, so the filter never hides both. A pill for a
    // missing source returns true to ask for more: for the picture only when no video is loaded,
    // and for the markers whenever there are none.
    const Case cases[] = {
        {"both: hide the picture", true, true, false, true, -1, 1, false},
        {"both: show the hidden picture", true, true, false, true, 1, -1, false},
        {"both: the picture stays while the markers are hidden", true, true, false, true, 0, 0, false},
        {"both: hide the markers", true, true, false, false, -1, 0, false},
        {"both: show the hidden markers", true, true, false, false, 0, -1, false},
        {"both: the markers stay while the picture is hidden", true, true, false, false, 1, 1, false},
        {"no read, no video: the picture pill asks for one", false, true, false, true, -1, -1, true},
        {"no read but a video: nothing to do", false, true, true, true, -1, -1, false},
        {"no markers: the markers pill imports", true, false, false, false, -1, -1, true},
        {"markers only: the markers pill does nothing", false, true, false, false, -1, -1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a reset review, so the read and the markers of the previous case
        // do not decide which pill is lit.
        test::TraceReviewState::Reset();
        if (c.picture) MakeRead(20);
        if (c.markers) s.markerEvents = {Marker(1.0f)};
        s.traceSourceFilter = c.before;
        // The return value tells the caller whether to open the video dialog (picture pill) or the
        // marker import (markers pill).
        const bool asks = c.pictureClick ? ClickPicturePill(s, c.video) : ClickMarkersPill(s);
        EXPECT_EQ(s.traceSourceFilter, c.after);
        EXPECT_EQ(asks, c.asksForMore);
    }
}

TEST_F(TraceImportTest, ClearingASourceForgetsItsReviewState) {
    MakeRead(20);
    s.traceAnalysis.events = {Detection(1.0f, 0.9f)};
    s.markerEvents = {Marker(1.0f)};
    s.markerScenes.resize(1);
    s.markerSourcePath = "/a/b.txt";
    s.selectedDetections = {0};
    s.selectedMarkers = {0};
    s.traceMenuDetections = {0};
    s.traceMenuMarkers = {0};
    s.traceImportRequested = true;
    s.activeTraceMarkerKind = 0;
    s.activeTraceMarkerIndex = 0;
    // The state is filled on both sources so the check can show that clearing one source leaves
    // the other's selection and menu targets alone.
    s.traceSourceFilter = 0;

    // Clearing the picture also drops the detection selection, the menu targets and a pending
    // import request, and resets the active marker index to −1.
    ClearPictureSource(s);
    EXPECT_FALSE(s.traceAnalysis.valid);
    EXPECT_TRUE(s.traceAnalysis.events.empty());
    EXPECT_TRUE(s.selectedDetections.empty());
    EXPECT_TRUE(s.traceMenuDetections.empty());
    EXPECT_FALSE(s.traceImportRequested);
    EXPECT_EQ(s.activeTraceMarkerIndex, -1);
    // A picture-only filter (0) would leave nothing visible once the read is gone, so it goes back
    // to −1.
    EXPECT_EQ(s.traceSourceFilter, -1) << "a picture-only filter would hide everything left";
    EXPECT_EQ(s.selectedMarkers, std::vector<std::int32_t>{0}) << "the markers' review stays";

    // The markers had lengthened the project: clearing them gives it back.
    p.totalDuration = 10.0f;
    // A 3 s marker at 20 s ends at 23, which lengthens the 10 s project and saves its old length,
    // as the extent tests below show.
    s.markerEvents = {Marker(20.0f)};
    ExtendProjectForImport(s, p);
    s.traceSourceFilter = 1;
    // Clearing the markers restores the saved length as well as emptying the markers, their
    // scenes, their path and their review state.
    ClearMarkerSource(s, p);
    EXPECT_TRUE(s.markerEvents.empty());
    EXPECT_TRUE(s.markerScenes.empty());
    EXPECT_TRUE(s.markerSourcePath.empty());
    EXPECT_TRUE(s.selectedMarkers.empty());
    EXPECT_TRUE(s.traceMenuMarkers.empty());
    EXPECT_EQ(s.traceSourceFilter, -1);
    EXPECT_FLOAT_EQ(p.totalDuration, 10.0f);
}

// [SECTION] Import extent

TEST_F(TraceImportTest, ExtendingAndRestoringTheProject) {
    // The project is 10 s long and the view shows 2 to 6 s; both are expected back after the
    // restore.
    p.totalDuration = 10.0f;
    s.viewStart = 2.0f;
    s.viewEnd = 6.0f;
    MakeRead(20);
    // A detection lasts 1 s here, so one at 12 s ends at 13. The project grows to that end plus
    // one second (14), and the view opens to the whole project, 0 to 14.
    s.traceAnalysis.events = {Detection(12.0f, 0.9f)};  // ends at 13
    ExtendProjectForImport(s, p);
    EXPECT_FLOAT_EQ(p.totalDuration, 14.0f);
    EXPECT_FLOAT_EQ(s.viewStart, 0.0f);
    EXPECT_FLOAT_EQ(s.viewEnd, 14.0f);

    // A second extension grows the project again, to 23 + 1 = 24, but keeps the first saved length
    // of 10. A restore therefore returns to the project as it was before any review.
    s.markerEvents = {Marker(20.0f)};  // ends at 23: the first saved values stay
    ExtendProjectForImport(s, p);
    EXPECT_FLOAT_EQ(p.totalDuration, 24.0f);
    EXPECT_FLOAT_EQ(s.savedProjectDuration, 10.0f);

    // The restore puts back the length and the view, then marks the saved length as −1 so that a
    // repeated restore does nothing.
    RestoreViewAfterImport(s, p);
    EXPECT_FLOAT_EQ(p.totalDuration, 10.0f);
    EXPECT_FLOAT_EQ(s.viewStart, 2.0f);
    EXPECT_FLOAT_EQ(s.viewEnd, 6.0f);
    EXPECT_FLOAT_EQ(s.savedProjectDuration, -1.0f);
    RestoreViewAfterImport(s, p);  // nothing saved: nothing changes
    EXPECT_FLOAT_EQ(p.totalDuration, 10.0f);

    // Within the project nothing is saved or moved.
    s.markerEvents = {Marker(2.0f)};
    s.traceAnalysis.events.clear();
    ExtendProjectForImport(s, p);
    EXPECT_FLOAT_EQ(p.totalDuration, 10.0f);
    EXPECT_FLOAT_EQ(s.savedProjectDuration, -1.0f);
}

TEST_F(TraceImportTest, AnImportMakesTheExtensionPermanent) {
    p.totalDuration = 10.0f;
    s.markerEvents = {Marker(20.0f)};
    // A frame with a source past the end lengthens the project to 24, as ExtendProjectForImport
    // does.
    TraceTabFrameSteps(s, p);  // the first frame with sources lengthens the project
    EXPECT_FLOAT_EQ(p.totalDuration, 24.0f);
    // The single enabled marker is imported, so the length it needs (to 23 s and beyond) must stay
    // after the sources are gone.
    EXPECT_EQ(ImportTraceSuggestions(s, p), 1);
    s.markerEvents.clear();
    // Once the sources are gone, the frame step restores the saved length unless an import made
    // the lengthening permanent. The second half shows the restore when nothing was imported.
    TraceTabFrameSteps(s, p);  // the first frame without sources
    EXPECT_GE(p.totalDuration, 23.0f) << "the imported event keeps its project";

    // Without an import the same round trip gives the project back.
    test::TraceReviewState::Reset();
    p.totalDuration = 10.0f;
    s.markerEvents = {Marker(20.0f)};
    TraceTabFrameSteps(s, p);
    s.markerEvents.clear();
    TraceTabFrameSteps(s, p);
    EXPECT_FLOAT_EQ(p.totalDuration, 10.0f);
}

TEST_F(TraceImportTest, FrameStepsWaitForTheEditGuard) {
    p.totalDuration = 10.0f;
    // Menu target 1 is the marker at 2 s. The marker at 20 s would lengthen the project if the
    // frame were allowed to extend it.
    s.markerEvents = {Marker(20.0f), Marker(2.0f)};
    s.traceMenuMarkers = {1};
    s.traceImportRequested = true;
    s.hoveredMarker = 1;
    s.exportRunning.store(true);
    // While an export runs, the frame clears the hover but does not import, extend or drop the
    // request, so the request is kept and handled on the next free frame.
    TraceTabFrameSteps(s, p);
    EXPECT_EQ(s.hoveredMarker, -1) << "the hover is cleared every frame";
    EXPECT_TRUE(p.events.empty()) << "no event is added while an export reads the project";
    EXPECT_TRUE(s.traceImportRequested) << "the request waits";
    EXPECT_FLOAT_EQ(p.totalDuration, 10.0f);
    EXPECT_EQ(ImportTraceSuggestions(s, p), 0) << "the button's import waits as well";

    s.exportRunning.store(false);
    // The waiting request runs now. It imports only the 2 s menu marker and marks the project
    // unsaved. The 20 s marker is left out, and the length stays 10, the length that holds the
    // imported event.
    TraceTabFrameSteps(s, p);
    EXPECT_FALSE(s.traceImportRequested);
    ASSERT_EQ(p.events.size(), 1u);
    EXPECT_FLOAT_EQ(p.events[0].time, 2.0f);
    EXPECT_TRUE(s.unsavedChanges);
    EXPECT_FLOAT_EQ(p.totalDuration, 10.0f) << "the marker not imported does not lengthen the project";
}

// [SECTION] Marker import

TEST_F(TraceImportTest, MarkerImportFromTheDialog) {
    test::TempDir dir;
    // The file holds three markers. The one whose name starts with "scene," becomes a marker scene
    // rather than an event, which is why two events and one scene are expected.
    const std::string path = dir.file("Reel 2 take 3.txt");
    ASSERT_TRUE(test::WriteBytes(
        path,
        "SAMPLE RATE:\t48000.000000\nTIMECODE FORMAT:\t25 Frame\n\nM A R K E R S  L I S T I N G\n"
        "#   \tLOCATION     \tTIME REFERENCE    \tUNITS    \tNAME                             \tCOMMENTS\n"
        "1   \t00:00:01:00  \t48000             \tSamples  \tDoor slam, spot high metal       \t\n"
        "2   \t00:00:05:00  \t240000            \tSamples  \tscene, Kitchen, morning light    \tquiet\n"
        "3   \t00:01:10:00  \t3360000           \tSamples  \tWhoosh                           \t\n"));
    std::string askedTitle, askedExtension;
    // The dialog is replaced with a hook that records what it was asked and returns the written
    // file, so no real dialog opens.
    s.platformHooks.openFileDialog = [&](const std::string& title, const std::string& extension) {
        askedTitle = title;
        askedExtension = extension;
        return path;
    };
    p.totalDuration = 30.0f;
    // The filter starts at picture only, so the check after the import shows that a successful
    // marker import resets it to −1 and makes the new markers visible.
    s.traceSourceFilter = 0;
    ImportTraceMarkersWithDialog(s, p);
    EXPECT_EQ(askedTitle, "Import Pro Tools Session Text");
    EXPECT_EQ(askedExtension, "txt");
    ASSERT_EQ(s.markerEvents.size(), 2u);
    ASSERT_EQ(s.markerScenes.size(), 1u);
    EXPECT_EQ(s.markerSourcePath, path);
    EXPECT_EQ(s.traceSourceFilter, -1);
    // The Whoosh marker starts at 00:01:10:00, which is 70 s; with its 3 s length it ends at 73.
    // The project takes one second more, 74.
    EXPECT_FLOAT_EQ(p.totalDuration, 71.0f + 3.0f) << "the last marker ends at 73 s";

    // A session text without markers leaves the list empty (the pill unlit).
    const std::string empty = dir.file("empty.txt");
    // A session text with only a header has no marker listing, so the list stays empty and the
    // filter is not reset.
    ASSERT_TRUE(test::WriteBytes(empty, "SAMPLE RATE:\t48000.000000\n"));
    s.platformHooks.openFileDialog = [&](const std::string&, const std::string&) { return empty; };
    s.traceSourceFilter = 0;
    ImportTraceMarkersWithDialog(s, p);
    EXPECT_TRUE(s.markerEvents.empty());
    EXPECT_EQ(s.traceSourceFilter, 0);

    // A file that is not a session text says so; a row without a usable
    // time is counted.
    const std::string notes = dir.file("notes.txt");
    // This file has no session header, so the import reports it by name in the status line and
    // adds nothing.
    ASSERT_TRUE(test::WriteBytes(notes, "Reel 2 notes\n1\tdoor\t\t\t\n"));
    s.platformHooks.openFileDialog = [&](const std::string&, const std::string&) { return notes; };
    ImportTraceMarkersWithDialog(s, p);
    EXPECT_TRUE(s.markerEvents.empty());
    EXPECT_EQ(s.statusMessage, "Error: not a Pro Tools session text: notes.txt");
    // The first row has a bars-and-beats location but a Samples time reference and is read. The
    // second has only bar values in Ticks units, so it is skipped and counted in the status.
    ASSERT_TRUE(test::WriteBytes(
        notes, "SAMPLE RATE:\t48000.000000\nM A R K E R S  L I S T I N G\n#\tLOCATION\tTIME REFERENCE\tUNITS\tNAME\n"
               "1\t29|1\t48000\tSamples\tDoor\n2\t58|4\t58|4\tTicks\tBars only\n"));
    ImportTraceMarkersWithDialog(s, p);
    EXPECT_EQ(s.markerEvents.size(), 1u);
    EXPECT_EQ(s.statusMessage, "Imported 1 marker; 1 row skipped (no usable time)");

    // A cancelled dialog changes nothing.
    s.markerEvents = {Marker(1.0f)};
    // An empty path stands for a cancelled dialog; the earlier markers must survive it.
    s.platformHooks.openFileDialog = [](const std::string&, const std::string&) { return std::string(); };
    ImportTraceMarkersWithDialog(s, p);
    EXPECT_EQ(s.markerEvents.size(), 1u);
}

// The review lengthens the project to the session's last marker; an import
// of a few markers keeps only what holds them and the video.
TEST_F(TraceImportTest, ImportingAFewMarkersOfALongSessionLengthensToThemAndTheVideoOnly) {
    test::TempDir dir;
    const std::string path = dir.file("long session.txt");
    // The last marker is at 01:23:40:00, which is 5020 s. The review lengthens the project past
    // 5000 s, but an import of the early markers should not keep that length.
    ASSERT_TRUE(test::WriteBytes(
        path,
        "SAMPLE RATE:\t48000.000000\nTIMECODE FORMAT:\t25 Frame\n\nM A R K E R S  L I S T I N G\n"
        "#   \tLOCATION     \tTIME REFERENCE    \tUNITS    \tNAME    \tCOMMENTS\n"
        "1   \t00:00:02:00  \t96000             \tSamples  \tDoor    \t\n"
        "2   \t00:00:05:00  \t240000            \tSamples  \tWhoosh  \t\n"
        "3   \t00:00:38:00  \t1824000           \tSamples  \tCrash   \t\n"
        "4   \t01:23:40:00  \t240960000         \tSamples  \tLast    \t\n"));
    struct Case {
        const char* name;
        float projectLength;
        std::vector<std::int32_t> chosen;
        float videoEnd;  // where a loaded video ends on the timeline; 0 none
        bool lengthIsLastEventEnd;  // else `length`
        float length;
    };
    // Markers 0 and 1 end by 5 + 3 = 8 s, inside 30, so 30 stays. Markers 0 and 2 end at 38 + 3 =
    // 41, giving 42. A video ending at 120 s holds the project at 120.
    const Case cases[] = {
        {"inside the project: its length stays", 30.0f, {0, 1}, 0.0f, false, 30.0f},
        {"past the project: to the last imported event", 30.0f, {0, 2}, 0.0f, true, 0.0f},
        {"a longer video holds its length", 30.0f, {0, 2}, 120.0f, false, 120.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TraceReviewState::Reset();
        p.events.clear();
        p.totalDuration = c.projectLength;
        // A video counts as loaded only when the case gives it an end; its offset is 0, so it ends
        // on the timeline at its duration.
        GlobalVideoPlayer.loaded = c.videoEnd > 0.0f;
        GlobalVideoPlayer.timelineOffset = 0.0f;
        GlobalVideoPlayer.duration = c.videoEnd;
        // ImportTraceMarkers takes the path directly, skipping the dialog, and fills the review
        // with all four markers.
        ImportTraceMarkers(s, p, path);
        ASSERT_EQ(s.markerEvents.size(), 4u);
        EXPECT_GT(p.totalDuration, 5000.0f) << "the review shows every marker";
        s.selectedMarkers = c.chosen;
        EXPECT_EQ(ImportTraceSelection(s, p), static_cast<std::int32_t>(c.chosen.size()));
        float lastEnd = 0.0f;
        // The end of the imported events is taken as the latest time plus duration, so the check
        // does not depend on the marker length.
        for (const Event& e : p.events) lastEnd = std::max(lastEnd, e.time + e.duration);
        EXPECT_FLOAT_EQ(p.totalDuration, c.lengthIsLastEventEnd ? lastEnd + 1.0f : c.length);
        EXPECT_GE(p.totalDuration, lastEnd);
    }
    // The video player is global, so it is unloaded again for the tests that follow.
    GlobalVideoPlayer.loaded = false;
    GlobalVideoPlayer.duration = 0.0f;
}

TEST_F(TraceImportTest, ARealProToolsExportReadsIntoReviewableMarkers) {
    const char* data = std::getenv("KORVEL_TEST_DATA");
    // Without the data folder the test is skipped, not failed.
    if (data == nullptr) GTEST_SKIP() << "KORVEL_TEST_DATA is set by ctest";
    const std::string path =
        std::string(data) + "/session-texts/SessionText_OneOfEverything_23-976fps_DefaultExportOptions_PT2020.3.txt";
    ImportTraceMarkers(s, p, path);
    ASSERT_FALSE(s.markerEvents.empty());
    // Each marker read from the export starts enabled, so each one is importable.
    for (const MarkerEvent& m : s.markerEvents) EXPECT_TRUE(m.enabled);
    EXPECT_EQ(DecideTraceTabState(s), TraceTabState::Review);
    // The default filter shows the markers, and all of them import. The first event then carries
    // the file's folder.
    EXPECT_EQ(ImportTraceSuggestions(s, p), static_cast<std::int32_t>(s.markerEvents.size()));
    // The folder is the file's name, cut to the field.
    EXPECT_EQ(std::string(p.events[0].folder), std::string("Markers: SessionText_OneOfEverything_23-976fps_DefaultExportOptions").substr(0, 63));
}

// [SECTION] Importing events

TEST_F(TraceImportTest, SampleTraceCurveSurvivesBadFrameTimes) {
    struct Case {
        const char* name;
        std::vector<float> times;
        // The frame at index i has composite i, so each sample shows which frame it was read from.
        std::vector<float> expected;  // 5 samples over [0, 0.4]
    };
    // At 10 frames per second the samples at 0, 0.1, …, 0.4 s land on frames 0 to 4. Equal or
    // reversed frame times fall back to the read's rate and give the same indices. With fewer than
    // two frames every sample is 1.
    const Case cases[] = {
        {"regular frames", {0.0f, 0.1f, 0.2f, 0.3f, 0.4f}, {0, 1, 2, 3, 4}},
        {"equal times read at the read's rate", {0.0f, 0.0f, 0.0f, 0.0f, 0.0f}, {0, 1, 2, 3, 4}},
        {"reversed times read at the read's rate", {0.4f, 0.3f, 0.2f, 0.1f, 0.0f}, {0, 1, 2, 3, 4}},
        {"one frame reads all 1", {0.0f}, {1, 1, 1, 1, 1}},
        {"no frames read all 1", {}, {1, 1, 1, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TraceAnalysis a;
        a.fps = 10.0f;
        for (std::size_t i = 0; i < c.times.size(); ++i) {
            FrameMeasures f;
            f.time = c.times[i];
            f.composite = static_cast<float>(i);
            a.frames.push_back(f);
        }
        float out[5];
        SampleTraceCurve(a, 0.0f, 0.4f, out, 5);
        for (int j = 0; j < 5; ++j) EXPECT_NEAR(out[j], c.expected[static_cast<std::size_t>(j)], 1e-6f) << j;
    }
    // Far past the end and before the start the index stays on the frames.
    TraceAnalysis a;
    // With a rate of 0 and times that are all zero there is no spacing to go by. A time of 1e30
    // must still end on the last frame (7) and −1e30 on the first (5).
    a.fps = 0.0f;
    a.frames.resize(3);
    a.frames[2].composite = 7.0f;
    a.frames[0].composite = 5.0f;
    float out[2];
    SampleTraceCurve(a, 1.0e30f, 2.0e30f, out, 2);
    EXPECT_EQ(out[0], 7.0f);
    EXPECT_EQ(out[1], 7.0f);
    SampleTraceCurve(a, -1.0e30f, -1.0e30f, out, 2);
    EXPECT_EQ(out[0], 5.0f);
}

TEST_F(TraceImportTest, FolderNames) {
    // The folder takes the file's name without its directory and extension; an empty path gives
    // plain "Markers".
    EXPECT_EQ(MarkerFolderName("/any/where/Reel 2 take 3.txt"), "Markers: Reel 2 take 3");
    EXPECT_EQ(MarkerFolderName(""), "Markers");
    // A project with no picture imports starts numbering its picture folders at 1.
    EXPECT_EQ(NextPictureFolderName(p), "Picture: Import 1");
    MakeRead(50);
    s.traceAnalysis.events = {Detection(1.0f, 0.9f)};
    ImportTraceSuggestions(s, p);
    // The event is moved 2 s away from its detection at 1 s, so the detection no longer finds its
    // event and imports again, into a new folder.
    p.events[0].time = 3.0f;  // moved away: its detection imports again
    ImportTraceSuggestions(s, p);
    ASSERT_EQ(p.events.size(), 2u);
    EXPECT_STREQ(p.events[0].folder, "Picture: Import 1");
    EXPECT_STREQ(p.events[1].folder, "Picture: Import 2") << "each import its own folder";
}

TEST_F(TraceImportTest, ImportTable) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::function<void()> check;
    };
    // The case lambdas capture these references, so each arrange and check acts on the globals of
    // the running case.
    AppState& st = s;
    Project& pr = p;
    const Case cases[] = {
        {"the work area on the timeline with a video offset",
         [&] {
             // The detections at 3 and 6 s in the picture sit at 8 and 11 s on the timeline with
             // the offset of 5. Only 11 lies in the work area from 10 to 20.
             MakeRead(100);
             GlobalVideoPlayer.timelineOffset = 5.0f;
             st.workAreaIn = 10.0f;
             st.workAreaOut = 20.0f;
             st.traceAnalysis.events = {Detection(3.0f, 0.9f), Detection(6.0f, 0.9f)};
         },
         [&] {
             ASSERT_EQ(pr.events.size(), 1u);
             EXPECT_FLOAT_EQ(pr.events[0].time, 11.0f);
         }},
        {"Spot gains relative to the strongest local composite",
         [&] {
             // The detections at 2 and 5 s pick up the composites 0.2 and 0.8. The gains are
             // scaled to the stronger one: 0.2 / 0.8 = 0.25 and 0.8 / 0.8 = 1. The Spot's weight
             // center (0.6), spread (0.2) and duration (1 s) are checked as well.
             MakeRead(100, [](int i) { return i == 20 ? 0.2f : i == 50 ? 0.8f : 0.0f; });
             st.traceAnalysis.events = {Detection(2.0f, 0.9f), Detection(5.0f, 0.9f)};
         },
         [&] {
             ASSERT_EQ(pr.events.size(), 2u);
             EXPECT_NEAR(pr.events[0].gain, 0.25f, 1e-5f);
             EXPECT_NEAR(pr.events[1].gain, 1.0f, 1e-5f);
             EXPECT_EQ(pr.events[0].shape, KindValue(EventKind::Spot));
             EXPECT_TRUE(pr.events[0].hasTraceGain);
             const float peak = *std::max_element(pr.events[0].traceGain.begin(), pr.events[0].traceGain.end());
             EXPECT_FLOAT_EQ(peak, 1.0f) << "the trace-gain curve is normalised";
             EXPECT_FLOAT_EQ(pr.events[0].weightCenter, 0.6f);
             EXPECT_FLOAT_EQ(pr.events[0].spread, 0.2f);
             EXPECT_FLOAT_EQ(pr.events[0].duration, 1.0f);
         }},
        {"a flat picture gives no trace-gain curve and the floor gain",
         [&] {
             // A composite of zero everywhere gives nothing to scale against, so the gain falls to
             // 0.1 and no trace-gain curve is attached.
             MakeRead(100, [](int) { return 0.0f; });
             st.traceAnalysis.events = {Detection(2.0f, 0.9f)};
         },
         [&] {
             ASSERT_EQ(pr.events.size(), 1u);
             EXPECT_FALSE(pr.events[0].hasTraceGain);
             EXPECT_FLOAT_EQ(pr.events[0].gain, 0.1f);
         }},
        {"equal frame times from a file still give a finite curve",
         [&] {
             MakeRead(100, [](int i) { return 0.1f + 0.01f * static_cast<float>(i); });
             // Every frame time is set to zero after the read, so the curve must come out finite
             // even with no spacing between frames.
             for (auto& f : st.traceAnalysis.frames) f.time = 0.0f;
             st.traceAnalysis.events = {Detection(2.0f, 0.9f)};
         },
         [&] {
             ASSERT_EQ(pr.events.size(), 1u);
             for (float v : pr.events[0].traceGain) ASSERT_TRUE(std::isfinite(v));
         }},
        {"unaccepted, weak and shot suggestions stay out",
         [&] {
             MakeRead(100);
             // Only the accepted detection at 4 s that passes the threshold and is not a shot
             // imports.
             st.traceAnalysis.events = {Detection(1.0f, 0.9f, 0, 0, false), Detection(2.0f, 0.2f),
                                        Detection(3.0f, 1.0f, 0, 2, true), Detection(4.0f, 0.9f)};
         },
         [&] {
             ASSERT_EQ(pr.events.size(), 1u);
             EXPECT_FLOAT_EQ(pr.events[0].time, 4.0f);
         }},
        {"a non-Spot recipe imports Blooms with the suggestion's intensity curve",
         [&] {
             MakeRead(100);
             RecipeList = {Recipe("Swell", EventKind::Bloom, 0.7f)};
             // Choosing a Bloom recipe makes the import non-Spot. The events then take the
             // suggestion's intensity curve instead of the picture's gain.
             ChooseTraceRecipe(st, 0);
             TraceDetection d = Detection(2.0f, 0.9f);
             d.hasIntensityCurve = true;
             d.intensityCurve.fill(0.25f);
             st.traceAnalysis.events = {d};
         },
         [&] {
             ASSERT_EQ(pr.events.size(), 1u);
             EXPECT_EQ(pr.events[0].shape, KindValue(EventKind::Bloom));
             EXPECT_FALSE(pr.events[0].hasTraceGain) << "only Spot imports take the picture's gain";
             EXPECT_STREQ(pr.events[0].presetName, "Swell");
             EXPECT_FLOAT_EQ(pr.events[0].time, 2.0f) << "the recipe keeps the suggestion's time";
         }},
        {"the recipe named by the suggestion, else the chosen one, else none",
         [&] {
             MakeRead(100);
             // The recipe named by the suggestion wins when a recipe has exactly that name. A
             // missing or differently-cased name falls back to the chosen recipe, index 0.
             RecipeList = {Recipe("Chosen", EventKind::Spot), Recipe("Named", EventKind::Spot)};
             traceRecipeIndex = 0;
             TraceDetection named = Detection(1.0f, 0.9f);
             CopyText(named.presetName, "Named");
             TraceDetection gone = Detection(2.0f, 0.9f);
             CopyText(gone.presetName, "Deleted since");
             TraceDetection plain = Detection(3.0f, 0.9f);
             CopyText(plain.presetName, "named");  // the match is exact
             st.traceAnalysis.events = {named, gone, plain};
         },
         [&] {
             ASSERT_EQ(pr.events.size(), 3u);
             EXPECT_STREQ(pr.events[0].presetName, "Named");
             EXPECT_STREQ(pr.events[1].presetName, "Chosen");
             EXPECT_STREQ(pr.events[2].presetName, "Chosen");
         }},
        {"a chosen recipe that no longer exists applies none",
         [&] {
             MakeRead(100);
             // Index 4 names no recipe in the list, so the import applies none and the preset name
             // stays empty.
             traceRecipeIndex = 4;
             st.traceAnalysis.events = {Detection(1.0f, 0.9f)};
         },
         [&] {
             ASSERT_EQ(pr.events.size(), 1u);
             EXPECT_STREQ(pr.events[0].presetName, "");
         }},
        {"markers: their values, the file's folder and the recipe choice's keywords",
         [&] {
             st.markerSourcePath = "/x/Reel 2 take 3.txt";
             CopyText(st.traceRecipeKeywords, "rain");
             MarkerEvent a = Marker(4.0f);
             a.kind = KindValue(EventKind::Bloom);
             a.duration = 2.0f;
             a.gain = 0.5f;
             a.spread = 0.4f;
             a.syncFraction = 0.25f;
             a.weightCenter = 0.9f;
             CopyText(a.keywords, "door");
             // The disabled third marker stays out. The plain marker at 6 s has no keywords, so it
             // takes the recipe keywords "rain". Marker a keeps its own "door".
             st.markerEvents = {a, Marker(6.0f), Marker(8.0f, false)};
         },
         [&] {
             ASSERT_EQ(pr.events.size(), 2u);
             const Event& e = pr.events[0];
             EXPECT_STREQ(e.folder, "Markers: Reel 2 take 3");
             EXPECT_EQ(e.shape, KindValue(EventKind::Bloom));
             EXPECT_FLOAT_EQ(e.duration, 2.0f);
             EXPECT_FLOAT_EQ(e.gain, 0.5f);
             EXPECT_FLOAT_EQ(e.spread, 0.4f);
             // The sync offset is the sync fraction times the duration: 0.25 × 2 = 0.5 s.
             EXPECT_FLOAT_EQ(e.syncOffset, 0.5f);
             EXPECT_FLOAT_EQ(e.weightCenter, 0.9f);
             EXPECT_STREQ(e.keywords, "door");
             EXPECT_STREQ(pr.events[1].keywords, "rain");
             EXPECT_FLOAT_EQ(pr.events[1].gain, 1.0f);
             EXPECT_EQ(st.traceRecipeKeywords[0], '\0') << "cleared after the import";
         }},
        {"the picture hidden: markers only",
         [&] {
             MakeRead(100);
             st.traceAnalysis.events = {Detection(1.0f, 0.9f)};
             st.markerEvents = {Marker(2.0f)};
             // With the filter on markers only, the detection at 1 s is not imported even though
             // it would count.
             st.traceSourceFilter = 1;
         },
         [&] {
             ASSERT_EQ(pr.events.size(), 1u);
             EXPECT_FLOAT_EQ(pr.events[0].time, 2.0f);
         }},
        {"scenes from markers, and the duration grown to the last event",
         [&] {
             pr.totalDuration = 30.0f;
             MarkerScene late{.time = 20.0f};
             CopyText(late.name, "Street");
             MarkerScene early{.time = 5.0f};
             CopyText(early.name, "Kitchen");
             CopyText(early.text, "morning light quiet");
             // The scenes are given late first. The import orders them by time, and each runs to
             // the next scene's start.
             st.markerScenes = {late, early};
             MarkerEvent m = Marker(40.0f);
             m.duration = 3.0f;
             st.markerEvents = {m};
             // Saved values make the project look lengthened by a review. After the import the
             // saved length must be −1, so a later restore cannot shrink the project.
             st.savedProjectDuration = st.savedViewStart = st.savedViewSpan = 10.0f;
         },
         [&] {
             ASSERT_EQ(pr.scenes.size(), 2u);
             EXPECT_STREQ(pr.scenes[0].name, "Kitchen");
             EXPECT_STREQ(pr.scenes[0].keywords, "morning light quiet");
             EXPECT_FLOAT_EQ(pr.scenes[0].inTime, 5.0f);
             EXPECT_FLOAT_EQ(pr.scenes[0].outTime, 20.0f);
             // The 3 s marker at 40 s ends at 43, so the project grows to 44, and the last scene
             // runs to that end.
             EXPECT_FLOAT_EQ(pr.scenes[1].outTime, 44.0f) << "the last runs to the project's end";
             EXPECT_TRUE(st.markerScenes.empty());
             EXPECT_FLOAT_EQ(pr.totalDuration, 44.0f);
             EXPECT_FLOAT_EQ(st.savedProjectDuration, -1.0f) << "the lengthening is now permanent";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TraceReviewState::Reset();
        c.arrange();
        ImportTraceSuggestions(s, p);
        c.check();
        EXPECT_TRUE(s.unsavedChanges) << "an import marks the project changed";
        // The whole import, events and scenes alike, must be one undo step, so a single Undo
        // removes everything it added.
        ASSERT_EQ(UndoStack.size(), 1u) << "and takes one undo step";
        Undo();
        EXPECT_TRUE(p.events.empty()) << "which takes the whole import back";
        EXPECT_TRUE(p.scenes.empty());
    }
}

// The button's label counts what it imports, work area included; the
// import key imports what the button would of the selection; an import
// that would make nothing leaves no undo step.
TEST_F(TraceImportTest, ButtonCountAndKeyImportAgreeWithTheButton) {
    MakeRead(600);
    // The work area runs from 10 to 30 s. Of the detections, 5 and 40 lie outside it, 15 is weak
    // and 25 is unaccepted, which leaves 12 and 20. Of the markers, only the one at 14 s lies in
    // the area. The button therefore counts 3.
    s.traceAnalysis.events = {Detection(5.0f, 0.9f), Detection(12.0f, 0.9f), Detection(15.0f, 0.1f),
                              Detection(20.0f, 0.9f), Detection(25.0f, 0.9f, 0, 0, false), Detection(40.0f, 0.9f)};
    s.markerEvents = {Marker(14.0f), Marker(50.0f)};
    s.workAreaIn = 10.0f;
    s.workAreaOut = 30.0f;
    const auto times = [&] {
        std::vector<float> t;
        for (const Event& e : p.events) t.push_back(e.time);
        std::sort(t.begin(), t.end());
        return t;
    };
    struct Case {
        const char* name;
        std::vector<std::int32_t> detections, markers;
        std::vector<float> imported;
    };
    const std::vector<Case> cases = {
        {"everything selected: the button's events", {0, 1, 2, 3, 4, 5}, {0, 1}, {12.0f, 14.0f, 20.0f}},
        {"part of them", {0, 1}, {}, {12.0f}},
        {"only what the button leaves out", {0, 2, 4}, {1}, {}},
    };
    EXPECT_EQ(CountTraceImport(s), 3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        p.events.clear();
        // The undo history is cleared for each case so that the stack size shows whether this
        // import alone took a step.
        ClearUndoHistory();
        s.selectedDetections = c.detections;
        s.selectedMarkers = c.markers;
        // The key imports the selection, but only what the button would import. A selection of
        // only excluded entries imports nothing and leaves no undo step.
        EXPECT_EQ(ImportTraceSelection(s, p), static_cast<std::int32_t>(c.imported.size()));
        EXPECT_EQ(times(), c.imported);
        EXPECT_EQ(UndoStack.size(), c.imported.empty() ? 0u : 1u);
    }
    p.events.clear();
    EXPECT_EQ(ImportTraceSuggestions(s, p), 3);
    EXPECT_EQ(times(), (std::vector<float>{12.0f, 14.0f, 20.0f})) << "the button's own import";
}

// After the project was saved and opened again the review no longer knew
// which detections were on the timeline, and a second import doubled them.
// A detection whose event is there (within half a frame) is left out; one
// whose event was deleted, or moved further, comes back.
TEST_F(TraceImportTest, ImportingAgainAddsOnlyDetectionsNotOnTheTimeline) {
    MakeRead(600);
    // At 25 frames per second half a frame is 0.02 s, which decides whether an event still matches
    // its detection.
    p.fps = 25.0f;
    s.traceAnalysis.events = {Detection(5.0f, 0.9f), Detection(12.0f, 0.9f), Detection(20.0f, 0.9f)};
    EXPECT_EQ(ImportTraceSuggestions(s, p), 3);
    ASSERT_EQ(p.events.size(), 3u);
    // As after reopening: the events stay, the review marks nothing.
    s.selectedDetections.clear();
    EXPECT_EQ(CountTraceImport(s), 0) << "the button offers nothing new";
    EXPECT_EQ(ImportTraceSuggestions(s, p), 0);
    EXPECT_EQ(p.events.size(), 3u);

    const auto timeOf = [&](float t) {
        return std::find_if(p.events.begin(), p.events.end(), [t](const Event& e) { return e.time == t; });
    };
    p.events.erase(timeOf(12.0f));
    // Moving to 20.01 is 0.01 s off, under half a frame, so this detection stays taken.
    timeOf(20.0f)->time = 20.01f;  // a quarter of a frame: still the same event
    // Moving to 5.1 is 0.1 s off, more than half a frame, so the detection at 5 s is imported
    // again. Together with the deleted one at 12 s, that gives two.
    timeOf(5.0f)->time = 5.1f;     // moved by the designer: the detection is free again
    EXPECT_EQ(CountTraceImport(s), 2);
    EXPECT_EQ(ImportTraceSuggestions(s, p), 2);
    std::vector<float> times;
    for (const Event& e : p.events) times.push_back(e.time);
    std::sort(times.begin(), times.end());
    EXPECT_EQ(times, (std::vector<float>{5.0f, 5.1f, 12.0f, 20.01f}));
}

TEST_F(TraceImportTest, MenuImportIgnoresThresholdAndRange) {
    MakeRead(100);
    s.workAreaIn = 10.0f;
    s.workAreaOut = 20.0f;
    // The detection at 1 s is weak (0.05) and lies outside the work area 10 to 20. The menu still
    // imports it, because menu targets skip the threshold, the range and the filter.
    s.traceAnalysis.events = {Detection(1.0f, 0.05f), Detection(2.0f, 0.9f, 0, 0, false), Detection(3.0f, 0.9f)};
    s.markerEvents = {Marker(4.0f), Marker(5.0f, false), Marker(6.0f)};
    s.traceSourceFilter = 1;  // the menu's targets were chosen on the timeline
    // Index 7 names no detection and is passed over. Detection 1 is unaccepted and marker 1 is
    // disabled, so neither imports, which leaves two events.
    s.traceMenuDetections = {0, 1, 7};
    s.traceMenuMarkers = {0, 1};
    EXPECT_EQ(ImportTraceMenuTargets(s, p), 2);
    ASSERT_EQ(p.events.size(), 2u);
    EXPECT_FLOAT_EQ(p.events[0].time, 1.0f) << "below the threshold and outside the work area";
    EXPECT_STREQ(p.events[0].folder, "Picture: Import 1");
    EXPECT_FLOAT_EQ(p.events[1].time, 4.0f);
    // No marker source path is set, so the folder is plain "Markers", as MarkerFolderName gives
    // for an empty path.
    EXPECT_STREQ(p.events[1].folder, "Markers");
}

TEST_F(TraceImportTest, ChoosingARecipe) {
    MakeRead(100);
    s.traceAnalysis.events = {Detection(1.0f, 0.9f), Detection(2.0f, 0.9f, 0, 0, false), Detection(3.0f, 0.1f)};
    s.markerEvents = {Marker(1.0f), Marker(2.0f, false)};
    EventPreset r = Recipe("Rain", EventKind::Fill, 0.8f);
    CopyText(r.keywords, "rain drops");
    CopyText(r.libFilter, "Weather");
    r.groupOverride = 2;
    RecipeList = {r};
    // Choosing a recipe copies its keywords, library filter and group override into the state. It
    // also records whether the recipe is not a Spot.
    ChooseTraceRecipe(s, 0);
    EXPECT_EQ(traceRecipeIndex, 0);
    EXPECT_STREQ(s.traceRecipeKeywords, "rain drops");
    EXPECT_STREQ(s.traceRecipeLibFilter, "Weather");
    EXPECT_TRUE(s.traceRecipeNotSpot);
    EXPECT_EQ(s.traceRecipeGroupOverride, 2);
    // The recipe's weight center reaches only the accepted counting detections and the enabled
    // markers. The others keep the values they had before the choice (0.6 for detections, 0.3 for
    // the disabled marker).
    EXPECT_FLOAT_EQ(s.traceAnalysis.events[0].suggestedWeightCenter, 0.8f);
    EXPECT_FLOAT_EQ(s.traceAnalysis.events[1].suggestedWeightCenter, 0.6f) << "not accepted";
    EXPECT_FLOAT_EQ(s.traceAnalysis.events[2].suggestedWeightCenter, 0.6f) << "not counting";
    EXPECT_FLOAT_EQ(s.markerEvents[0].weightCenter, 0.8f);
    EXPECT_FLOAT_EQ(s.markerEvents[1].weightCenter, 0.3f) << "disabled";

    // An index of −1 chooses no recipe and clears every copied setting. The weight centers already
    // written are not checked here.
    ChooseTraceRecipe(s, -1);
    EXPECT_EQ(traceRecipeIndex, -1);
    EXPECT_STREQ(s.traceRecipeKeywords, "");
    EXPECT_STREQ(s.traceRecipeLibFilter, "");
    EXPECT_FALSE(s.traceRecipeNotSpot);
    EXPECT_EQ(s.traceRecipeGroupOverride, -1);
}

}  // namespace
}  // namespace korvel
