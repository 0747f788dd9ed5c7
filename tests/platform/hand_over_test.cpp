#include "platform/hand_over.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <signal.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <set>
#include <string>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace korvel {
namespace {

std::string Header(std::uint32_t length) {
    std::string h = "KVFL";
    for (int shift = 24; shift >= 0; shift -= 8) h.push_back(static_cast<char>(length >> shift & 0xFF));
    return h;
}

TEST(HandOverMessage, Parsing) {
    using P = HandOverParse;
    struct Case {
        const char* name;
        std::string bytes;
        P expected;
        std::string path;
    };
    const std::string longPath(kHandOverMaxBytes - kHandOverHeaderBytes, 'a');
    const Case cases[] = {
        {"empty so far", "", P::NeedMore, ""},
        {"part of the code", "KV", P::NeedMore, ""},
        {"wrong code early", "XV", P::Invalid, ""},
        {"another code", "KVFX" + Header(3).substr(4) + "abc", P::Invalid, ""},
        {"code without length", "KVFL", P::NeedMore, ""},
        {"whole message", EncodeHandOverMessage("/p/film.kvproj"), P::Complete, "/p/film.kvproj"},
        {"path still arriving", Header(10) + "/p/fi", P::NeedMore, ""},
        {"zero length", Header(0), P::Invalid, ""},
        {"length past the cap", Header(kHandOverMaxBytes), P::Invalid, ""},
        {"largest allowed", Header(static_cast<std::uint32_t>(longPath.size())) + longPath, P::Complete, longPath},
        {"huge length", Header(0xFFFFFFFFu) + "x", P::Invalid, ""},
        {"terminating zero inside", Header(6) + std::string("/a.kv\0", 6), P::Complete, "/a.kv"},
        {"zero first", Header(3) + std::string("\0ab", 3), P::Invalid, ""},
        {"bytes after the message are ignored", EncodeHandOverMessage("/x") + "junk", P::Complete, "/x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = "untouched";
        EXPECT_EQ(ParseHandOverMessage(c.bytes.data(), c.bytes.size(), path), c.expected);
        if (c.expected == P::Complete) {
            EXPECT_EQ(path, c.path);
        }
    }
}

// Every test gets its own runtime folder, so the socket is its own.
class HandOverTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* old = std::getenv("XDG_RUNTIME_DIR");
        if (old != nullptr) saved_ = old;
        hadOld_ = old != nullptr;
        setenv("XDG_RUNTIME_DIR", dir_.path().c_str(), 1);
    }
    void TearDown() override {
        if (hadOld_) {
            setenv("XDG_RUNTIME_DIR", saved_.c_str(), 1);
        } else {
            unsetenv("XDG_RUNTIME_DIR");
        }
    }

    // A raw client connected to the listener's socket.
    int Connect() {
        bool abstract = false;
        const std::string name = HandOverSocketName(abstract);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, name.data(), name.size());
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            close(fd);
            return -1;
        }
        return fd;
    }

    test::TempDir dir_;
    std::string saved_;
    bool hadOld_ = false;
};

// What a second copy saw, and the path the first copy's polls took (empty:
// none).
struct Delivery {
    HandOverResult result = HandOverResult::NoneListening;
    std::string path;
};

// A second copy sends on a thread of its own while this thread polls as the
// first copy's frames do. Bounded by the sender's wait for the answer.
Delivery SendWhilePolling(HandOverListener& listener, const std::string& path, double now = 0.0) {
    auto sending = std::async(std::launch::async, [path] { return SendHandOver(path); });
    Delivery delivery;
    while (sending.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready) {
        if (delivery.path.empty()) listener.Poll(now, delivery.path);
    }
    delivery.result = sending.get();
    return delivery;
}

