/*
 * Carries a project path from a second start of the program to the copy already running, over a
 * Unix stream socket. SendHandOver encodes the path, connects, checks the peer's user and waits
 * for a one-byte answer. HandOverListener::Open binds the same address that MakeAddress builds
 * from HandOverSocketName. Poll, called once per frame, accepts connections, gathers their bytes
 * in pending_, parses them and answers before returning a path. Poll does nothing until Open
 * succeeds; Close, which the destructor also runs, closes pending connections and removes the
 * socket file.
 */
#include "platform/hand_over.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace korvel {

namespace {

// The four-byte code starts every message, and the listener replies with kAnswer once it has taken
// a path.
constexpr char kCode[4] = {'K', 'V', 'F', 'L'};
constexpr char kAnswer = 'K';
// Connections a frame keeps open at once; more wait in the listen queue.
constexpr std::size_t kMaxPendingConnections = 8;

// Fills `address` for the socket name; returns the address length.
socklen_t MakeAddress(sockaddr_un& address, bool& abstract) {
    // Zeroing first leaves sun_path[0] as the abstract name's leading zero and terminates a file
    // path.
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    const std::string name = HandOverSocketName(abstract);
    if (abstract) {
        std::memcpy(address.sun_path + 1, name.data(), name.size());
        // An abstract address's length counts the leading zero and the name but no terminator,
        // because the kernel matches exactly those bytes.
        return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    }
    std::memcpy(address.sun_path, name.data(), name.size());
    // A file path's length includes its terminating zero; HandOverSocketName returns only paths
    // shorter than sun_path.
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size() + 1);
}

// Whether the process at the other end of a connected socket runs as this
// user: paths go only to our own copy, and only our own copies give us one.
bool PeerIsThisUser(int fd) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    // A failed getsockopt returns false, so a peer whose user cannot be read is refused like
    // another user's.
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 && credentials.uid == getuid();
}

// Waits for the listener's one-byte answer until `seconds` have passed.
bool AnswerArrives(int fd, double seconds) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                      std::chrono::duration<double>(seconds));
    for (;;) {
        // The time left is worked out again on each pass, so interrupted polls never stretch the
        // total wait past `seconds`.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left < 0) return false;
        pollfd wait{fd, POLLIN, 0};
        const int ready = poll(&wait, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        char answer = 0;
        const ssize_t n = recv(fd, &answer, 1, 0);
        if (n < 0 && errno == EINTR) continue;
        // Any byte other than kAnswer, or the peer closing without sending one, counts as no
        // answer.
        return n == 1 && answer == kAnswer;
    }
}

bool WriteAll(int fd, const std::string& bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = send(fd, bytes.data() + written, bytes.size() - written, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        written += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

std::string EncodeHandOverMessage(const std::string& path) {
    const auto length = static_cast<std::uint32_t>(path.size());
    std::string message(kCode, sizeof kCode);
    // The length is written most significant byte first: a 300-byte path gives the bytes 0, 0, 1,
    // 44.
    for (int shift = 24; shift >= 0; shift -= 8) message.push_back(static_cast<char>((length >> shift) & 0xFF));
    message += path;
    return message;
}

HandOverParse ParseHandOverMessage(const char* data, std::size_t size, std::string& path) {
    // Only the bytes received so far are compared, so "KV" alone is NeedMore rather than Invalid,
    // while "KX" is rejected at once.
    const std::size_t codeBytes = size < sizeof kCode ? size : sizeof kCode;
    if (std::memcmp(data, kCode, codeBytes) != 0) return HandOverParse::Invalid;
    if (size < kHandOverHeaderBytes) return HandOverParse::NeedMore;

    std::uint32_t length = 0;
    for (std::size_t i = 4; i < kHandOverHeaderBytes; ++i) {
        length = (length << 8) | static_cast<unsigned char>(data[i]);
    }
    // The cap keeps header plus path within kHandOverMaxBytes, the most Poll ever buffers, so a
    // longer stated length could never complete.
    if (length == 0 || length > kHandOverMaxBytes - kHandOverHeaderBytes) return HandOverParse::Invalid;
    if (size < kHandOverHeaderBytes + length) return HandOverParse::NeedMore;

    const char* text = data + kHandOverHeaderBytes;
    const void* zero = std::memchr(text, '\0', length);
    // A zero inside the stated length ends the path early: "ab\0c" with length 4 yields "ab".
    const std::size_t textLength = zero != nullptr ? static_cast<const char*>(zero) - text : length;
    if (textLength == 0) return HandOverParse::Invalid;
    path.assign(text, textLength);
    return HandOverParse::Complete;
}

std::string HandOverSocketName(bool& abstract) {
    const std::string name = "Korvel-" + std::to_string(getuid());
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] != '\0') {
        std::string path = std::string(runtime) + "/" + name + ".sock";
        if (path.size() < sizeof(sockaddr_un::sun_path)) {
            abstract = false;
            return path;
        }
    }
    abstract = true;
    return name;
}

