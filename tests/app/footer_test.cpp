// The footer's decisions: which left case wins, its texts and where the
// right-aligned parts go.
#include "app/footer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "library/library.h"

namespace korvel {
namespace {

TEST(Footer, LeftCasePrecedence) {
    enum Status { NoStatus, Notice, Alert, AlertOver, AlertReplaced };
    struct Case {
        const char* name;
        bool exporting, liveJob, frozenJob, scanning;
        Status status;
        FooterLeft expected;
    };
    // "Not saved: a build is running" was posted and the build's progress
    // was drawn over it: a refusal or a failure is read over any
    // progress while its time lasts; a plain notice is not.
    const Case cases[] = {
        {"export over everything", true, true, false, true, Notice, FooterLeft::Export},
        {"live build over a scan", false, true, false, true, Notice, FooterLeft::LiveBuild},
        {"a frozen job is not shown here", false, false, true, true, Notice, FooterLeft::Scan},
        {"scan over the status", false, false, false, true, Notice, FooterLeft::Scan},
        {"status alone", false, false, false, false, Notice, FooterLeft::Status},
        {"nothing", false, false, false, false, NoStatus, FooterLeft::None},
        {"a refusal over a build", false, true, false, false, Alert, FooterLeft::Status},
        {"a refusal over an export", true, false, false, false, Alert, FooterLeft::Status},
        {"a refusal over a scan", false, false, false, true, Alert, FooterLeft::Status},
        {"the build back once the refusal's time is over", false, true, false, false, AlertOver,
         FooterLeft::LiveBuild},
        {"a message written over the refusal is a notice", false, true, false, false, AlertReplaced,
         FooterLeft::LiveBuild},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto state = std::make_unique<AppState>();
        auto library = std::make_unique<Library>();
        state->exportRunning.store(c.exporting);
        state->backgroundJob.active.store(c.liveJob || c.frozenJob);
        state->backgroundJob.revealBuildProgress = c.liveJob;
        library->scanning.store(c.scanning);
        state->statusMessage = "Not saved: a build is running";
        state->statusTime = c.status == NoStatus || c.status == AlertOver ? 0.0f : 2.0f;
        if (c.status != Notice && c.status != NoStatus) state->statusAlert = state->statusMessage;
        if (c.status == AlertReplaced) state->statusMessage = "Opened";
        EXPECT_EQ(FooterLeftCase(*state, *library), c.expected);
    }
}

// No audio output: said whenever no message, progress or refusal is up, and
// the output's own message holds on without fading out and coming back.
TEST(Footer, NoAudioOutputIsSaidUnderWhatIsUp) {
    const std::string kDown = "Could not open audio device";
    struct Case {
        const char* name;
        bool scanning;
        const char* message;  // "" for none
        bool alert;
        bool fading;  // in the message's last half second
        FooterLeft expected;
    };
    const Case cases[] = {
        {"nothing else up", false, "", false, false, FooterLeft::NoOutput},
        {"a notice up", false, "Project opened", false, false, FooterLeft::Status},
        {"a refusal up", false, "Not saved: a build is running", true, false, FooterLeft::Status},
        {"a scan's progress", true, "", false, false, FooterLeft::Scan},
        {"its own message, fading", false, "Could not open audio device", false, true, FooterLeft::NoOutput},
        {"its own message said by Space", false, "Could not open audio device", true, true, FooterLeft::NoOutput},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto state = std::make_unique<AppState>();
        auto library = std::make_unique<Library>();
        library->scanning.store(c.scanning);
        state->audioOutputStatus = kDown;
        state->statusMessage = c.message;
        state->statusTime = *c.message == '\0' ? 0.0f : c.fading ? 0.3f : 2.0f;
        if (c.alert) state->statusAlert = c.message;
        EXPECT_EQ(FooterLeftCase(*state, *library), c.expected);
    }
}

TEST(Footer, TextsAndEscToStop) {
    BackgroundJob job;
    std::snprintf(job.label, sizeof job.label, "Building...");
    EXPECT_EQ(FooterBuildText(job, 40), "Building...  40 clips");
    job.jobEventTotal.store(5);
    job.jobEventsDone.store(2);
    EXPECT_EQ(FooterBuildText(job, 7), "Building...  event 2 / 5  \xc2\xb7  7 clips");
    EXPECT_EQ(FooterSummary(12, 48000, 23.976f), "12 events   48 kHz   24 fps");
    EXPECT_EQ(FooterSummary(1, 44100, 25.0f), "1 events   44 kHz   25 fps");

    job.active.store(true);
    job.revealBuildProgress = true;
    job.cancellable = true;
    EXPECT_TRUE(FooterShowsEscToStop(job));
    // The hint once promised a stop that Escape had already asked for, and
    // went on showing while the build rendered everything again.
    job.cancel.store(true);
    EXPECT_FALSE(FooterShowsEscToStop(job)) << "Escape was pressed: it can do no more";
    job.cancel.store(false);
    job.cancellable = false;
    EXPECT_FALSE(FooterShowsEscToStop(job)) << "a job Escape does not stop";
    job.cancellable = true;
    job.done.store(true);
    EXPECT_FALSE(FooterShowsEscToStop(job)) << "nothing left to stop";
    job.done.store(false);
    job.revealBuildProgress = false;
    EXPECT_FALSE(FooterShowsEscToStop(job)) << "a frozen job has its own Cancel";
}

TEST(Footer, EscToStopKeepsClearOfTheSummary) {
    const FooterRight r = PlaceFooterRight(0.0f, 1280.0f, 180.4f, 70.2f);
    EXPECT_FLOAT_EQ(r.summaryX, 1280.0f - 14.0f - 181.0f) << "14 units from the edge, width rounded up";
    EXPECT_LT(r.escX + 70.2f, r.summaryX);
}

TEST(Footer, SpinnerDotsFadeAlongTheCircle) {
    EXPECT_EQ(FooterSpinnerDotAlpha(0), 60);
    EXPECT_EQ(FooterSpinnerDotAlpha(3), 60 + 83);
    EXPECT_EQ(FooterSpinnerDotAlpha(7), 255);
}

}  // namespace
}  // namespace korvel
