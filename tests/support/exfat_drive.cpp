#include "support/exfat_drive.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include "project/file_io.h"

namespace korvel::test {

namespace {

constexpr long kFuseMagic = 0x65735546;
constexpr auto kCommandLimit = std::chrono::seconds(30);

// Runs a program with its output read back (standard error joins it); its
// exit code, or -1 when it could not start or ran past the limit (then
// killed).
int RunProgram(const std::vector<std::string>& argv, std::string& output) {
    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC) != 0) return -1;
    const pid_t child = fork();
    if (child < 0) {
        close(pipeEnds[0]);
        close(pipeEnds[1]);
        return -1;
    }
    if (child == 0) {
        dup2(pipeEnds[1], STDOUT_FILENO);
        dup2(pipeEnds[1], STDERR_FILENO);
        std::vector<char*> args;
        for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        // The system's tools, also for a search path without them.
        for (const char* folder : {"/usr/sbin/", "/sbin/"}) execv((folder + argv[0]).c_str(), args.data());
        _exit(127);
    }
    close(pipeEnds[1]);
    // A daemon the program leaves behind (the FUSE server) keeps the pipe
    // open: reading ends when the program itself has exited.
    const auto deadline = std::chrono::steady_clock::now() + kCommandLimit;
    int status = 0;
    bool ended = false;
    char buffer[512];
    while (!ended && std::chrono::steady_clock::now() < deadline) {
        pollfd readable{pipeEnds[0], POLLIN, 0};
        if (poll(&readable, 1, 50) > 0 && (readable.revents & POLLIN)) {
            const ssize_t got = read(pipeEnds[0], buffer, sizeof buffer);
            if (got > 0) output.append(buffer, static_cast<std::size_t>(got));
        }
        ended = waitpid(child, &status, WNOHANG) == child;
    }
    // What it wrote just before it ended is still in the pipe (losetup's
    // device name: lost, the drive failed and its device stayed attached).
    for (pollfd readable{pipeEnds[0], POLLIN, 0}; ended && poll(&readable, 1, 0) > 0 && (readable.revents & POLLIN);) {
        const ssize_t got = read(pipeEnds[0], buffer, sizeof buffer);
        if (got <= 0) break;
        output.append(buffer, static_cast<std::size_t>(got));
    }
    if (!ended) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    close(pipeEnds[0]);
    while (!output.empty() && (output.back() == '\n' || output.back() == ' ')) output.pop_back();
    return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool Run(const std::vector<std::string>& argv, std::string& why) {
    std::string output;
    const int code = RunProgram(argv, output);
    if (code == 0) return true;
    why = argv[0] + (code == 127 ? std::string(" is not installed") : " failed: " + output);
    return false;
}

int RenameWithoutNoReplace(const char*, const char*) {
    errno = EINVAL;
    return -1;
}

int LinkWithoutLinks(const char*, const char*) {
    errno = EPERM;
    return -1;
}

}  // namespace

ExfatDrive::ExfatDrive() : root_(dir_.path() / "drive") {
    std::error_code ec;
    std::filesystem::create_directories(root_, ec);
    if (geteuid() != 0) {
        why_ = "a loop device needs root";
        return;
    }
    if (access("/dev/fuse", R_OK | W_OK) != 0) {
        why_ = "no /dev/fuse";
        return;
    }
    const std::string image = (dir_.path() / "exfat.img").string();
    {
        const int fd = open(image.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        const bool sized = fd >= 0 && ftruncate(fd, 32 << 20) == 0;
        if (fd >= 0) close(fd);
        if (!sized) {
            why_ = "no room for the image";
            return;
        }
    }
    std::string output;
    if (!Run({"mkfs.exfat", image}, why_)) return;
    if (RunProgram({"losetup", "--find", "--show", image}, output) != 0 || output.rfind("/dev/", 0) != 0) {
        why_ = "losetup failed: " + output;
        return;
    }
    loopDevice_ = output;
    if (!Run({"mount.exfat-fuse", loopDevice_, root_.string()}, why_)) return;
    // The server answers once the mount stands; the file system's type says
    // it is FUSE and not the folder underneath.
    const auto deadline = std::chrono::steady_clock::now() + kCommandLimit;
    struct statfs info {};
    while (!(statfs(root_.c_str(), &info) == 0 && info.f_type == kFuseMagic)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            why_ = "the exFAT mount did not appear";
            umount2(root_.c_str(), MNT_DETACH);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    mounted_ = true;
}

ExfatDrive::~ExfatDrive() {
    if (mounted_) umount2(root_.c_str(), MNT_DETACH);
    // A device still held by the ending server is freed when it lets go.
    std::string output;
    if (!loopDevice_.empty()) RunProgram({"losetup", "--detach", loopDevice_}, output);
}

CallsWithoutLinks::CallsWithoutLinks() { SetNoReplaceCallsForTests(&RenameWithoutNoReplace, &LinkWithoutLinks); }

CallsWithoutLinks::~CallsWithoutLinks() { SetNoReplaceCallsForTests(nullptr, nullptr); }

}  // namespace korvel::test