TEST_F(HandOverTest, SocketLivesInTheRuntimeFolder) {
    bool abstract = true;
    const std::string name = HandOverSocketName(abstract);
    EXPECT_FALSE(abstract);
    EXPECT_EQ(name, dir_.path().string() + "/Korvel-" + std::to_string(getuid()) + ".sock");

    unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(HandOverSocketName(abstract), "Korvel-" + std::to_string(getuid()));
    EXPECT_TRUE(abstract);
}

TEST_F(HandOverTest, SecondCopyHandsThePathOver) {
    HandOverListener listener;
    ASSERT_TRUE(listener.Open());
    const Delivery one = SendWhilePolling(listener, "/films/reel 1.KVPROJ");
    EXPECT_EQ(one.result, HandOverResult::Taken);
    EXPECT_EQ(one.path, "/films/reel 1.KVPROJ");
    std::string path;
    EXPECT_FALSE(listener.Poll(0.1, path));

    // Two copies before the next frame: both arrive, one per poll.
    auto a = std::async(std::launch::async, [] { return SendHandOver("/a.kvproj"); });
    auto b = std::async(std::launch::async, [] { return SendHandOver("/b.kvproj"); });
    std::set<std::string> got;
    while (a.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready ||
           b.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
        std::string one;
        if (listener.Poll(0.2, one)) got.insert(one);
    }
    EXPECT_EQ(a.get(), HandOverResult::Taken);
    EXPECT_EQ(b.get(), HandOverResult::Taken);
    EXPECT_EQ(got, (std::set<std::string>{"/a.kvproj", "/b.kvproj"}));
}

// A first copy that is stopped (SIGSTOP) or hung: the kernel still takes the
// connection and the bytes, so only its answer tells that it runs. Without
// one the second copy opens the project itself, and the path the first
// reads once it runs again is dropped: it would open in both.
TEST_F(HandOverTest, AFirstCopyThatDoesNotAnswerIsGivenUpOn) {
    HandOverListener listener;
    ASSERT_TRUE(listener.Open());
    EXPECT_EQ(SendHandOver("/films/reel 2.kvproj"), HandOverResult::NoAnswer);
    std::string path;
    EXPECT_FALSE(listener.Poll(0.0, path)) << path;
    EXPECT_EQ(listener.PendingConnections(), 0u);
    // Running again, it takes the next one.
    EXPECT_EQ(SendWhilePolling(listener, "/films/reel 3.kvproj").result, HandOverResult::Taken);
}

TEST_F(HandOverTest, AStoppedFirstCopyLeavesTheProjectToTheSecond) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    // The first copy: a listener polled as its frames do.
    const pid_t first = test::StartChild([&] {
        close(ready[0]);
        HandOverListener listener;
        const char ok = listener.Open() ? 1 : 0;
        if (write(ready[1], &ok, 1) != 1 || ok == 0) return 1;
        for (double now = 0.0;; now += 0.005) {
            std::string path;
            listener.Poll(now, path);
            usleep(5000);
        }
    });
    close(ready[1]);
    char ok = 0;
    const bool listening = read(ready[0], &ok, 1) == 1 && ok == 1;
    close(ready[0]);
    EXPECT_TRUE(listening);
    if (listening) {
        EXPECT_EQ(SendHandOver("/films/running.kvproj"), HandOverResult::Taken);
        ASSERT_EQ(kill(first, SIGSTOP), 0);
        EXPECT_EQ(SendHandOver("/films/stopped.kvproj"), HandOverResult::NoAnswer);
        kill(first, SIGCONT);
    }
    kill(first, SIGKILL);
    test::WaitForChild(first);
}