HandOverResult SendHandOver(const std::string& relativeOrAbsolute) {
    if (relativeOrAbsolute.empty()) return HandOverResult::NoneListening;
    // The running copy has a working folder of its own: a relative path is
    // made whole against the folder this copy was started in.
    std::error_code error;
    const std::filesystem::path whole = std::filesystem::absolute(relativeOrAbsolute, error).lexically_normal();
    const std::string path = error ? relativeOrAbsolute : whole.string();
    // A path the listener's cap would refuse is reported as NoneListening, without any connection
    // being made.
    if (path.size() > kHandOverMaxBytes - kHandOverHeaderBytes) return HandOverResult::NoneListening;
    sockaddr_un address;
    bool abstract = false;
    const socklen_t length = MakeAddress(address, abstract);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return HandOverResult::NoneListening;
    HandOverResult result = HandOverResult::NoneListening;
    // An abstract name can be taken by any local user: one that is not us
    // gets no path, and this copy starts on its own.
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0 && PeerIsThisUser(fd)) {
        // The kernel takes the connection and the bytes for a stopped copy
        // too: only its answer tells that it runs.
        const bool sent = WriteAll(fd, EncodeHandOverMessage(path));
        result = sent && AnswerArrives(fd, kHandOverAnswerSeconds) ? HandOverResult::Taken : HandOverResult::NoAnswer;
    }
    close(fd);
    return result;
}

HandOverListener::~HandOverListener() { Close(); }

bool HandOverListener::Open() {
    Close();
    sockaddr_un address;
    bool abstract = false;
    const socklen_t length = MakeAddress(address, abstract);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;

    int bound = bind(fd, reinterpret_cast<const sockaddr*>(&address), length);
    // Only a file path can be left behind by a crash. An abstract name disappears with its last
    // socket, so EADDRINUSE there means a live holder.
    if (bound != 0 && errno == EADDRINUSE && !abstract) {
        // A live copy accepts; a file left by a crash refuses.
        const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const bool live = probe >= 0 && connect(probe, reinterpret_cast<const sockaddr*>(&address), length) == 0;
        if (probe >= 0) close(probe);
        if (!live) {
            // Removes the stale socket file so that the second bind can take the name.
            unlink(address.sun_path);
            bound = bind(fd, reinterpret_cast<const sockaddr*>(&address), length);
        }
    }
    if (bound != 0 || listen(fd, 8) != 0) {
        close(fd);
        return false;
    }
    fd_ = fd;
    // Remembered so Close can remove the file; an abstract name leaves nothing to remove.
    if (!abstract) boundPath_ = address.sun_path;
    return true;
}

void HandOverListener::Close() {
    while (!pending_.empty()) Drop(pending_.size() - 1);
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
    if (!boundPath_.empty()) {
        unlink(boundPath_.c_str());
        boundPath_.clear();
    }
}

void HandOverListener::Drop(std::size_t index) {
    close(pending_[index].fd);
    pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(index));
}

bool HandOverListener::Poll(double now, std::string& path) {
    if (fd_ < 0) return false;

    // At most kMaxPendingConnections are held at once, and further clients wait in the kernel's
    // listen queue until a slot frees.
    while (pending_.size() < kMaxPendingConnections) {
        const int client = accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (client < 0) break;
        if (!PeerIsThisUser(client)) {
            close(client);
            continue;
        }
        pending_.push_back(Connection{client, now, {}});
    }

    for (std::size_t i = 0; i < pending_.size();) {
        Connection& c = pending_[i];
        bool closed = false;
        char buffer[1024];
        // Reading stops at kHandOverMaxBytes, the most a message can hold; any bytes past that are
        // left unread.
        while (c.bytes.size() < kHandOverMaxBytes) {
            const std::size_t room = kHandOverMaxBytes - c.bytes.size();
            const ssize_t n = recv(c.fd, buffer, room < sizeof buffer ? room : sizeof buffer, 0);
            if (n > 0) {
                c.bytes.append(buffer, static_cast<std::size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            // EAGAIN means nothing more has arrived yet, while zero or any other error means the
            // sender closed or failed.
            closed = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
            break;
        }

        std::string received;
        const HandOverParse result = ParseHandOverMessage(c.bytes.data(), c.bytes.size(), received);
        if (result == HandOverParse::Complete) {
            // A sender that gave up waiting opened the path itself.
            const bool answered = send(c.fd, &kAnswer, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1;
            Drop(i);
            // There is no increment here, because Drop moved the next connection into slot i.
            if (!answered) continue;
            path = std::move(received);
            return true;
        }
        // Unfinished messages are timed against the caller's `now`: one that started at 10.0 is
        // dropped on the first poll after 11.0.
        if (result == HandOverParse::Invalid || closed || now - c.start > kHandOverTimeoutSeconds) {
            Drop(i);
            continue;
        }
        ++i;
    }
    return false;
}

}  // namespace korvel
