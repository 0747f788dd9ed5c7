/*
 * Exercises the update checker from its pure parts up to its background thread: version
 * comparison, reading a manifest against a fixed build version, applying a result to AppState, the
 * https-only URL filter, and a check thread that reaches a local HTTP server through the HttpGet
 * hook. The thread tests share GlobalAppState, so the fixture resets updateInfo and the save flag
 * before each test and stops the thread and clears the hook after it. FinishCheck calls
 * TakeUpdateCheckResult in a loop, as the frame would, until updateCheckRunning drops. Manifest
 * bodies are built as JSON strings with Release, and expected diagnostics are matched as prefixes.
 */
#include "app/update_check.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "platform/http_client.h"
#include "support/local_http_server.h"

namespace korvel {
namespace {

using Kind = UpdateManifestResult::Kind;
using test::LocalHttpServer;

// The rows show that missing trailing parts count as zero ("2026.8" equals "2026.8.0", "" equals
// "0.0") and that parts compare as numbers, so 10 beats 9.
TEST(CompareVersions, Table) {
    struct Case {
        const char* a;
        const char* b;
        int expected;
    } cases[] = {
        {"1.10", "1.9", 1},
        {"2026.8", "2026.8.0", 0},
        {"2026.8.1", "2026.8", 1},
        {"2026.8", "2026.8.1", -1},
        {"", "", 0},
        {"", "0.0", 0},
        {"2026.10", "2026.9", 1},
        // Long digit runs saturate instead of overflowing; beyond the limit
        // they compare equal, and still above any shorter number.
        {"99999999999999999999999", "99999999999999999999998", 0},
        {"99999999999999999999999", "9223372036854775806", 1},
        {"1.99999999999999999999999.1", "1.99999999999999999999999.2", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(CompareVersions(c.a, c.b), c.expected);
        // With the operands swapped the result must be negated, so each row also pins
        // antisymmetry, and a row expecting 0 must give 0 both ways.
        EXPECT_EQ(CompareVersions(c.b, c.a), -c.expected);
    }
}

// Builds one release object: the version string, a files object whose body is platformEntry
// verbatim, and extra appended raw after it, so callers supply its leading comma.
// Release("2027.1", "\"linux\":{}") gives {"version":"2027.1","files":{"linux":{}}}.
std::string Release(const std::string& version, const std::string& platformEntry, const std::string& extra = "") {
    return "{\"version\":\"" + version + "\",\"files\":{" + platformEntry + "}" + extra + "}";
}

// Every row expects the linux entry to be chosen. A fractional schemaVersion of 1.9 is accepted
// while 2 is refused, and 1e300 is reported as 2147483647, so the number is brought into int range
// before it is compared with the supported 1.
TEST(UpdateManifest, Rules) {
    const std::string linuxFile = "\"linux\":{\"url\":\"https://x/dl\"}";
    struct Case {
        const char* name;
        std::string body;
        Kind kind;
        const char* version;
        const char* url;
        const char* diagnostic;  // prefix
    } cases[] = {
        {"not json", "{", Kind::Ignored, "", "", ""},
        {"not an object", "[1]", Kind::Ignored, "", "", ""},
        {"schema missing", "{\"releases\":[" + Release("2027.1", linuxFile) + "]}", Kind::Ignored, "", "",
         "[Update] manifest missing schemaVersion"},
        {"schema not a number", "{\"schemaVersion\":\"1\"}", Kind::Ignored, "", "",
         "[Update] manifest missing schemaVersion"},
        {"schema 2 skipped", "{\"schemaVersion\":2,\"releases\":[" + Release("2027.1", linuxFile) + "]}",
         Kind::Ignored, "", "", "[Update] manifest schemaVersion 2 > supported 1"},
        {"huge schema skipped", "{\"schemaVersion\":1e300}", Kind::Ignored, "", "",
         "[Update] manifest schemaVersion 2147483647 > supported 1"},
        {"schema 1.9 accepted", " \r\n\t{\"schemaVersion\":1.9,\"releases\":[" + Release("2027.1", linuxFile) + "]}",
         Kind::Newer, "2027.1", "https://x/dl", ""},
        {"releases missing", "{\"schemaVersion\":1}", Kind::Ignored, "", "", ""},
        {"releases empty", "{\"schemaVersion\":1,\"releases\":[]}", Kind::Ignored, "", "", ""},
        {"releases not an array", "{\"schemaVersion\":1,\"releases\":{}}", Kind::Ignored, "", "", ""},
        {"newest of two", "{\"schemaVersion\":1,\"releases\":[" + Release("2026.9", linuxFile) + "," +
                              Release("2026.10", linuxFile) + "]}",
         Kind::Newer, "2026.10", "https://x/dl", ""},
        {"newest lacks the platform",
         "{\"schemaVersion\":1,\"releases\":[" + Release("2027.5", "\"windows\":{\"url\":\"https://w\"}") + "," +
             Release("2027.1", linuxFile) + "]}",
         Kind::Newer, "2027.1", "https://x/dl", ""},
        {"no release for the platform",
         "{\"schemaVersion\":1,\"releases\":[" + Release("2027.5", "\"windows\":{}") + ",7,{\"version\":1}]}",
         Kind::NotNewer, "", "", "[Update] no release found for platform \"linux\"."},
        {"tie keeps the earlier",
         "{\"schemaVersion\":1,\"releases\":[" + Release("2027.1", "\"linux\":{\"url\":\"https://first\"}") + "," +
             Release("2027.1.0", "\"linux\":{\"url\":\"https://second\"}") + "]}",
         Kind::Newer, "2027.1", "https://first", ""},
        {"equal to the build", "{\"schemaVersion\":1,\"releases\":[" + Release("2026.8.1", linuxFile) + "]}",
         Kind::NotNewer, "", "", ""},
        {"no url takes changelogUrl",
         "{\"schemaVersion\":1,\"changelogUrl\":\"https://log\",\"releases\":[" + Release("2027.1", "\"linux\":{}") +
             "]}",
         Kind::Newer, "2027.1", "https://log", ""},
        {"empty url and no changelog", "{\"schemaVersion\":1,\"releases\":[" +
                                           Release("2027.1", "\"linux\":{\"url\":\"\"}") + "]}",
         Kind::Newer, "2027.1", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The build version 2026.8.1 is why "equal to the build" gives NotNewer while every 2027
        // release is Newer.
        const UpdateManifestResult r = ReadUpdateManifest(c.body, "2026.8.1");
        EXPECT_EQ(r.kind, c.kind);
        EXPECT_EQ(r.version, c.version);
        EXPECT_EQ(r.url, c.url);
        // rfind at position 0 can only match at the start, so this is a starts-with test; an empty
        // expected prefix returns 0, and those rows leave the diagnostic unchecked.
        EXPECT_EQ(r.diagnostic.rfind(c.diagnostic, 0), 0u) << r.diagnostic;
    }
}

TEST(UpdateManifest, DateAndNotesKeepOnlyStrings) {
    const std::string body = "{\"schemaVersion\":1,\"releases\":[" +
                             Release("2027.1", "\"linux\":{}",
                                     ",\"date\":\"2027-01-02\",\"notes\":[\"One\",3,null,\"Two \\u00e9\"]") +
                             "]}";
    const UpdateManifestResult r = ReadUpdateManifest(body, "2026.8.1");
    ASSERT_EQ(r.kind, Kind::Newer);
    EXPECT_EQ(r.date, "2027-01-02");
    ASSERT_EQ(r.notes.size(), 2u);
    EXPECT_EQ(r.notes[1], "Two \xC3\xA9");
    const UpdateManifestResult noNotes =
        ReadUpdateManifest("{\"schemaVersion\":1,\"releases\":[" +
                               Release("2027.1", "\"linux\":{}", ",\"date\":5,\"notes\":\"text\"") + "]}",
                           "2026.8.1");
    EXPECT_EQ(noNotes.date, "");
    EXPECT_TRUE(noNotes.notes.empty());
}

// A default-constructed result is refused (false) and leaves the earlier find in place, while
// NotNewer is taken (true) and wipes version and notes along with updateAvailable.
TEST(UpdateManifest, NotNewerClearsAnEarlierFind) {
    AppState state;
    UpdateManifestResult found;
    found.kind = Kind::Newer;
    found.version = "2027.1";
    found.url = "https://x";
    found.notes = {"a"};
    EXPECT_TRUE(ApplyUpdateManifestResult(state, std::move(found)));
    EXPECT_TRUE(state.updateInfo.updateAvailable);
    UpdateManifestResult ignored;
    EXPECT_FALSE(ApplyUpdateManifestResult(state, std::move(ignored)));
    EXPECT_EQ(state.updateInfo.version, "2027.1");
    UpdateManifestResult notNewer;
    notNewer.kind = Kind::NotNewer;
    EXPECT_TRUE(ApplyUpdateManifestResult(state, std::move(notNewer)));
    EXPECT_FALSE(state.updateInfo.updateAvailable);
    EXPECT_TRUE(state.updateInfo.version.empty());
    EXPECT_TRUE(state.updateInfo.notes.empty());
}

// A URL opens only with an https scheme, in any letter case, and something after it; a bare
// scheme, an inner space or newline, or leading whitespace is rejected.
TEST(UpdateUrl, OnlyHttpsOpens) {
    EXPECT_TRUE(IsOpenableUpdateUrl("https://releases.example/x"));
    EXPECT_TRUE(IsOpenableUpdateUrl("HTTPS://releases.example/x"));
    for (const char* url : {"", "https://", "http://x", "file:///etc/passwd", "javascript:alert(1)",
                            "https://x/a b", "https://x/\n", " https://x"})
        EXPECT_FALSE(IsOpenableUpdateUrl(url)) << url;
}

// The check thread against a local server, reached through the HttpGet hook.
class UpdateCheckThreadTest : public ::testing::Test {
protected:
    // GlobalAppState outlives each test, so every test starts from a blank UpdateInfo whose
    // lastUpdateCheck is 5. Tests compare against that value to see whether a check recorded its
    // time.
    void SetUp() override {
        AppState& state = GlobalAppState;
        state.updateInfo = UpdateInfo{};
        state.updateInfo.lastUpdateCheck = 5;
        state.PrefsSaveRequested.store(false);
    }
    // Any check thread is stopped before the hook is cleared, so no thread is left over for the
    // next test's StartUpdateCheck.
    void TearDown() override {
        StopUpdateCheck();
        GlobalAppState.platformHooks.HttpGetHook = nullptr;
    }
    // Sends every HttpGet to the local server whatever URL is asked for. The server is captured by
    // reference, so it must outlive the check. The receive timeout can be raised, so the stall
    // test can make it longer than the time it allows StopUpdateCheck.
    void Route(LocalHttpServer& server, std::int32_t receiveTimeoutMs = 2000) {
        GlobalAppState.platformHooks.HttpGetHook = [&server, receiveTimeoutMs](HttpResponse& r, const std::string&) {
            r = HttpRequest(server.Url(), nullptr, 2000, receiveTimeoutMs);
        };
    }
    // Frames until the finding is taken.
    static bool FinishCheck() {
        // Runs at most 1000 rounds of 5 ms, about five seconds, and stops as soon as
        // updateCheckRunning reads false. A check that never ends makes the helper return false.
        for (int i = 0; i < 1000 && GlobalAppState.updateCheckRunning.load(); ++i) {
            TakeUpdateCheckResult();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return !GlobalAppState.updateCheckRunning.load();
    }
};

TEST_F(UpdateCheckThreadTest, ANewerReleaseIsHandedToTheFrame) {
    LocalHttpServer server([](LocalHttpServer&, int fd, const std::string&) {
        LocalHttpServer::Respond(fd, 200,
                                 "{\"schemaVersion\":1,\"releases\":[{\"version\":\"2099.1\",\"date\":\"d\","
                                 "\"notes\":[\"n\"],\"files\":{\"linux\":{\"url\":\"https://dl\"}}}]}");
    });
    Route(server);
    StartUpdateCheck();
    // The flag is asserted right after StartUpdateCheck, so Start must set it before returning.
    ASSERT_TRUE(GlobalAppState.updateCheckRunning.load());
    StartUpdateCheck();  // one at a time: the running one is not joined, none overlaps
    ASSERT_TRUE(FinishCheck());
    const UpdateInfo& info = GlobalAppState.updateInfo;
    // The recorded time moved past 5, the release reached updateInfo and a prefs save was
    // requested; the second Start added no request.
    EXPECT_GT(info.lastUpdateCheck, 5);
    EXPECT_TRUE(info.updateAvailable);
    EXPECT_EQ(info.version, "2099.1");
    EXPECT_EQ(info.url, "https://dl");
    EXPECT_TRUE(GlobalAppState.PrefsSaveRequested.load());
    EXPECT_EQ(server.Requests().size(), 1u);
    // The next check joins the finished thread and runs again.
    StartUpdateCheck();
    ASSERT_TRUE(FinishCheck());
    EXPECT_EQ(server.Requests().size(), 2u);
}

// A 404 still records the time of the check, but its body, with its empty release list, leaves the
// earlier find of 2030.1 in place and asks for no prefs save.
TEST_F(UpdateCheckThreadTest, NotFoundChangesOnlyTheTimeOfTheCheck) {
    LocalHttpServer server([](LocalHttpServer&, int fd, const std::string&) {
        LocalHttpServer::Respond(fd, 404, "{\"schemaVersion\":1,\"releases\":[]}");
    });
    GlobalAppState.updateInfo.updateAvailable = true;
    GlobalAppState.updateInfo.version = "2030.1";
    Route(server);
    StartUpdateCheck();
    ASSERT_TRUE(FinishCheck());
    const UpdateInfo& info = GlobalAppState.updateInfo;
    EXPECT_GT(info.lastUpdateCheck, 5);
    EXPECT_TRUE(info.updateAvailable);
    EXPECT_EQ(info.version, "2030.1");
    EXPECT_FALSE(GlobalAppState.PrefsSaveRequested.load());
}

TEST_F(UpdateCheckThreadTest, StopAbortsAndJoinsAStalledCheck) {
    LocalHttpServer server([](LocalHttpServer& s, int fd, const std::string&) { s.Stall(fd); });
    // The server never answers and the receive timeout is 10 s, so a Stop that merely waited for
    // the request would take about that long.
    Route(server, 10000);
    StartUpdateCheck();
    while (server.Requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const auto before = std::chrono::steady_clock::now();
    StopUpdateCheck();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));  // not the 10 s stall
    EXPECT_FALSE(GlobalAppState.updateCheckRunning.load());
    TakeUpdateCheckResult();  // the aborted finding was dropped
    // lastUpdateCheck still reading 5 shows that nothing from the aborted check reached state.
    EXPECT_EQ(GlobalAppState.updateInfo.lastUpdateCheck, 5);
}

// With no hook there is nothing to fetch with, so Start never raises the running flag.
TEST_F(UpdateCheckThreadTest, WithoutTheHookNothingStarts) {
    GlobalAppState.platformHooks.HttpGetHook = nullptr;
    StartUpdateCheck();
    EXPECT_FALSE(GlobalAppState.updateCheckRunning.load());
}

// An automatic check starts only when enabled and at least 86400 seconds, one day, after
// lastUpdateCheck. Exactly 86400 fires and 86399 does not. When disabled, it never fires, however
// long ago the last check was. The hook only counts calls.
TEST_F(UpdateCheckThreadTest, AutomaticCheckOnceADay) {
    std::atomic<int> calls{0};
    GlobalAppState.platformHooks.HttpGetHook = [&calls](HttpResponse&, const std::string&) { ++calls; };
    struct Case {
        bool enabled;
        std::int64_t sinceLast;
        int expectedCalls;
    } cases[] = {{true, 86400, 1}, {true, 86399, 0}, {false, 999999, 0}};
    for (const Case& c : cases) {
        calls = 0;
        GlobalAppState.updateCheckEnabled = c.enabled;
        GlobalAppState.updateInfo.lastUpdateCheck = 1000;
        // The argument is the current time in the same seconds as lastUpdateCheck, so 1000 + 86400
        // is exactly one day later.
        MaybeStartAutomaticUpdateCheck(1000 + c.sinceLast);
        EXPECT_TRUE(FinishCheck()) << c.sinceLast;
        // Joined before the count is read or reset: a check that did not hand
        // over its finding in time may still be in the hook.
        StopUpdateCheck();
        EXPECT_EQ(calls.load(), c.expectedCalls) << c.sinceLast;
    }
    // The last row left checks disabled, so the flag is restored for later tests.
    GlobalAppState.updateCheckEnabled = true;
}

}  // namespace
}  // namespace korvel
