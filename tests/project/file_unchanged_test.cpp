// The one rule for "unchanged": a file rewritten in place with its size and
// modification time kept (cp -p, rsync --inplace -t) is seen as changed on a
// file system with fine times, on one with coarse times (exFAT) and right
// after a change; a file touched with its bytes kept is not.
#include "project/file_unchanged.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/exfat_drive.h"
#include "support/temp_dir.h"

namespace korvel {
namespace {

constexpr std::uint64_t kAny = ~0ull;

bool SameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

const std::string kQuiet(4096, 'a');
const std::string kLoud(4096, 'b');

TEST(FileUnchanged, ARewriteKeepingSizeAndTimeIsAChange) {
    test::TempDir dir;
    std::optional<test::ExfatDrive> exfat;
    exfat.emplace();

    enum class Timing { Settled, InTheLooksTick };
    struct Case {
        const char* name;
        std::string folder;
        Timing timing;
    };
    const Case cases[] = {
        // The status change moves, though the modification time is put back.
        {"fine times, status change moved", dir.path().string(), Timing::Settled},
        // A kernel that stamps files from a coarse clock (and does not stamp
        // finer once the times were read) gives a change within the tick of
        // the look every time the look saw, the status change too.
        {"a change in the clock tick of the look", dir.path().string(), Timing::InTheLooksTick},
        // exFAT keeps times in 10 ms steps (whole seconds as exfat-fuse
        // serves them) and no status change of its own: a file long settled
        // and rewritten keeps them all.
        {"coarse times (exFAT)", exfat->mounted() ? exfat->path().string() : std::string(), Timing::Settled},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.folder.empty()) {
            ADD_FAILURE() << "no exFAT drive: " << exfat->why();
            continue;
        }
        const std::string path = c.folder + "/sound.wav";
        ASSERT_TRUE(test::WriteBytes(path, kQuiet));
        // An hour old, and looked at well after its last change. Left at the
        // write's own time instead, the file would keep its time through the
        // rewrite below only while the clock stayed in the same second.
        const timespec hourAgo{std::time(nullptr) - 3600, 0};
        ASSERT_TRUE(test::RewriteKeepingTime(path, kQuiet, hourAgo));
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        FileSeen seen;
        ASSERT_TRUE(SeeFile(path, kAny, seen));
        ASSERT_TRUE(SameTime(seen.modified, hourAgo)) << "the drive kept the time it was given";
        ASSERT_TRUE(test::RewriteKeepingTime(path, kLoud, seen.modified));
        struct stat facts {};
        ASSERT_EQ(stat(path.c_str(), &facts), 0);
        ASSERT_EQ(facts.st_size, seen.size);
        ASSERT_TRUE(SameTime(facts.st_mtim, seen.modified));
        if (c.timing == Timing::InTheLooksTick) {
            // What that kernel shows: the times after the rewrite, looked at
            // 5 ms after the status change, with the bytes from before it.
            seen.changed = facts.st_ctim;
            seen.taken = facts.st_ctim;
            seen.taken.tv_nsec += 5'000'000;
            if (seen.taken.tv_nsec >= 1'000'000'000) {
                seen.taken.tv_nsec -= 1'000'000'000;
                seen.taken.tv_sec += 1;
            }
        }

        FileSeen now;
        EXPECT_EQ(LookAgain(path, seen, kAny, &now), FileNow::Changed);
        EXPECT_NE(now.hash, seen.hash);
    }
}

TEST(FileUnchanged, ATouchedFileWithItsBytesKeptIsUnchangedAndTrustedAfter) {
    test::TempDir dir;
    const std::string path = dir.file("sound.wav");
    ASSERT_TRUE(test::WriteBytes(path, kQuiet));
    FileSeen seen;
    ASSERT_TRUE(SeeFile(path, kAny, seen));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    ASSERT_TRUE(test::RewriteKeepingTime(path, kQuiet, timespec{std::time(nullptr), 0}));
    const FileSeen before = seen;
    EXPECT_EQ(LookAgain(path, seen, kAny), FileNow::Unchanged);
    // The look that read the bytes is kept: the next one trusts the times.
    EXPECT_FALSE(SameTime(seen.modified, before.modified));
    EXPECT_EQ(seen.hash, before.hash);

    struct Case {
        const char* name;
        FileSeen seen;
        std::string path;
        FileNow expected;
    };
    FileSeen unhashed = seen;
    unhashed.hashed = false;
    unhashed.changed.tv_nsec = 0;  // as coarse times give
    ASSERT_TRUE(test::WriteBytes(dir.file("folder/x"), ""));
    const Case cases[] = {
        {"gone", seen, dir.file("nothing.wav"), FileNow::Gone},
        {"a folder now", seen, dir.file("folder"), FileNow::Unreadable},
        {"times that cannot tell and no hash to ask", unhashed, path, FileNow::CannotTell},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FileSeen s = c.seen;
        EXPECT_EQ(LookAgain(c.path, s, kAny), c.expected);
    }
}

TEST(FileUnchanged, TheHashReadInPiecesIsTheHashOfTheWhole) {
    // The hash names project versions in backups: reading a file in pieces
    // must give what hashing its text gives, for any length.
    test::TempDir dir;
    for (const std::size_t size : std::vector<std::size_t>{0, 7, 8, 9, (1 << 20) - 1, 1 << 20, (1 << 20) + 13, (3 << 20) + 5}) {
        SCOPED_TRACE(size);
        std::string bytes(size, '\0');
        for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 131 + (i >> 9));
        const std::string path = dir.file(std::to_string(size) + ".bin");
        ASSERT_TRUE(test::WriteBytes(path, bytes));
        FileSeen seen;
        ASSERT_TRUE(SeeFile(path, kAny, seen));
        EXPECT_EQ(seen.hash, FileBytesHash(bytes));
        if (size > 0) {
            EXPECT_FALSE(SeeFile(path, size - 1, seen)) << "beyond the limit";
        }
    }
}

}  // namespace
}  // namespace korvel
