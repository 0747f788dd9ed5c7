// The texts the crash lock and the backups' notes are made of, read and
// written here alone. A version of the project file is "<bytes> <hash>",
// the hash as 16 hex digits; a window's run is "<pid> <start> <boot>", its
// start in clock ticks after boot (0 where not known) and the boot's id ("-"
// where not known). A lock names its holder on lines "pid=", "start=",
// "boot=" and "saved=<version>", then each other window on a line
// "also=<run>[ <version>]"; a backup's note is "<version> by <run>", with
// "- -" for a version this window had not seen.
//
// [SECTION] Pieces
// [SECTION] Versions
// [SECTION] The lock's text
// [SECTION] Backup notes
#include "project/project_life.h"
#include "project/project_life_steps.h"

#include <charconv>
#include <climits>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace korvel {
namespace life {

// [SECTION] Pieces

namespace {

// Decimal digits at the front of `text`, taken off it; false when there are
// none or they overflow.
bool TakeNumber(std::string_view& text, std::uint64_t& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end == text.data()) return false;
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    return true;
}

bool TakeSpace(std::string_view& text) {
    if (!text.starts_with(' ')) return false;
    text.remove_prefix(1);
    return true;
}

// One line without its line end; false past the last.
bool NextLine(std::string_view& rest, std::string_view& line) {
    if (rest.empty()) return false;
    const std::size_t end = rest.find('\n');
    line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    return true;
}

constexpr std::size_t kMaxBootId = 64;
// A window that opens a project another running window holds the lock of
// is named in that lock on a line of its own, so that the lock passes to it
// when the holder closes the project (a Save As to another name, another
// open) rather than going while it still edits. Readers of older versions
// pass over these lines.
constexpr std::string_view kAlsoLine = "also=";
constexpr std::string_view kWriterMark = " by ";

// "<pid> <start> <boot>" at the front of `text`, taken off it; false (and
// `text` as it was) when it is not one or names no positive id.
bool TakeRun(std::string_view& text, CrashLockHolder& run) {
    std::string_view rest = text;
    std::uint64_t pid = 0;
    std::uint64_t start = 0;
    if (!TakeNumber(rest, pid) || pid == 0 || pid > static_cast<std::uint64_t>(LONG_MAX) || !TakeSpace(rest) ||
        !TakeNumber(rest, start) || !TakeSpace(rest))
        return false;
    const std::size_t end = std::min(rest.find_first_of(" \t"), rest.size());
    if (end == 0 || end > kMaxBootId) return false;
    const std::string_view boot = rest.substr(0, end);
    run.pid = static_cast<long>(pid);
    run.startTicks = start;
    run.bootId = boot == "-" ? std::string() : std::string(boot);
    text = rest.substr(end);
    return true;
}

std::string RunText(const CrashLockHolder& run) {
    return std::to_string(run.pid) + " " + std::to_string(run.startTicks) + " " +
           (run.bootId.empty() ? std::string("-") : run.bootId);
}

}  // namespace

// [SECTION] Versions

std::string VersionText(std::int64_t bytes, std::uint64_t hash) {
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
    return std::to_string(static_cast<long long>(bytes)) + " " + hex;
}

bool TakeVersion(std::string_view& text, FileVersion& version) {
    std::string_view rest = text;
    std::uint64_t bytes = 0;
    if (!TakeNumber(rest, bytes) || bytes > static_cast<std::uint64_t>(INT64_MAX) || !TakeSpace(rest) ||
        rest.size() < 16)
        return false;
    const std::string_view hex = rest.substr(0, 16);
    if (hex.find_first_not_of("0123456789abcdef") != std::string_view::npos) return false;
    std::uint64_t hash = 0;
    std::from_chars(hex.data(), hex.data() + hex.size(), hash, 16);
    version = FileVersion{static_cast<std::int64_t>(bytes), hash};
    text = rest.substr(16);
    return true;
}

std::string SavedVersionOf(std::string_view text) {
    text.remove_prefix(std::min(text.find_first_not_of(' '), text.size()));
    FileVersion version;
    if (!TakeVersion(text, version) || text.find_first_not_of(" \r\n") != std::string_view::npos) return {};
    return VersionText(version.bytes, version.hash);
}

// [SECTION] The lock's text