// `korvel "Rainy Street.kvproj"` typed in the project's folder: the running
// copy, in a folder of its own, gets a path it can open.
TEST_F(HandOverTest, ARelativePathArrivesWhole) {
    const std::filesystem::path project = dir_.path() / "Rainy Street.kvproj";
    ASSERT_TRUE(test::WriteBytes(project.string(), "{}"));
    std::filesystem::create_directories(dir_.path() / "sub");
    const std::filesystem::path before = std::filesystem::current_path();
    HandOverListener listener;
    ASSERT_TRUE(listener.Open());
    struct Case {
        const char* name;
        std::filesystem::path senderFolder;
        const char* argument;
    };
    const Case cases[] = {
        {"in the project's folder", dir_.path(), "Rainy Street.kvproj"},
        {"from a folder below", dir_.path() / "sub", "../Rainy Street.kvproj"},
        {"already absolute", "/", project.c_str()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::current_path(c.senderFolder);
        const Delivery delivery = SendWhilePolling(listener, c.argument);
        std::filesystem::current_path("/");  // the running copy's folder
        EXPECT_EQ(delivery.result, HandOverResult::Taken);
        EXPECT_EQ(delivery.path, project.string());
        EXPECT_TRUE(std::filesystem::is_regular_file(delivery.path));
    }
    std::filesystem::current_path(before);
}

// Binds and listens on the abstract name `name`; -1 when it cannot.
int ListenOnAbstractName(const std::string& name) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(fd, 8) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// What the sender in the namespace of its own saw (its exit code).
enum NamespaceRun : int { kNotListening = 1, kSent = 2, kNoNamespace = 3 };

// With no runtime folder the name is abstract, which any local user can
// take: a listener running as another user is given nothing. Abstract names
// are machine-wide per network namespace, so the listener and the sender run
// in a namespace of their own: a Korvel of this user open meanwhile (here
// stood in for by a listener on the same name outside) neither takes the
// name nor receives the path.
TEST_F(HandOverTest, AListenerOfAnotherUserGetsNoPath) {
    if (getuid() != 0) GTEST_SKIP() << "listening as another user needs root";
    unsetenv("XDG_RUNTIME_DIR");
    bool abstract = false;
    const std::string name = HandOverSocketName(abstract);
    ASSERT_TRUE(abstract);
    // Fails when a Korvel of this user holds the name already, which is the
    // same situation.
    const int outside = ListenOnAbstractName(name);

    int why[2];
    ASSERT_EQ(pipe(why), 0);
    const pid_t sender = fork();
    ASSERT_GE(sender, 0);
    if (sender == 0) {
        close(why[0]);
        if (unshare(CLONE_NEWNET) != 0) {
            const std::string reason = std::strerror(errno);
            if (write(why[1], reason.data(), reason.size()) < 0) _exit(kNoNamespace);
            _exit(kNoNamespace);
        }
        int ready[2];
        int hold[2];
        if (pipe(ready) != 0 || pipe(hold) != 0) _exit(kNotListening);
        const pid_t listener = fork();
        if (listener < 0) _exit(kNotListening);
        if (listener == 0) {
            // Another user takes this user's name and waits for paths.
            close(ready[0]);
            close(hold[1]);
            char ok = 0;
            if (setgid(65534) == 0 && setuid(65534) == 0 && ListenOnAbstractName(name) >= 0) ok = 1;
            if (write(ready[1], &ok, 1) != 1) _exit(1);
            char end = 0;
            while (read(hold[0], &end, 1) > 0) {
            }
            _exit(0);
        }
        close(ready[1]);
        close(hold[0]);
        char ok = 0;
        const bool listening = read(ready[0], &ok, 1) == 1 && ok == 1;
        const bool sent = listening && SendHandOver("/films/secret reel.kvproj") != HandOverResult::NoneListening;
        close(hold[1]);
        waitpid(listener, nullptr, 0);
        _exit(!listening ? kNotListening : sent ? kSent : 0);
    }
    close(why[1]);
    std::string reason;
    char buffer[128];
    for (ssize_t got; (got = read(why[0], buffer, sizeof buffer)) > 0;) reason.append(buffer, static_cast<std::size_t>(got));
    close(why[0]);
    int status = 0;
    waitpid(sender, &status, 0);
    if (outside >= 0) close(outside);
    ASSERT_TRUE(WIFEXITED(status)) << "the sender ended by a signal";
    const int code = WEXITSTATUS(status);
    if (code == kNoNamespace) GTEST_SKIP() << "no network namespace of its own: " << reason;
    EXPECT_NE(code, kNotListening) << "the other user could not take the name";
    EXPECT_NE(code, kSent) << "the path went to another user";
    EXPECT_EQ(code, 0);
}

TEST_F(HandOverTest, NothingListeningMeansStartNormally) {
    EXPECT_EQ(SendHandOver("/a.kvproj"), HandOverResult::NoneListening);
    EXPECT_EQ(SendHandOver(""), HandOverResult::NoneListening);
}

TEST_F(HandOverTest, StaleSocketFileIsReplaced) {
    bool abstract = false;
    const std::string name = HandOverSocketName(abstract);
    {
        // A socket bound and closed without removing its file, as a crash leaves it.
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, name.data(), name.size());
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        close(fd);
    }
    struct stat info{};
    ASSERT_EQ(stat(name.c_str(), &info), 0);
    EXPECT_EQ(SendHandOver("/a.kvproj"), HandOverResult::NoneListening);

    HandOverListener listener;
    ASSERT_TRUE(listener.Open());
    EXPECT_EQ(SendWhilePolling(listener, "/a.kvproj").path, "/a.kvproj");

    // A second listener finds the first alive and leaves it alone.
    HandOverListener second;
    EXPECT_FALSE(second.Open());
    EXPECT_EQ(SendWhilePolling(listener, "/b.kvproj").path, "/b.kvproj");

    listener.Close();
    EXPECT_NE(stat(name.c_str(), &info), 0) << "the socket file goes with the listener";
}

