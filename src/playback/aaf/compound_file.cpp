// Index of this file:
// [SECTION] Names and entries
// [SECTION] Sibling trees
// [SECTION] Layout and writing
#include "playback/aaf/compound_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace korvel::aaf {

namespace {

// Sizes and sentinels of the compound file format as written here: 512-byte sectors, 64-byte mini
// sectors, 128-byte directory entries and 4-byte sector ids, so one sector holds 4 directory
// entries or 128 ids.
constexpr std::uint32_t kSectorSize = 512;
constexpr std::uint32_t kMiniSectorSize = 64;
// Streams shorter than this go into the mini stream, and streams of this size or more get whole
// sectors; every placement loop in Save tests against it with the same < and >=.
constexpr std::uint32_t kMiniStreamCutoff = 4096;
constexpr std::uint32_t kEntriesPerSector = kSectorSize / 128;
constexpr std::uint32_t kIdsPerSector = kSectorSize / 4;
// The header itself has room for this many FAT sector ids; any further FAT sectors are listed in
// DIFAT sectors.
constexpr std::uint32_t kHeaderDifatSlots = 109;
// Values above this are the reserved markers below, so Save keeps the sector count and
// CheckNewEntry keeps entry ids from reaching them.
constexpr std::uint32_t kMaxRegularSector = 0xFFFFFFFA;
constexpr std::uint32_t kDifSect = 0xFFFFFFFC;
constexpr std::uint32_t kFatSect = 0xFFFFFFFD;
constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr std::uint32_t kFreeSect = 0xFFFFFFFF;
// Same bit pattern as kFreeSect, but used for an absent left, right or child link in a directory
// entry rather than in the FAT.
constexpr std::uint32_t kNoStream = 0xFFFFFFFF;

// Type bytes stored at offset 66 of a directory entry; a zeroed entry has type 0 and counts as
// unused.
constexpr std::uint8_t kStorage = 1;
constexpr std::uint8_t kStream = 2;
constexpr std::uint8_t kRootStorage = 5;

// Rounds up, e.g. CeilDiv(600, 512) is 2; a zero numerator gives 0.
std::uint64_t CeilDiv(std::uint64_t a, std::uint64_t b) { return (a + b - 1) / b; }

// Little-endian stores, the byte order of every multi-byte field in the file.
void Put16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

void Put32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

void Put64(std::uint8_t* p, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Simple upper-casing of one UTF-16 unit: ASCII and Latin-1 letters, which
// is every character the stored-object names use.
char16_t UpperUnit(char16_t c) {
    if (c >= u'a' && c <= u'z') return static_cast<char16_t>(c - 32);
    // Latin-1 lower-case letters 0xE0–0xFE sit 32 above their capitals, e.g. 0xE9 becomes 0xC9;
    // 0xF7 is a sign, not a letter, so it is left alone, and 0xFF maps outside Latin-1 to 0x178.
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<char16_t>(c - 32);
    if (c == 0xFF) return 0x178;
    return c;
}

}  // namespace

// [SECTION] Names and entries

int CompareEntryNames(std::u16string_view a, std::u16string_view b) {
    // Orders names the way sibling trees need them: a shorter name always sorts first, and only
    // names of equal length are compared unit by unit after upper-casing, so "b" < "AA" while
    // "abc" and "ABC" compare equal.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const char16_t x = UpperUnit(a[i]);
        const char16_t y = UpperUnit(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

// Decodes UTF-8 by taking the lead byte's payload bits and the low six bits of each following
// byte; a byte of 0x80–0xBF, or a multi-byte lead too close to the end, becomes '?' and consumes
// one byte.
std::u16string ToU16(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        char32_t c = lead;
        std::size_t n = 1;
        if (lead >= 0xF0 && i + 3 < text.size()) {
            c = ((lead & 0x07u) << 18) | ((text[i + 1] & 0x3Fu) << 12) | ((text[i + 2] & 0x3Fu) << 6) |
                (text[i + 3] & 0x3Fu);
            n = 4;
        } else if (lead >= 0xE0 && i + 2 < text.size()) {
            c = ((lead & 0x0Fu) << 12) | ((text[i + 1] & 0x3Fu) << 6) | (text[i + 2] & 0x3Fu);
            n = 3;
        } else if (lead >= 0xC0 && i + 1 < text.size()) {
            // For example the two bytes C3 A9 give (0x03 << 6) | 0x29 = 0xE9.
            c = ((lead & 0x1Fu) << 6) | (text[i + 1] & 0x3Fu);
            n = 2;
        } else if (lead >= 0x80) {
            c = u'?';
        }
        // Code points above U+FFFF become a surrogate pair: U+1F600 minus 0x10000 is 0xF600,
        // giving 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
        if (c > 0xFFFF) {
            c -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
        i += n;
    }
    return out;
}

// A strict weak order under which names that differ only in letter case are equivalent, so a
// container keyed with it treats them as one name.
bool CompoundFile::NameLess::operator()(const std::u16string& a, const std::u16string& b) const {
    return CompareEntryNames(a, b) < 0;
}

// Entry 0 is always the root storage, so a caller can pass 0 as the parent of top-level entries,
// and the loops in Save that start at 1 skip it.
CompoundFile::CompoundFile() {
    Entry root;
    root.name = u"Root Entry";
    root.type = kRootStorage;
    entries_.push_back(std::move(root));
}

void CompoundFile::SetClassId(EntryId storage, const ClassId& id) {
    // Silently ignores an id that is out of range or names a stream; Save copies classId only for
    // non-stream entries.
    if (storage < entries_.size() && entries_[storage].type != kStream) entries_[storage].classId = id;
}

// Runs every check before anything changes, so a failed Add leaves entries_ and the parent's lists
// untouched; error is written only on failure.
bool CompoundFile::CheckNewEntry(EntryId parent, std::u16string_view name, std::string& error) const {
    if (parent >= entries_.size() || entries_[parent].type == kStream) {
        error = "the parent is not a storage";
        return false;
    }
    if (name.empty()) {
        error = "an entry name is empty";
        return false;
    }
    if (name.size() > kMaxEntryName) {
        error = "the name of " + std::to_string(name.size()) + " UTF-16 units is longer than 31";
        return false;
    }
    for (char16_t c : name) {
        if (c == u'/' || c == u'\\' || c == u':' || c == u'!' || c == 0) {
            error = "an entry name holds a character the format forbids";
            return false;
        }
    }
    // Duplicates are found through childNames, which AddStorage and AddStream fill in step with
    // children.
    if (entries_[parent].childNames.count(std::u16string(name)) != 0) {
        error = "two entries of one storage have the same name";
        return false;
    }
    // Keeps each new id below kMaxRegularSector, so no id can equal kNoStream, the marker for an
    // absent link.
    if (entries_.size() >= kMaxRegularSector) {
        error = "too many entries";
        return false;
    }
    return true;
}

bool CompoundFile::AddStorage(EntryId parent, std::u16string_view name, const ClassId& id, EntryId& out,
                              std::string& error) {
    if (!CheckNewEntry(parent, name, error)) return false;
    Entry e;
    e.name = name;
    e.type = kStorage;
    e.classId = id;
    // Ids are indices into entries_, which only grows, so an id handed out here stays valid for
    // the object's lifetime.
    out = static_cast<EntryId>(entries_.size());
    entries_.push_back(std::move(e));
    // children keeps insertion order; Save sorts a copy by name when it builds the sibling tree.
    entries_[parent].children.push_back(out);
    entries_[parent].childNames.insert(std::u16string(name));
    return true;
}

bool CompoundFile::AddStream(EntryId parent, std::u16string_view name, std::vector<std::uint8_t> bytes,
                             std::string& error) {
    if (!CheckNewEntry(parent, name, error)) return false;
    // Checked before any change, so a refused stream adds no entry and no name.
    if (bytes.size() > kMaxStreamSize) {
        error = "a stream of " + std::to_string(bytes.size()) + " bytes is beyond what the file can hold";
        return false;
    }
    Entry e;
    e.name = name;
    e.type = kStream;
    e.bytes = std::move(bytes);
    const auto id = static_cast<EntryId>(entries_.size());
    entries_.push_back(std::move(e));
    entries_[parent].children.push_back(id);
    entries_[parent].childNames.insert(std::u16string(name));
    return true;
}

// [SECTION] Sibling trees

namespace {

// Where the tables of a file being saved start and how many sectors they take.
struct SectorPlan {
    // Counts of FAT, DIFAT and mini FAT sectors and the first sector numbers of the DIFAT,
    // directory and mini FAT, all as the header records them.
    std::uint64_t fatSectors = 0;
    std::uint64_t difatSectors = 0;
    std::uint64_t miniFatSectors = 0;
    std::uint32_t firstDifat = 0;
    std::uint32_t firstDir = 0;
    std::uint32_t firstMiniFat = 0;
};

// The FAT covers itself and the DIFAT, so grow both until they fit.
void SizeAllocationTables(std::uint64_t dataSectors, std::uint64_t& fatSectors, std::uint64_t& difatSectors) {
    // Iterates to a fixed point: with 1000 data sectors the first round asks for CeilDiv(1000,
    // 128) = 8 FAT sectors, the second sees 1008 sectors, still needs 8, and stops; DIFAT sectors
    // appear only past 109 FAT sectors, each listing 127 of them.
    for (;;) {
        const std::uint64_t total = dataSectors + fatSectors + difatSectors;
        const std::uint64_t needFat = CeilDiv(total, kIdsPerSector);
        const std::uint64_t needDifat =
            needFat > kHeaderDifatSlots ? CeilDiv(needFat - kHeaderDifatSlots, kIdsPerSector - 1) : 0;
        if (needFat == fatSectors && needDifat == difatSectors) break;
        fatSectors = needFat;
        difatSectors = needDifat;
    }
}

// The header sector, and the DIFAT sectors that list the FAT sectors the
// header has no room for.
void FillHeaderAndDifat(const std::uint8_t* fileClassId, const SectorPlan& plan, std::vector<std::uint8_t>& header,
                        std::vector<std::uint8_t>& difat) {
    // The fixed 8-byte signature that opens every compound file.
    static const std::uint8_t signature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    std::memcpy(&header[0], signature, 8);
    std::memcpy(&header[8], fileClassId, 16);
    // Version and byte-order fields, then the sector shifts: 1 << 9 is the 512-byte sector and 1
    // << 6 the 64-byte mini sector.
    Put16(&header[24], 0x003E);
    Put16(&header[26], 0x0003);
    Put16(&header[28], 0xFFFE);
    Put16(&header[30], 9);
    Put16(&header[32], 6);
    Put32(&header[44], static_cast<std::uint32_t>(plan.fatSectors));
    Put32(&header[48], plan.firstDir);
    Put32(&header[56], kMiniStreamCutoff);
    // An absent mini FAT or DIFAT is recorded with kEndOfChain as its start and 0 as its count.
    Put32(&header[60], plan.miniFatSectors ? plan.firstMiniFat : kEndOfChain);
    Put32(&header[64], static_cast<std::uint32_t>(plan.miniFatSectors));
    Put32(&header[68], plan.difatSectors ? plan.firstDifat : kEndOfChain);
    Put32(&header[72], static_cast<std::uint32_t>(plan.difatSectors));
    // Save places FAT sectors first, so FAT sector f is sector number f. The first 109 go in the
    // header; the rest fill DIFAT sectors 127 at a time, e.g. f = 236 gives k = 127, DIFAT sector
    // 1, slot 0.
    for (std::uint32_t f = 0; f < plan.fatSectors; ++f) {
        if (f < kHeaderDifatSlots) {
            Put32(&header[76 + f * 4], f);
        } else {
            const std::uint32_t k = f - kHeaderDifatSlots;
            const std::uint32_t sector = k / (kIdsPerSector - 1);
            Put32(&difat[std::size_t{sector} * kSectorSize + (k % (kIdsPerSector - 1)) * 4], f);
        }
    }
    // Header slots beyond the last FAT sector are marked free.
    for (std::uint32_t f = static_cast<std::uint32_t>(plan.fatSectors); f < kHeaderDifatSlots; ++f)
        Put32(&header[76 + f * 4], kFreeSect);
    for (std::uint32_t d = 0; d < plan.difatSectors; ++d) {
        // The last 4 bytes of each DIFAT sector link to the next one, which directly follows it
        // from firstDifat on; the last ends the chain.
        Put32(&difat[std::size_t{d} * kSectorSize + kSectorSize - 4],
              d + 1 == plan.difatSectors ? kEndOfChain : plan.firstDifat + d + 1);
    }
}

// Per-entry links of the sibling trees, indexed by entry id: left and right siblings, the root of
// a storage's child tree, and the colour byte written at offset 67.
struct TreeLinks {
    std::vector<std::uint32_t> left, right, child;
    std::vector<std::uint8_t> color;  // 0 red, 1 black
};

// Builds a balanced tree over sorted[lo, hi): null depths differ by at most
// one, so colouring every node below the last full level red keeps the
// black count of every path equal and no red node has a red child.
std::uint32_t BuildTree(const std::vector<std::uint32_t>& sorted, std::size_t lo, std::size_t hi,
                        std::uint32_t depth, std::uint32_t fullLevels, TreeLinks& links) {
    // An empty range yields kNoStream, which the caller stores as the missing left or right link.
    if (lo >= hi) return kNoStream;
    const std::size_t mid = lo + (hi - lo) / 2;
    const std::uint32_t node = sorted[mid];
    // With 5 sorted names fullLevels is 2, so index 2 (the root) and indices 1 and 4 at depth 1
    // are black, and the leaves 0 and 3 at depth 2 are red.
    links.color[node] = depth >= fullLevels ? 0 : 1;
    links.left[node] = BuildTree(sorted, lo, mid, depth + 1, fullLevels, links);
    links.right[node] = BuildTree(sorted, mid + 1, hi, depth + 1, fullLevels, links);
    return node;
}

}  // namespace

// [SECTION] Layout and writing

namespace {

// Writes the file front to back; after the first failure it stops writing and keeps that first
// message, so Save can issue every Write and check once at Finish.
class SectorWriter {
public:
    SectorWriter(const std::string& path, std::string& error) : path_(path), error_(error) {
        file_ = std::fopen(path.c_str(), "wb");
        if (!file_) {
            error_ = "cannot create '" + path + "': " + std::strerror(errno);
            return;
        }
        // Full buffering with a 1 MiB buffer batches the many small writes into large ones.
        std::setvbuf(file_, nullptr, _IOFBF, 1 << 20);
    }
    ~SectorWriter() {
        if (file_) std::fclose(file_);
    }
    bool ok() const { return file_ && !failed_; }

    void Write(const std::uint8_t* data, std::size_t size) {
        // Zero-size writes are skipped, which covers the empty DIFAT, mini FAT and mini stream
        // buffers Save passes when those tables are absent.
        if (!ok() || size == 0) return;
        if (std::fwrite(data, 1, size, file_) != size) Fail();
    }
    // Pads the last sector of `size` bytes with zeros.
    void Pad(std::uint64_t size) {
        static const std::uint8_t zeros[kSectorSize] = {};
        // For example a 5000-byte stream leaves 5000 % 512 = 392 bytes in its last sector, so 120
        // zeros follow.
        const std::uint64_t rest = size % kSectorSize;
        if (rest != 0) Write(zeros, kSectorSize - rest);
    }
    // Flushes and closes, and reports a close failure too; the destructor only closes, so Finish
    // is the one place a late write error surfaces.
    bool Finish() {
        if (!file_) return false;
        if (!failed_ && std::fflush(file_) != 0) Fail();
        const int closed = std::fclose(file_);
        file_ = nullptr;
        if (closed != 0 && !failed_) {
            failed_ = true;
            error_ = "writing '" + path_ + "' failed: " + std::strerror(errno);
        }
        return !failed_;
    }

private:
    void Fail() {
        if (failed_) return;
        failed_ = true;
        error_ = "writing '" + path_ + "' failed: " + std::strerror(errno);
    }

    std::FILE* file_ = nullptr;
    bool failed_ = false;
    std::string path_;
    // Refers to the caller's error string, so the writer must not outlive it.
    std::string& error_;
};

}  // namespace

// Works in passes: builds sibling trees, places small streams in the mini stream, sizes the
// tables, gives large streams their sectors, fills FAT, header, DIFAT, directory and mini FAT in
// memory, and only then creates the file and writes everything in sector order.
bool CompoundFile::Save(const std::string& path, std::string& error) const {
    const auto count = static_cast<std::uint32_t>(entries_.size());

    // Sibling trees.
    TreeLinks links;
    // Entries outside every tree keep kNoStream links and a black colour; the root is written that
    // way.
    links.left.assign(count, kNoStream);
    links.right.assign(count, kNoStream);
    links.child.assign(count, kNoStream);
    links.color.assign(count, 1);
    for (std::uint32_t id = 0; id < count; ++id) {
        const Entry& e = entries_[id];
        if (e.children.empty()) continue;
        std::vector<std::uint32_t> sorted(e.children.begin(), e.children.end());
        std::sort(sorted.begin(), sorted.end(), [&](std::uint32_t a, std::uint32_t b) {
            return CompareEntryNames(entries_[a].name, entries_[b].name) < 0;
        });
        // fullLevels ends as the largest L with 2^L - 1 <= n, the number of completely filled
        // levels: 1 for n = 1 or 2, 2 for n = 3 to 6.
        std::uint32_t fullLevels = 0;
        while ((std::uint64_t{1} << (fullLevels + 1)) - 1 <= sorted.size()) ++fullLevels;
        links.child[id] = BuildTree(sorted, 0, sorted.size(), 0, fullLevels, links);
    }

    // Mini stream placement: each small stream gets consecutive mini sectors.
    std::vector<std::uint32_t> start(count, kEndOfChain);
    // start holds each stream's first sector, a mini sector for small streams and a regular one
    // for large; empty streams keep kEndOfChain with size 0 and take no space.
    std::uint64_t miniSectors = 0;
    std::uint64_t bigSectors = 0;
    for (std::uint32_t id = 1; id < count; ++id) {
        const Entry& e = entries_[id];
        if (e.type != kStream || e.bytes.empty()) continue;
        if (e.bytes.size() < kMiniStreamCutoff) {
            // Mini sectors are handed out back to back in entry-id order: a 100-byte stream takes
            // mini sectors 0 and 1, so the next stream starts at 2.
            start[id] = static_cast<std::uint32_t>(miniSectors);
            miniSectors += CeilDiv(e.bytes.size(), kMiniSectorSize);
        } else {
            bigSectors += CeilDiv(e.bytes.size(), kSectorSize);
        }
    }
    const std::uint64_t miniStreamBytes = miniSectors * kMiniSectorSize;
    // The mini stream itself lives in regular sectors, e.g. 10 mini sectors are 640 bytes and need
    // 2 sectors.
    const std::uint64_t miniStreamSectors = CeilDiv(miniStreamBytes, kSectorSize);
    const std::uint64_t miniFatSectors = CeilDiv(miniSectors, kIdsPerSector);
    const std::uint64_t dirSectors = CeilDiv(count, kEntriesPerSector);
    const std::uint64_t dataSectors = dirSectors + miniFatSectors + miniStreamSectors + bigSectors;

    std::uint64_t fatSectors = 0, difatSectors = 0;
    SizeAllocationTables(dataSectors, fatSectors, difatSectors);
    const std::uint64_t totalSectors = dataSectors + fatSectors + difatSectors;
    // Checked before the casts to 32 bits below, and before the file is created, so a refusal
    // leaves no file behind.
    if (totalSectors > kMaxRegularSector || miniStreamBytes > kMaxStreamSize) {
        error = "the contents need more sectors than the file can address";
        return false;
    }

    // Sector order: FAT, DIFAT, directory, mini FAT, mini stream, streams.
    const auto firstDifat = static_cast<std::uint32_t>(fatSectors);
    // With 8 FAT sectors and no DIFAT the directory starts at sector 8; sector numbers count from
    // the sector after the header.
    const auto firstDir = static_cast<std::uint32_t>(firstDifat + difatSectors);
    const auto firstMiniFat = static_cast<std::uint32_t>(firstDir + dirSectors);
    const auto firstMiniStream = static_cast<std::uint32_t>(firstMiniFat + miniFatSectors);
    std::uint32_t next = static_cast<std::uint32_t>(firstMiniStream + miniStreamSectors);
    // This loop and the write loop at the end visit the same entries in the same order with the
    // same size test, so each large stream lands at the sector given here.
    for (std::uint32_t id = 1; id < count; ++id) {
        const Entry& e = entries_[id];
        if (e.type == kStream && e.bytes.size() >= kMiniStreamCutoff) {
            start[id] = next;
            next += static_cast<std::uint32_t>(CeilDiv(e.bytes.size(), kSectorSize));
        }
    }

    // Starts as 0xFF so every slot not set below reads as kFreeSect, including slots past
    // totalSectors in the last FAT sector.
    std::vector<std::uint8_t> fat(fatSectors * kSectorSize, 0xFF);
    auto setFat = [&](std::uint32_t sector, std::uint32_t value) { Put32(&fat[std::size_t{sector} * 4], value); };
    // Links a run of consecutive sectors, e.g. chain(10, 3) sets 10 to 11, 11 to 12 and 12 to end
    // of chain; a length of 0 sets nothing.
    auto chain = [&](std::uint32_t first, std::uint64_t length) {
        for (std::uint64_t i = 0; i < length; ++i) {
            const auto s = static_cast<std::uint32_t>(first + i);
            setFat(s, i + 1 == length ? kEndOfChain : s + 1);
        }
    };
    // FAT and DIFAT sectors are marked with their own markers instead of being chained.
    for (std::uint32_t s = 0; s < fatSectors; ++s) setFat(s, kFatSect);
    for (std::uint32_t s = 0; s < difatSectors; ++s) setFat(firstDifat + s, kDifSect);
    chain(firstDir, dirSectors);
    chain(firstMiniFat, miniFatSectors);
    chain(firstMiniStream, miniStreamSectors);
    for (std::uint32_t id = 1; id < count; ++id) {
        const Entry& e = entries_[id];
        if (e.type == kStream && e.bytes.size() >= kMiniStreamCutoff)
            chain(start[id], CeilDiv(e.bytes.size(), kSectorSize));
    }

    const SectorPlan plan{fatSectors, difatSectors, miniFatSectors, firstDifat, firstDir, firstMiniFat};
    std::vector<std::uint8_t> header(kSectorSize, 0);
    // Filled with 0xFF so DIFAT slots past the last FAT sector read as free.
    std::vector<std::uint8_t> difat(difatSectors * kSectorSize, 0xFF);
    FillHeaderAndDifat(fileClassId_.data(), plan, header, difat);

    std::vector<std::uint8_t> dir(dirSectors * kSectorSize, 0);
    // Every slot of the last directory sector is written; slots past count get kNoStream links and
    // zeros elsewhere, which marks them unused.
    for (std::uint32_t id = 0; id < dirSectors * kEntriesPerSector; ++id) {
        std::uint8_t* p = &dir[std::size_t{id} * 128];
        Put32(p + 68, kNoStream);
        Put32(p + 72, kNoStream);
        Put32(p + 76, kNoStream);
        if (id >= count) continue;
        const Entry& e = entries_[id];
        // The zeroed buffer supplies the terminating 0 unit after the name, and the stored length
        // counts it: "Root Entry" has 10 units and records 22 bytes.
        for (std::size_t i = 0; i < e.name.size(); ++i) Put16(p + i * 2, e.name[i]);
        Put16(p + 64, static_cast<std::uint16_t>((e.name.size() + 1) * 2));
        p[66] = e.type;
        p[67] = links.color[id];
        Put32(p + 68, links.left[id]);
        Put32(p + 72, links.right[id]);
        Put32(p + 76, links.child[id]);
        if (e.type != kStream) std::memcpy(p + 80, e.classId.data(), 16);
        // The root entry's start and size describe the mini stream as a whole.
        if (e.type == kRootStorage) {
            Put32(p + 116, miniStreamSectors ? firstMiniStream : kEndOfChain);
            Put64(p + 120, miniStreamBytes);
        } else if (e.type == kStream) {
            Put32(p + 116, start[id]);
            Put64(p + 120, e.bytes.size());
        }
    }

    // Built like the FAT: 0xFF marks free mini sectors, zeros pad the mini stream, and each small
    // stream's run of mini sectors is chained in order.
    std::vector<std::uint8_t> miniFat(miniFatSectors * kSectorSize, 0xFF);
    std::vector<std::uint8_t> miniStream(miniStreamSectors * kSectorSize, 0);
    for (std::uint32_t id = 1; id < count; ++id) {
        const Entry& e = entries_[id];
        if (e.type != kStream || e.bytes.empty() || e.bytes.size() >= kMiniStreamCutoff) continue;
        const std::uint64_t n = CeilDiv(e.bytes.size(), kMiniSectorSize);
        for (std::uint64_t i = 0; i < n; ++i) {
            const auto s = static_cast<std::uint32_t>(start[id] + i);
            Put32(&miniFat[std::size_t{s} * 4], i + 1 == n ? kEndOfChain : s + 1);
        }
        std::memcpy(&miniStream[std::size_t{start[id]} * kMiniSectorSize], e.bytes.data(), e.bytes.size());
    }

    SectorWriter out(path, error);
    if (!out.ok()) return false;
    // Must follow the sector order fixed above: header, FAT, DIFAT, directory, mini FAT, mini
    // stream, then large streams each padded to whole sectors.
    out.Write(header.data(), header.size());
    out.Write(fat.data(), fat.size());
    out.Write(difat.data(), difat.size());
    out.Write(dir.data(), dir.size());
    out.Write(miniFat.data(), miniFat.size());
    out.Write(miniStream.data(), miniStream.size());
    for (std::uint32_t id = 1; id < count; ++id) {
        const Entry& e = entries_[id];
        if (e.type != kStream || e.bytes.size() < kMiniStreamCutoff) continue;
        out.Write(e.bytes.data(), e.bytes.size());
        out.Pad(e.bytes.size());
    }
    // Returns false if any write, flush or close failed; error then holds the first message.
    return out.Finish();
}

}  // namespace korvel::aaf