namespace {

// "pid=<id>", then what tells the process from a later one given the same
// id (its start after boot and the boot, either left out where /proc does
// not tell it), then the version it saved.
std::string LockTextFor(const CrashLockHolder& holder) {
    std::string text = "pid=" + std::to_string(holder.pid) + "\n";
    if (holder.startTicks != 0) text += "start=" + std::to_string(holder.startTicks) + "\n";
    if (!holder.bootId.empty()) text += "boot=" + holder.bootId + "\n";
    if (!holder.saved.empty()) text += "saved=" + holder.saved + "\n";
    return text;
}

// "also=<run>", then the version it saved when it saved one: older readers
// take the run alone.
std::string AlsoLineFor(const CrashLockHolder& holder) {
    return std::string(kAlsoLine) + RunText(holder) + (holder.saved.empty() ? std::string() : " " + holder.saved) +
           "\n";
}

// The other windows a lock's text names; damaged lines are passed over.
std::vector<CrashLockHolder> AlsoHolders(std::string_view text) {
    std::vector<CrashLockHolder> holders;
    std::string_view line;
    while (NextLine(text, line)) {
        if (!line.starts_with(kAlsoLine)) continue;
        line.remove_prefix(kAlsoLine.size());
        CrashLockHolder holder;
        if (!TakeRun(line, holder)) continue;
        holder.saved = SavedVersionOf(line);
        holders.push_back(std::move(holder));
    }
    return holders;
}

}  // namespace

std::vector<CrashLockHolder> LockHolders(std::string_view text) {
    std::vector<CrashLockHolder> holders;
    const CrashLockHolder main = ReadCrashLockText(text);
    if (main.pid == 0) return holders;
    holders.push_back(main);
    for (CrashLockHolder& other : AlsoHolders(text)) {
        bool named = false;
        for (const CrashLockHolder& known : holders) named = named || SameHolder(known, other);
        if (!named) holders.push_back(std::move(other));
    }
    return holders;
}

std::string LockTextOf(const std::vector<CrashLockHolder>& holders) {
    if (holders.empty()) return {};
    std::string text = LockTextFor(holders.front());
    for (std::size_t i = 1; i < holders.size(); ++i) text += AlsoLineFor(holders[i]);
    return text;
}

// [SECTION] Backup notes

std::string BackupNoteText(const std::string& version, const CrashLockHolder& writer) {
    return (version.empty() ? std::string("- -") : version) + std::string(kWriterMark) + RunText(writer);
}

std::string VersionOfNote(std::string_view note) {
    FileVersion version;
    return TakeVersion(note, version) ? VersionText(version.bytes, version.hash) : std::string();
}

CrashLockHolder WriterOfNote(std::string_view note) {
    CrashLockHolder writer;
    const std::size_t mark = note.find(kWriterMark);
    if (mark == std::string_view::npos) return writer;
    std::string_view rest = note.substr(mark + kWriterMark.size());
    if (!TakeRun(rest, writer)) return CrashLockHolder{};
    return writer;
}

}  // namespace life

CrashLockHolder ReadCrashLockText(std::string_view text) {
    CrashLockHolder lock;
    std::string_view rest = text;
    std::string_view line;
    constexpr std::string_view kPid = "pid=";
    if (!life::NextLine(rest, line) || !line.starts_with(kPid)) return lock;
    long pid = 0;
    const auto [end, error] = std::from_chars(line.data() + kPid.size(), line.data() + line.size(), pid);
    if (error != std::errc() || end != line.data() + line.size() || pid <= 0) return lock;
    lock.pid = pid;
    // Further lines of a later program, or damaged ones, are passed over:
    // the lock then names its process by id alone.
    while (life::NextLine(rest, line)) {
        if (line.starts_with("start=")) {
            std::uint64_t ticks = 0;
            const std::string_view value = line.substr(6);
            const auto [last, failed] = std::from_chars(value.data(), value.data() + value.size(), ticks);
            if (failed == std::errc() && last == value.data() + value.size()) lock.startTicks = ticks;
        } else if (line.starts_with("boot=") && line.size() > 5 && line.size() <= 5 + life::kMaxBootId &&
                   line.find_first_of(" \t") == std::string_view::npos) {
            lock.bootId = std::string(line.substr(5));
        } else if (line.starts_with("saved=")) {
            lock.saved = life::SavedVersionOf(line.substr(6));
        }
    }
    return lock;
}

long CrashLockProcessId(std::string_view text) { return ReadCrashLockText(text).pid; }

}  // namespace korvel