TEST_F(HandOverTest, BadSendersAreDroppedWithoutBlocking) {
    HandOverListener listener;
    ASSERT_TRUE(listener.Open());
    std::string path;

    // A partial message waits, then is dropped after a second.
    const int partial = Connect();
    ASSERT_GE(partial, 0);
    const std::string half = EncodeHandOverMessage("/slow.kvproj").substr(0, 10);
    ASSERT_EQ(write(partial, half.data(), half.size()), static_cast<ssize_t>(half.size()));
    EXPECT_FALSE(listener.Poll(10.0, path));
    EXPECT_EQ(listener.PendingConnections(), 1u);
    EXPECT_FALSE(listener.Poll(10.9, path));
    EXPECT_EQ(listener.PendingConnections(), 1u);
    EXPECT_FALSE(listener.Poll(11.1, path));
    EXPECT_EQ(listener.PendingConnections(), 0u);
    close(partial);

    // Not our code: dropped at once.
    const int wrong = Connect();
    ASSERT_GE(wrong, 0);
    ASSERT_EQ(write(wrong, "HELLO WORLD", 11), 11);
    EXPECT_FALSE(listener.Poll(20.0, path));
    EXPECT_EQ(listener.PendingConnections(), 0u);
    close(wrong);

    // A stated length past the cap: dropped without waiting for the bytes.
    const int big = Connect();
    ASSERT_GE(big, 0);
    const std::string header = Header(1u << 20);
    ASSERT_EQ(write(big, header.data(), header.size()), static_cast<ssize_t>(header.size()));
    EXPECT_FALSE(listener.Poll(30.0, path));
    EXPECT_EQ(listener.PendingConnections(), 0u);
    close(big);

    // A sender that closes half-way is dropped; a good one still gets through.
    const int quitter = Connect();
    ASSERT_GE(quitter, 0);
    ASSERT_EQ(write(quitter, half.data(), half.size()), static_cast<ssize_t>(half.size()));
    close(quitter);
    const Delivery good = SendWhilePolling(listener, "/good.kvproj", 40.0);
    EXPECT_EQ(good.result, HandOverResult::Taken);
    EXPECT_EQ(good.path, "/good.kvproj");
    EXPECT_EQ(listener.PendingConnections(), 0u);
}

}  // namespace
}  // namespace korvel
