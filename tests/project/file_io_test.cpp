/*
 * Tests the project's file helpers: whole-file writes that replace a target through a temporary,
 * commits of finished temporaries, copies with or without replacing, temporary naming and cleanup,
 * and checks of what a path is before reading or writing it. Each test builds its files in a fresh
 * TempDir and often ends by listing the folder, so a leftover temporary shows up as an extra name.
 * Tests that could block on a pipe or device run the call in a child process with a time limit.
 * Tests that swap the rename and link calls put the real ones back before their loop moves on.
 */
#include "project/file_io.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/full_disk.h"
#include "support/special_files.h"
#include "support/temp_dir.h"

namespace korvel {
namespace {

using test::ReadBytes;
using test::TempDir;
using test::WriteBytes;

// Returns the bare names in one folder, not its subfolders. Errors go to ec and are ignored, so a
// missing folder yields an empty set rather than an exception.
std::set<std::string> Listing(const std::filesystem::path& folder) {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& item : std::filesystem::directory_iterator(folder, ec)) {
        names.insert(item.path().filename().string());
    }
    return names;
}

TEST(AtomicWrite, ReplacesTargetAndLeavesNoTemporary) {
    struct Case {
        const char* name;
        const char* previous;  // nullptr: no file before
        std::string text;
    };
    // Covers a target that does not exist, one longer than the new text (so leftover bytes would
    // show), an empty text, and text with an embedded NUL, CR LF and LF that must come back byte
    // for byte.
    const Case cases[] = {
        {"new file", nullptr, "{\n  \"a\": 1\n}"},
        {"replaces longer file", "0123456789abcdef", "short"},
        {"empty text", "old", ""},
        {"binary bytes and line feeds kept", nullptr, std::string("a\nb\r\n\0c", 7)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh folder per case, so the listing below sees only this case's files.
        TempDir dir;
        std::string target = dir.file("palette.kvlib");
        if (c.previous) {
            ASSERT_TRUE(WriteBytes(target, c.previous));
        }
        ASSERT_TRUE(WriteFileAtomic(target, c.text));
        EXPECT_EQ(ReadBytes(target), c.text);
        // Only the target's name may remain: any temporary left beside it would add a second
        // entry.
        EXPECT_EQ(Listing(dir.path()), std::set<std::string>{"palette.kvlib"});
    }
}

TEST(AtomicWrite, FailuresKeepTheTargetAndLeaveNothing) {
    TempDir dir;

    // No folder: nothing is created, not even the folder.
    std::string inMissing = dir.file("missing/sub/file.kvrecipe");
    // Both levels of the parent path are absent; the write must fail rather than create them.
    EXPECT_FALSE(WriteFileAtomic(inMissing, "x"));
    EXPECT_FALSE(std::filesystem::exists(dir.file("missing")));

    // The move over the target fails (a folder holds its place): the folder
    // and its content stay, the temporary file is gone.
    std::string blocked = dir.file("blocked.kvchain");
    // WriteBytes creates blocked.kvchain as a folder holding inside.txt, so the target's name is
    // taken by a non-empty folder.
    ASSERT_TRUE(WriteBytes(blocked + "/inside.txt", "keep"));
    EXPECT_FALSE(WriteFileAtomic(blocked, "new text"));
    EXPECT_EQ(ReadBytes(blocked + "/inside.txt"), "keep");
    EXPECT_EQ(Listing(dir.path()), std::set<std::string>{"blocked.kvchain"});

    // An empty path is rejected.
    EXPECT_FALSE(WriteFileAtomic("", "x"));
}

TEST(AtomicWrite, CommitMovesAFinishedTemporary) {
    TempDir dir;
    std::string target = dir.file("com.korvel.prefs");
    // Takes a name from the same generator the writers use, so the commit is tested on a realistic
    // temporary.
    std::string temp = UniqueTempPath(target);
    ASSERT_TRUE(WriteBytes(target, "old"));
    ASSERT_TRUE(WriteBytes(temp, "new"));
    EXPECT_TRUE(CommitTempFile(temp, target));
    EXPECT_EQ(ReadBytes(target), "new");
    // A successful commit moves the temporary onto the target, so its own name is gone.
    EXPECT_FALSE(std::filesystem::exists(temp));

    // Committing a temporary that was never written fails and leaves the earlier content in place.
    EXPECT_FALSE(CommitTempFile(dir.file("never-written.tmp"), target));
    EXPECT_EQ(ReadBytes(target), "new");
}

TEST(AtomicWrite, TemporaryNamesAreUniqueAndNotOfTheTargetKind) {
    const std::string target = "/x/Sounds.kvlib";
    std::set<std::string> seen;
    // 100 names in one process must all differ, so a counter or similar must tell them apart
    // within one process id.
    for (int i = 0; i < 100; ++i) {
        std::string temp = UniqueTempPath(target);
        // rfind with position 0 is a prefix test: the name must begin with the target path plus
        // ".tmp".
        EXPECT_EQ(temp.rfind(target + ".tmp", 0), 0u) << temp;
        EXPECT_FALSE(temp.ends_with(".kvlib")) << "the palette loader must not take it for a palette";
        EXPECT_TRUE(seen.insert(temp).second) << temp;
    }
}

TEST(AtomicWrite, ConcurrentWritersOfOneFileNeverMix) {
    // A scan checkpoint and a UI save of the same palette at once.
    TempDir dir;
    const std::string target = dir.file("shared.kvlib");
    // Lengths and letters differ, so any interleaving or truncation of the two writes matches
    // neither text.
    const std::string texts[] = {std::string(100000, 'a'), std::string(70000, 'b')};
    std::vector<std::thread> writers;
    std::atomic<int> failures{0};
    for (const auto& text : texts) {
        // text is captured by value so each thread holds its own string; target and failures are
        // shared by reference.
        writers.emplace_back([&, text] {
            for (int i = 0; i < 50; ++i) {
                if (!WriteFileAtomic(target, text)) ++failures;
            }
        });
    }
    for (auto& writer : writers) writer.join();
    EXPECT_EQ(failures.load(), 0);
    std::string result = ReadBytes(target);
    // The last finished write wins, but the file must be one whole text; the size in the message
    // shows a mixed result.
    EXPECT_TRUE(result == texts[0] || result == texts[1]) << "size " << result.size();
    EXPECT_EQ(Listing(dir.path()), std::set<std::string>{"shared.kvlib"});
}

// A process id that no process holds any more: a child that has exited and
// been reaped.
long DeadProcessId() {
    // The child exits at once and waitpid reaps it, so the returned id no longer names even a
    // zombie.
    const pid_t child = fork();
    if (child == 0) _exit(0);
    int status = 0;
    waitpid(child, &status, 0);
    return static_cast<long>(child);
}

// A writer is judged as the crash lock judges a window: a temporary whose id
// now names another program (the id was given again after a crash) is a
// writer that ended, though a process of that id runs.
TEST(AtomicWrite, RemovesOnlyTheTemporariesOfProcessesThatAreGone) {
    TempDir dir;
    // The child sleeps in pause until it is killed below, so its id names a running process for
    // the whole write.
    const pid_t writer = test::StartChild([]() -> int {
        for (;;) pause();
    });
    ASSERT_GT(writer, 0);
    test::UnrelatedProgram otherProgram;
    ASSERT_TRUE(otherProgram.running());
    const std::string target = dir.file("Doors.kvlib");
    // Temporary names have the form target.tmp-pid-counter; this one belongs to a process that is
    // gone and must be removed.
    const std::string dead = "Doors.kvlib.tmp-" + std::to_string(DeadProcessId()) + "-3";
    const std::string live = "Doors.kvlib.tmp-" + std::to_string(writer) + "-0";
    // A running program whose id appears in a temporary but which is not a writer: treated like a
    // dead writer and removed.
    const std::string reused = "Doors.kvlib.tmp-" + std::to_string(otherProgram.pid()) + "-2";
    const std::string own = "Doors.kvlib.tmp-" + std::to_string(getpid()) + "-999999";
    // A dead writer's temporary for another target is left alone: only the target being written is
    // swept.
    const std::string otherTarget = "Wind.kvlib.tmp-" + std::to_string(DeadProcessId()) + "-1";
    // No pid and counter after ".tmp-", so it does not match the temporary pattern and is kept.
    const std::string notOurs = "Doors.kvlib.tmp-notes.txt";
    for (const auto& name : {dead, live, reused, own, otherTarget, notOurs})
        ASSERT_TRUE(WriteBytes(dir.file(name), "partial"));

    // The result is stored and checked only after the child is killed, so a failed assertion
    // cannot leave the child running.
    const bool written = WriteFileAtomic(target, "whole");
    kill(writer, SIGKILL);
    test::WaitForChild(writer);
    ASSERT_TRUE(written);
    // Removed: dead and reused. Kept: the live writer's, this process's own, the other target's
    // and the non-matching name.
    EXPECT_EQ(Listing(dir.path()), (std::set<std::string>{"Doors.kvlib", live, own, otherTarget, notOurs}));
}

TEST(AtomicWrite, LongNamesLinksAndModes) {
    // The longest name the file system takes still saves: the temporary's
    // suffix must not push its own name past the limit.
    TempDir dir;
    // 244 letters plus ".kvlib" make 250 bytes, leaving too little room under the name limit for
    // ".tmp-", a pid and a counter, so the temporary's name must be shortened.
    const std::string longName = std::string(250 - 6, 'n') + ".kvlib";
    ASSERT_EQ(longName.size(), 250u);
    const std::string longTarget = dir.file(longName);
    ASSERT_TRUE(WriteFileAtomic(longTarget, "first"));
    ASSERT_TRUE(WriteFileAtomic(longTarget, "second"));
    EXPECT_EQ(ReadBytes(longTarget), "second");
    const std::string temp = UniqueTempPath(longTarget);
    // Even for this long target the temporary's final component stays within kMaxFileNameBytes.
    EXPECT_LE(std::filesystem::path(temp).filename().string().size(), kMaxFileNameBytes);
    // A name of multi-byte characters is cut between characters.
    std::string wide;
    while (wide.size() < 248) wide += "\xC3\xA9";  // é
    const std::string wideTarget = dir.file(wide);
    ASSERT_TRUE(WriteFileAtomic(wideTarget, "x"));
    const std::string wideTemp = std::filesystem::path(UniqueTempPath(wideTarget)).filename().string();
    // The target is 124 two-byte characters (248 bytes); an even offset for ".tmp-" means the
    // shortened part before it ends on a character boundary.
    const std::size_t marker = wideTemp.find(".tmp-");
    ASSERT_NE(marker, std::string::npos);
    EXPECT_EQ(marker % 2, 0u) << "cut inside a character";

    // Saving through a symbolic link writes the file it points to; the link
    // stays a link.
    ASSERT_TRUE(WriteBytes(dir.file("real/project.kvproj"), "old"));
    const std::string link = dir.file("link.kvproj");
    // The relative link text is resolved from the link's folder, so it reaches
    // dir/real/project.kvproj.
    std::filesystem::create_symlink("real/project.kvproj", link);
    ASSERT_TRUE(WriteFileAtomic(link, "new"));
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(ReadBytes(dir.file("real/project.kvproj")), "new");
    // The temporary is made beside the file the link points to and leaves nothing behind there.
    EXPECT_EQ(Listing(dir.path() / "real"), std::set<std::string>{"project.kvproj"});

    // The new file keeps the old one's permission bits.
    for (const mode_t mode : {mode_t{0444}, mode_t{0640}, mode_t{0600}}) {
        SCOPED_TRACE(mode);
        const std::string path = dir.file("mode.kvproj");
        ASSERT_TRUE(WriteBytes(path, "old"));
        ASSERT_EQ(chmod(path.c_str(), mode), 0);
        ASSERT_TRUE(WriteFileAtomic(path, "new"));
        struct stat info {};
        ASSERT_EQ(stat(path.c_str(), &info), 0);
        // Masking with 07777 drops the file-type bits and keeps permission, setuid, setgid and
        // sticky bits.
        EXPECT_EQ(info.st_mode & 07777, mode);
        EXPECT_EQ(ReadBytes(path), "new");
        // Removing the file lets WriteBytes recreate it next round; a 0444 file could not be
        // opened for writing again.
        std::filesystem::remove(path);
    }
}

// Every whole-file writer on a full disk: false, the earlier file as it
// was, nothing partial beside it.
TEST(AtomicWrite, AFullDiskKeepsTheEarlierFile) {
    TempDir sources;
    // 100 KiB, larger than the 64 KiB disk below, so every writer runs out of space.
    const std::string big(100 * 1024, 'n');
    ASSERT_TRUE(WriteBytes(sources.file("big.wav"), big));
    struct Case {
        const char* name;
        std::function<bool(const std::string& target)> write;
    };
    const Case cases[] = {
        {"atomic write", [&](const std::string& target) { return WriteFileAtomic(target, big); }},
        {"copy replacing",
         [&](const std::string& target) {
             std::error_code ec;
             // true allows replacing an existing target, as in the copy test below.
             return CopyFileAtomic(sources.file("big.wav"), target, true, ec);
         }},
        {"temporary committed",
         [&](const std::string& target) {
             // WriteTempFileBeside returns an empty string on failure, which stops before the
             // commit.
             const std::string temp = WriteTempFileBeside(target, big);
             return !temp.empty() && CommitTempFile(temp, target);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::FullDisk disk(64 * 1024);
        const std::string target = disk.file("Sounds.kvlib");
        ASSERT_TRUE(WriteBytes(target, "earlier"));
        // The writer's bool becomes an int for Run; 0 means it reported failure.
        EXPECT_EQ(disk.Run([&] { return c.write(target) ? 1 : 0; }), 0);
        EXPECT_EQ(ReadBytes(target), "earlier");
        // Nothing partial is left on the full disk beside the target.
        EXPECT_EQ(Listing(disk.path()), std::set<std::string>{"Sounds.kvlib"});
    }
}

TEST(AtomicWrite, CopiesNeverReplaceATakenNameUnlessAsked) {
    TempDir dir;
    ASSERT_TRUE(WriteBytes(dir.file("source.wav"), "source"));
    ASSERT_TRUE(WriteBytes(dir.file("taken.wav"), "taken"));
    std::error_code ec;
    // With replacing off, a taken name fails with file_exists and is left as it was.
    EXPECT_FALSE(CopyFileAtomic(dir.file("source.wav"), dir.file("taken.wav"), false, ec));
    EXPECT_EQ(ec, std::errc::file_exists);
    EXPECT_EQ(ReadBytes(dir.file("taken.wav")), "taken");
    EXPECT_TRUE(CopyFileAtomic(dir.file("source.wav"), dir.file("free.wav"), false, ec));
    EXPECT_EQ(ReadBytes(dir.file("free.wav")), "source");
    EXPECT_TRUE(CopyFileAtomic(dir.file("source.wav"), dir.file("taken.wav"), true, ec));
    EXPECT_EQ(ReadBytes(dir.file("taken.wav")), "source");
    // A missing source fails without creating the destination, as the final listing confirms.
    EXPECT_FALSE(CopyFileAtomic(dir.file("missing.wav"), dir.file("other.wav"), false, ec));
    EXPECT_EQ(Listing(dir.path()), (std::set<std::string>{"free.wav", "source.wav", "taken.wav"}));
}

// Reports EINVAL, the error a rename that refuses to replace gives on a file system without that
// flag.
int RenameNotOffered(const char*, const char*) {
    errno = EINVAL;
    return -1;
}

// Reports EPERM, as a file system without hard links does.
int LinkNotOffered(const char*, const char*) {
    errno = EPERM;
    return -1;
}

// EIO is a genuine failure and must not be read as a sign that links are unsupported.
int LinkFailsOnItsOwn(const char*, const char*) {
    errno = EIO;
    return -1;
}

// Drives shared with other systems (exFAT) offer neither a rename that
// refuses a taken name nor hard links: a copy onto a free name still lands
// there, and a taken name still stops it, with nothing left beside it. A
// link that fails for a reason of its own is that copy's failure, not a
// sign to go on without one.
TEST(AtomicWrite, CopiesOntoAFreeNameWhereTheFileSystemLacksTheCallsForIt) {
    struct Case {
        const char* name;
        NoReplaceCallFn rename;  // null: the real one
        NoReplaceCallFn link;
        std::errc freeNameError;  // {} when the copy to a free name works
    };
    const Case cases[] = {
        {"every call offered", nullptr, nullptr, {}},
        {"links but no rename that refuses to replace", &RenameNotOffered, nullptr, {}},
        {"neither (exFAT)", &RenameNotOffered, &LinkNotOffered, {}},
        {"a link failing for a reason of its own", &RenameNotOffered, &LinkFailsOnItsOwn, std::errc::io_error},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ASSERT_TRUE(WriteBytes(dir.file("source.wav"), "source"));
        ASSERT_TRUE(WriteBytes(dir.file("taken.wav"), "taken"));
        // Installs this case's calls; null keeps the real one.
        SetNoReplaceCallsForTests(c.rename, c.link);
        std::error_code ec;
        EXPECT_FALSE(CopyFileAtomic(dir.file("source.wav"), dir.file("taken.wav"), false, ec));
        // A taken name gives file_exists unless the link fails on its own, as in the last case,
        // where that failure (io_error) is reported instead.
        EXPECT_EQ(ec, c.freeNameError == std::errc{} ? std::errc::file_exists : c.freeNameError);
        EXPECT_EQ(ReadBytes(dir.file("taken.wav")), "taken");
        const bool copied = CopyFileAtomic(dir.file("source.wav"), dir.file("free.wav"), false, ec);
        // Only the case with a genuinely failing link fails on a free name.
        EXPECT_EQ(copied, c.freeNameError == std::errc{});
        if (copied) EXPECT_EQ(ReadBytes(dir.file("free.wav")), "source");
        else EXPECT_EQ(ec, c.freeNameError);
        std::set<std::string> expected{"source.wav", "taken.wav"};
        if (copied) expected.insert("free.wav");
        EXPECT_EQ(Listing(dir.path()), expected) << "no temporary left";
        // Puts the real calls back so later cases and tests use them.
        SetNoReplaceCallsForTests(nullptr, nullptr);
    }
}

TEST(FileReadable, OnlyFilesThatOpen) {
    TempDir dir;
    ASSERT_TRUE(WriteBytes(dir.file("file.kvproj"), "{}"));
    ASSERT_TRUE(WriteBytes(dir.file("empty.kvproj"), ""));
    struct Case {
        const char* name;
        std::string path;
        bool expected;
    };
    const Case cases[] = {
        {"empty path", "", false},
        {"file", dir.file("file.kvproj"), true},
        {"empty file", dir.file("empty.kvproj"), true},
        {"missing file", dir.file("none.kvproj"), false},
        {"folder", dir.path().string(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IsFileReadable(c.path), c.expected);
    }
}

// A pipe, or a link to a pipe or a device, in a target's place: every way
// of writing a file refuses it, writes nothing and never waits. Each runs in
// a child that an alarm ends, so a writer that opened the pipe fails the
// test instead of hanging it.
TEST(AtomicWrite, TargetsThatAreNoRegularFileAreRefusedUntouched) {
    TempDir dir;
    ASSERT_TRUE(WriteBytes(dir.file("source.wav"), "RIFF"));
    struct Writer {
        const char* name;
        std::function<bool(const std::string& target, std::error_code& error)> write;
    };
    const Writer writers[] = {
        {"whole-file write", [](const std::string& target, std::error_code& error) {
             return WriteFileAtomic(target, "text", error);
         }},
        {"temporary beside", [](const std::string& target, std::error_code& error) {
             return !WriteTempFileBeside(target, "text", error).empty();
         }},
        {"copy", [&](const std::string& target, std::error_code& error) {
             return CopyFileAtomic(dir.file("source.wav"), target, true, error);
         }},
        {"copy onto a free name", [&](const std::string& target, std::error_code& error) {
             return CopyFileAtomic(dir.file("source.wav"), target, false, error);
         }},
    };
    for (const test::SpecialTarget& kind : test::SpecialTargets()) {
        for (const Writer& writer : writers) {
            SCOPED_TRACE(std::string(kind.name) + ", " + writer.name);
            const std::string target = dir.file("target.kvproj");
            // Puts this kind of special file at the target's place; the third argument is a
            // further path in the same folder.
            ASSERT_TRUE(test::MakeSpecialTarget(kind.kind, target, dir.file("side")));
            EXPECT_FALSE(IsRegularFile(target));
            EXPECT_EQ(RefusedWriteTarget(target), "Not a regular file: " + target);
            // Runs the writer in a child with a 5-second limit. Exit 1 means it wrote, 2 that it
            // failed without an error, and 3 that the reason text was wrong.
            const test::ChildOutcome outcome = test::RunInChildWithin(
                [&] {
                    std::error_code error;
                    if (writer.write(target, error)) return 1;
                    if (!error) return 2;
                    // The failure reason must name the special file, not only the raw error.
                    return WriteFailureReason(target, error) == "Not a regular file: " + target ? 0 : 3;
                },
                5);
            EXPECT_TRUE(outcome.exited) << "ended by signal " << outcome.signal << " (SIGALRM: it blocked)";
            EXPECT_EQ(outcome.exitCode, 0);
            // The pipe, link or device must be unchanged after the writer ran.
            EXPECT_TRUE(test::SpecialTargetUntouched(kind.kind, target));
        }
        // A pipe put in place while the temporary was written is not
        // replaced by the move either.
        SCOPED_TRACE(std::string(kind.name) + ", put in place after the temporary");
        const std::string target = dir.file("late.kvproj");
        std::error_code ignored;
        // Clears any special file left at late.kvproj by the previous kind, so the temporary is
        // written while the name is free.
        std::filesystem::remove(target, ignored);
        const std::string temp = WriteTempFileBeside(target, "text");
        ASSERT_FALSE(temp.empty());
        ASSERT_TRUE(test::MakeSpecialTarget(kind.kind, target, dir.file("side")));
        std::error_code error;
        // The special file appears only after the temporary is written; the commit must still
        // refuse to move onto it.
        EXPECT_FALSE(CommitTempFile(temp, target, error));
        EXPECT_TRUE(test::SpecialTargetUntouched(kind.kind, target));
        // The refused commit removes its temporary.
        EXPECT_FALSE(std::filesystem::exists(temp));
    }
}

TEST(AtomicWrite, FailureReasonsNameTheCauseAndThePath) {
    TempDir dir;
    ASSERT_TRUE(WriteBytes(dir.file("plain"), "x"));
    // The reason is the error's message, then ": ", then the path.
    EXPECT_EQ(WriteFailureReason(dir.file("plain"), std::make_error_code(std::errc::no_space_on_device)),
              "no space left on device: " + dir.file("plain"));
    EXPECT_EQ(WriteFailureReason(dir.file("gone"), std::make_error_code(std::errc::read_only_file_system)),
              "read-only file system: " + dir.file("gone"));
    // For a folder the reason names its kind rather than the given io_error.
    EXPECT_EQ(WriteFailureReason(dir.path().string(), std::make_error_code(std::errc::io_error)),
              "Not a regular file: " + dir.path().string());
    // RefusedWriteTarget is empty for a regular file and for a missing one, both of which can be
    // written.
    EXPECT_TRUE(RefusedWriteTarget(dir.file("plain")).empty());
    EXPECT_TRUE(RefusedWriteTarget(dir.file("gone")).empty());
    ASSERT_EQ(symlink(dir.file("nowhere").c_str(), dir.file("dangling").c_str()), 0);
    EXPECT_TRUE(RefusedWriteTarget(dir.file("dangling")).empty()) << "a dangling link is written where it points";
}

TEST(AtomicWrite, NamesTooLongForTheFileSystemAreFoundBeforeAnyWrite) {
    TempDir dir;
    const std::string longest(255, 'n');
    struct Case {
        const char* name;
        std::string path;
        std::vector<std::string> beside;
        std::string tooLong;  // empty: all fit
    };
    const Case cases[] = {
        {"fits", dir.file("P/" + longest.substr(0, 243) + ".kvproj"), {longest.substr(0, 243) + ".kvproj.lock"}, ""},
        {"the file itself", dir.file("P/" + longest + ".kvproj"), {}, dir.file("P/" + longest + ".kvproj")},
        {"its lock", dir.file("P/" + longest.substr(0, 248) + ".kvproj"),
         {longest.substr(0, 248) + ".kvproj.lock"}, dir.file("P/" + longest.substr(0, 248) + ".kvproj.lock")},
        {"in a folder not made yet", dir.file("New/Deeper/" + longest + "x"), {}, dir.file("New/Deeper/" + longest + "x")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(NameTooLong(c.path, c.beside), c.tooLong);
    }
    // The case paths named P, New and Deeper, yet checking created none of them.
    EXPECT_EQ(Listing(dir.path()), std::set<std::string>{}) << "checking makes no folder";
}

// A named pipe opened for reading waits for a writer, and a device such as
// /dev/zero reads for ever: every reader must refuse them before it opens
// them. Each case runs in a child that an alarm ends, so a regression fails
// instead of hanging the run.
TEST(FileReadable, PipesDevicesAndSocketsAreRefusedUnread) {
    TempDir dir;
    const std::string pipe = dir.file("pipe.kvproj");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    const std::string linked = dir.file("link.kvproj");
    ASSERT_EQ(symlink(pipe.c_str(), linked.c_str()), 0);
    const std::string socketPath = dir.file("socket.kvproj");
    // Binding a Unix socket to a path creates a socket file there.
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must fit sun_path with its terminating NUL.
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
    ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_TRUE(WriteBytes(dir.file("file.kvproj"), "{}"));
    struct Case {
        const char* name;
        std::string path;
        FileKind kind;
        const char* status;  // what NotAFileText names it
    };
    const Case cases[] = {
        {"named pipe", pipe, FileKind::Pipe, "a named pipe"},
        {"link to a named pipe", linked, FileKind::Pipe, "a named pipe"},
        {"endless device", "/dev/zero", FileKind::Device, "a device"},
        {"empty device", "/dev/null", FileKind::Device, "a device"},
        {"socket", socketPath, FileKind::Socket, "a socket"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(KindOfFile(c.path), c.kind);
        EXPECT_EQ(NotAFileText(c.path, c.kind), "Not a file: " + c.path + " (" + c.status + ")");
        const test::ChildOutcome outcome = test::RunInChildWithin(
            [&] {
                // The helpers must overwrite the kind, size and text they are given, so each
                // starts with a value that would show if left unset.
                FileKind kind = FileKind::Regular;
                // Exit codes 1 to 5 name which check failed.
                if (OpenRegularFile(c.path, &kind) != -1 || kind != c.kind) return 1;
                if (IsFileReadable(c.path)) return 2;
                std::string text;
                // 7 is nonzero, so size must be reset to 0 on refusal.
                std::uint64_t size = 7;
                // A 1 GiB limit is far above any size here, so refusal must come from the kind,
                // not the limit.
                if (ReadFileWithin(c.path, 1u << 30, text, &size) != LimitedRead::NotAFile) return 3;
                if (!text.empty() || size != 0) return 4;
                std::error_code error;
                // A special file as copy source must also fail with an error set.
                if (CopyFileAtomic(c.path, dir.file("copy.wav"), true, error) || !error) return 5;
                return 0;
            },
            1);
        EXPECT_TRUE(outcome.exited) << "ended by signal " << outcome.signal << " (SIGALRM: it blocked)";
        EXPECT_EQ(outcome.exitCode, 0);
    }
    // Closed only after every child has run, so the socket file's listener stays open for the
    // socket case.
    close(listener);

    // A regular file still reads, through a link too.
    ASSERT_EQ(symlink(dir.file("file.kvproj").c_str(), dir.file("file-link.kvproj").c_str()), 0);
    for (const std::string& path : {dir.file("file.kvproj"), dir.file("file-link.kvproj")}) {
        // Starts as Missing so the check below proves it was set to Regular.
        FileKind kind = FileKind::Missing;
        const int fd = OpenRegularFile(path, &kind);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(kind, FileKind::Regular);
        if (fd >= 0) close(fd);
        std::string text;
        // A 100-byte limit is above the 2-byte file, so the read succeeds whole.
        EXPECT_EQ(ReadFileWithin(path, 100, text), LimitedRead::Ok);
        EXPECT_EQ(text, "{}");
    }
    EXPECT_EQ(KindOfFile(dir.file("none")), FileKind::Missing);
    // A folder is reported as Folder, a missing path as Missing.
    EXPECT_EQ(KindOfFile(dir.path().string()), FileKind::Folder);
}

}  // namespace
}  // namespace korvel
