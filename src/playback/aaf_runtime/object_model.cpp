// Index of this file:
// [SECTION] Identifiers, pids and the class table
// [SECTION] Object basics: interfaces, references, properties
// [SECTION] File and header
// [SECTION] Dictionary and definitions
// [SECTION] Mobs, descriptors and locators
// [SECTION] Components, parameters, slots and events
// [SECTION] Saving: stored objects and the meta-dictionary
// [SECTION] New files
#include "playback/aaf_runtime/object_model.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <new>
#include <random>

#include "playback/aaf_runtime/meta_model.h"

namespace korvel::aafrt {

namespace {

// Every method runs its body here: no exception leaves the runtime.
template <typename Body>
AAFRESULT Guard(Body body) noexcept {
    // Out-of-memory is reported as AAFRESULT_NOMEMORY, kept apart from every other exception,
    // which becomes AAFRESULT_UNEXPECTED_EXCEPTION. Each public method wraps its body in a lambda
    // passed here, so the body's own return codes pass through unchanged.
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return AAFRESULT_NOMEMORY;
    } catch (...) {
        return AAFRESULT_UNEXPECTED_EXCEPTION;
    }
}

// [SECTION] Identifiers, pids and the class table

// Answers the runtime's own object behind an interface pointer.
constexpr aafUID_t kIID_RuntimeObject = {0x4b5652ffu, 0x4141, 0x4646, {0x80, 0x00, 0x4b, 0x6f, 0x72, 0x76, 0x65, 0x6c}};

// Copies field by field from the interface's UID layout into the runtime's Auid; ToUid further
// down does the reverse. The runtime works in Auid, while callers pass aafUID_t.
aaf::Auid ToAuid(const aafUID_t& u) {
    aaf::Auid a;
    a.data1 = u.Data1;
    a.data2 = u.Data2;
    a.data3 = u.Data3;
    for (int i = 0; i < 8; ++i) a.data4[i] = u.Data4[i];
    return a;
}

// These three class ids belong to the meta-model kinds, which have no row in ClassTable. ClassOf
// checks for them before it searches the table.
constexpr aafUID_t kClassDefinitionClass = {0x0d010101u, 0x0201, 0x0000, {0x06, 0x0e, 0x2b, 0x34, 0x02, 0x06, 0x01, 0x01}};
constexpr aafUID_t kTypeDefinitionRecordClass = {0x0d010101u, 0x020d, 0x0000, {0x06, 0x0e, 0x2b, 0x34, 0x02, 0x06, 0x01, 0x01}};
constexpr aafUID_t kMetaDictionaryClass = {0x0d010101u, 0x0225, 0x0000, {0x06, 0x0e, 0x2b, 0x34, 0x02, 0x06, 0x01, 0x01}};

// The two data definitions CreateNewFile puts in every new dictionary, and the type id that
// parameter values fall back to when their definition names no type.
constexpr aafUID_t kSoundDef = {0x01030202, 0x0200, 0x0000, {0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x01}};
constexpr aafUID_t kTimecodeDef = {0x01030201, 0x0100, 0x0000, {0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x01}};
constexpr aafUID_t kRationalType = {0x03010100, 0x0000, 0x0000, {0x06, 0x0e, 0x2b, 0x34, 0x01, 0x04, 0x01, 0x01}};

// Pids of the properties written (local identifiers of the baseline).
enum Pid : std::uint16_t {
    // Pids that hold objects are named in PropertyName. Pids that hold plain bytes only ever reach
    // SetData.
    kRootMetaDictionary = 0x0001, kRootHeader = 0x0002,
    kMetaClassDefinitions = 0x0003, kMetaTypeDefinitions = 0x0004,
    kMetaIdentification = 0x0005, kMetaName = 0x0006, kMetaDescription = 0x0007,
    kClassParent = 0x0008, kClassIsConcrete = 0x000A,
    kComponentDataDefinition = 0x0201, kComponentLength = 0x0202,
    kEventPosition = 0x0601, kEventComment = 0x0602,
    kOperationGroupOperation = 0x0B01, kOperationGroupInputs = 0x0B02, kOperationGroupParameters = 0x0B03,
    kSequenceComponents = 0x1001,
    kSourceReferenceID = 0x1101, kSourceReferenceSlotID = 0x1102,
    kSourceClipStartTime = 0x1201,
    kTimecodeStart = 0x1501, kTimecodeFPS = 0x1502, kTimecodeDrop = 0x1503,
    kTransitionOperationGroup = 0x1801, kTransitionCutPoint = 0x1802,
    kContentMobs = 0x1901, kContentEssenceData = 0x1902,
    kEssenceDataMobID = 0x2701,
    kControlPointValue = 0x1A02, kControlPointTime = 0x1A03,
    kDefIdentification = 0x1B01, kDefName = 0x1B02, kDefDescription = 0x1B03,
    kOperationDefDataDefinition = 0x1E01, kOperationDefIsTimeWarp = 0x1E02, kOperationDefNumberInputs = 0x1E07,
    kOperationDefParametersDefined = 0x1E09,
    kParameterDefType = 0x1F01,
    kDictionaryOperationDefinitions = 0x2603, kDictionaryParameterDefinitions = 0x2604,
    kDictionaryDataDefinitions = 0x2605, kDictionaryInterpolationDefinitions = 0x2609,
    kEssenceDescriptorLocator = 0x2F01,
    kFileDescriptorSampleRate = 0x3001, kFileDescriptorLength = 0x3002,
    kWAVEDescriptorSummary = 0x3801,
    kHeaderByteOrder = 0x3B01, kHeaderLastModified = 0x3B02, kHeaderContent = 0x3B03, kHeaderDictionary = 0x3B04,
    kHeaderVersion = 0x3B05, kHeaderIdentificationList = 0x3B06, kHeaderObjectModelVersion = 0x3B07,
    kIdentCompanyName = 0x3C01, kIdentProductName = 0x3C02, kIdentProductVersion = 0x3C03,
    kIdentProductVersionString = 0x3C04, kIdentProductID = 0x3C05, kIdentDate = 0x3C06,
    kIdentToolkitVersion = 0x3C07, kIdentPlatform = 0x3C08, kIdentGenerationAUID = 0x3C09,
    kNetworkLocatorURL = 0x4001,
    kMobID = 0x4401, kMobName = 0x4402, kMobSlots = 0x4403, kMobLastModified = 0x4404, kMobCreationTime = 0x4405,
    kMobUsageCode = 0x4408,
    kSourceMobEssenceDescription = 0x4701,
    kSlotID = 0x4801, kSlotName = 0x4802, kSlotSegment = 0x4803, kSlotPhysicalTrackNumber = 0x4804,
    kEventSlotEditRate = 0x4901,
    kTimelineSlotEditRate = 0x4B01, kTimelineSlotOrigin = 0x4B02,
    kParameterDefinition = 0x4C01,
    kConstantValueValue = 0x4D01,
    kVaryingValueInterpolation = 0x4E01, kVaryingValuePointList = 0x4E02,
};

// Names that strong references and collections take their storages from.
const char* PropertyName(std::uint16_t pid) {
    // Only strong references and reference vectors or sets are stored with a name. A pid with no
    // case here is stored under the generic "Property", so a new object-holding pid needs its own
    // case.
    switch (pid) {
    case kRootMetaDictionary: return "MetaDictionary";
    case kRootHeader: return "Header";
    case kMetaClassDefinitions: return "ClassDefinitions";
    case kMetaTypeDefinitions: return "TypeDefinitions";
    case kOperationGroupInputs: return "InputSegments";
    case kOperationGroupParameters: return "Parameters";
    case kSequenceComponents: return "Components";
    case kTransitionOperationGroup: return "OperationGroup";
    case kContentMobs: return "Mobs";
    case kContentEssenceData: return "EssenceData";
    case kOperationDefParametersDefined: return "ParametersDefined";
    case kDictionaryOperationDefinitions: return "OperationDefinitions";
    case kDictionaryParameterDefinitions: return "ParameterDefinitions";
    case kDictionaryDataDefinitions: return "DataDefinitions";
    case kDictionaryInterpolationDefinitions: return "InterpolationDefinitions";
    case kEssenceDescriptorLocator: return "Locator";
    case kHeaderContent: return "Content";
    case kHeaderDictionary: return "Dictionary";
    case kHeaderIdentificationList: return "IdentificationList";
    case kMobSlots: return "Slots";
    case kSourceMobEssenceDescription: return "EssenceDescription";
    case kSlotSegment: return "Segment";
    case kVaryingValuePointList: return "PointList";
    default: return "Property";
    }
}

// The size of the key a set is indexed by: a mob id or an AUID.
std::uint8_t KeySizeOf(std::uint16_t keyPid) {
    // A mob id is 32 bytes: the 16 raw bytes plus the 16-byte material AUID that MobIdBytes
    // writes. Every other key is a 16-byte AUID. So kMobID gives 32 and kDefIdentification gives
    // 16.
    return keyPid == kMobID || keyPid == kEssenceDataMobID ? 32 : 16;
}

// Where weak references point: paths of pids from the root.
const aaf::PropertyPath kDataDefinitionsPath = {kRootHeader, kHeaderDictionary, kDictionaryDataDefinitions};
const aaf::PropertyPath kOperationDefinitionsPath = {kRootHeader, kHeaderDictionary, kDictionaryOperationDefinitions};
const aaf::PropertyPath kParameterDefinitionsPath = {kRootHeader, kHeaderDictionary, kDictionaryParameterDefinitions};
const aaf::PropertyPath kInterpolationDefinitionsPath = {kRootHeader, kHeaderDictionary,
                                                         kDictionaryInterpolationDefinitions};
// Type definitions hang off the meta-dictionary, not the header. That is why this path starts at a
// different root pid.
const aaf::PropertyPath kTypeDefinitionsPath = {kRootMetaDictionary, kMetaTypeDefinitions};

// One row per AAF class this runtime knows. The root class names itself as its parent. Rows that
// are not concrete carry Kind::File only as a placeholder, because ClassOf and CreateInstance skip
// them.
struct ClassInfo {
    aafUID_t id;
    const char* name;
    aafUID_t parent;
    Kind kind;        // what CreateInstance makes
    bool concrete;
};

// The function-local static is built on the first call and then shared. All lookups into it are
// linear scans.
const std::vector<ClassInfo>& ClassTable() {
    static const std::vector<ClassInfo> table = {
        {AUID_AAFInterchangeObject, "InterchangeObject", AUID_AAFInterchangeObject, Kind::File, false},
        {AUID_AAFComponent, "Component", AUID_AAFInterchangeObject, Kind::File, false},
        {AUID_AAFSegment, "Segment", AUID_AAFComponent, Kind::File, false},
        {AUID_AAFEvent, "Event", AUID_AAFSegment, Kind::File, false},
        {AUID_AAFCommentMarker, "CommentMarker", AUID_AAFEvent, Kind::CommentMarker, true},
        {AUID_AAFFiller, "Filler", AUID_AAFSegment, Kind::Filler, true},
        {AUID_AAFOperationGroup, "OperationGroup", AUID_AAFSegment, Kind::OperationGroup, true},
        {AUID_AAFSequence, "Sequence", AUID_AAFSegment, Kind::Sequence, true},
        {AUID_AAFSourceReference, "SourceReference", AUID_AAFSegment, Kind::File, false},
        {AUID_AAFSourceClip, "SourceClip", AUID_AAFSourceReference, Kind::SourceClip, true},
        {AUID_AAFTimecode, "Timecode", AUID_AAFSegment, Kind::Timecode, true},
        {AUID_AAFTransition, "Transition", AUID_AAFComponent, Kind::Transition, true},
        {AUID_AAFContentStorage, "ContentStorage", AUID_AAFInterchangeObject, Kind::ContentStorage, true},
        {AUID_AAFControlPoint, "ControlPoint", AUID_AAFInterchangeObject, Kind::ControlPoint, true},
        {AUID_AAFDefinitionObject, "DefinitionObject", AUID_AAFInterchangeObject, Kind::File, false},
        {AUID_AAFDataDefinition, "DataDefinition", AUID_AAFDefinitionObject, Kind::DataDef, true},
        {AUID_AAFOperationDefinition, "OperationDefinition", AUID_AAFDefinitionObject, Kind::OperationDef, true},
        {AUID_AAFParameterDefinition, "ParameterDefinition", AUID_AAFDefinitionObject, Kind::ParameterDef, true},
        {AUID_AAFInterpolationDefinition, "InterpolationDefinition", AUID_AAFDefinitionObject,
         Kind::InterpolationDef, true},
        {AUID_AAFDictionary, "Dictionary", AUID_AAFInterchangeObject, Kind::Dictionary, true},
        {AUID_AAFEssenceDescriptor, "EssenceDescriptor", AUID_AAFInterchangeObject, Kind::File, false},
        {AUID_AAFFileDescriptor, "FileDescriptor", AUID_AAFEssenceDescriptor, Kind::File, false},
        {AUID_AAFWAVEDescriptor, "WAVEDescriptor", AUID_AAFFileDescriptor, Kind::WAVEDescriptor, true},
        {AUID_AAFHeader, "Header", AUID_AAFInterchangeObject, Kind::Header, true},
        {AUID_AAFIdentification, "Identification", AUID_AAFInterchangeObject, Kind::Identification, true},
        {AUID_AAFLocator, "Locator", AUID_AAFInterchangeObject, Kind::File, false},
        {AUID_AAFNetworkLocator, "NetworkLocator", AUID_AAFLocator, Kind::NetworkLocator, true},
        {AUID_AAFMob, "Mob", AUID_AAFInterchangeObject, Kind::File, false},
        {AUID_AAFCompositionMob, "CompositionMob", AUID_AAFMob, Kind::CompositionMob, true},
        {AUID_AAFMasterMob, "MasterMob", AUID_AAFMob, Kind::MasterMob, true},
        {AUID_AAFSourceMob, "SourceMob", AUID_AAFMob, Kind::SourceMob, true},
        {AUID_AAFMobSlot, "MobSlot", AUID_AAFInterchangeObject, Kind::File, false},
        {AUID_AAFEventMobSlot, "EventMobSlot", AUID_AAFMobSlot, Kind::EventMobSlot, true},
        {AUID_AAFTimelineMobSlot, "TimelineMobSlot", AUID_AAFMobSlot, Kind::TimelineMobSlot, true},
        {AUID_AAFParameter, "Parameter", AUID_AAFInterchangeObject, Kind::File, false},
        {AUID_AAFConstantValue, "ConstantValue", AUID_AAFParameter, Kind::ConstantValue, true},
        {AUID_AAFVaryingValue, "VaryingValue", AUID_AAFParameter, Kind::VaryingValue, true},
    };
    return table;
}

// Overload for ids that arrive through the interface, compared in their aafUID_t form.
const ClassInfo* FindClass(const aafUID_t& id) {
    for (const ClassInfo& c : ClassTable())
        if (c.id == id) return &c;
    return nullptr;
}

// Overload for ids the runtime already holds as Auid. Each row is converted before it is compared.
const ClassInfo* FindClass(const aaf::Auid& id) {
    for (const ClassInfo& c : ClassTable())
        if (ToAuid(c.id) == id) return &c;
    return nullptr;
}

// Returns the class id an object of this kind is created with. The three meta kinds are answered
// first because the table has no rows for them.
aaf::Auid ClassOf(Kind kind) {
    switch (kind) {
    case Kind::MetaDictionary: return ToAuid(kMetaDictionaryClass);
    case Kind::MetaClass: return ToAuid(kClassDefinitionClass);
    case Kind::MetaType: return ToAuid(kTypeDefinitionRecordClass);
    default: break;
    }
    // Abstract rows are skipped, so every concrete kind maps to its one concrete row.
    for (const ClassInfo& c : ClassTable())
        if (c.concrete && c.kind == kind) return ToAuid(c.id);
    // Kinds with no concrete row, such as File, ClassDef and PluginManager, get a
    // default-constructed Auid.
    return {};
}

// Copies characters up to the terminating zero. A null pointer gives an empty string, so optional
// text arguments can be passed straight through.
std::u16string Text(const aafCharacter* s) {
    std::u16string out;
    if (s)
        while (*s) out.push_back(*s++);
    return out;
}

// Small encoders that turn one value into the byte vector SetData stores. The byte layout is
// whatever the aaf Append helpers write.
std::vector<std::uint8_t> U16(std::uint16_t v) { std::vector<std::uint8_t> b; aaf::AppendU16(b, v); return b; }
std::vector<std::uint8_t> U32(std::uint32_t v) { std::vector<std::uint8_t> b; aaf::AppendU32(b, v); return b; }
std::vector<std::uint8_t> I64(std::int64_t v) {
    std::vector<std::uint8_t> b;
    aaf::AppendU64(b, static_cast<std::uint64_t>(v));
    return b;
}
std::vector<std::uint8_t> Rational(const aafRational_t& r) {
    std::vector<std::uint8_t> b;
    aaf::AppendRational(b, {r.numerator, r.denominator});
    return b;
}
// Builds the 32-byte key: 16 bytes read from SMPTELabel onward, then the encoded material AUID.
// GetMobID reads the same split back, and KeySizeOf's 32 matches it.
std::vector<std::uint8_t> MobIdBytes(const aafMobID_t& id) {
    std::vector<std::uint8_t> b(reinterpret_cast<const std::uint8_t*>(id.SMPTELabel),
                                reinterpret_cast<const std::uint8_t*>(id.SMPTELabel) + 16);
    aaf::AppendAuid(b, ToAuid(id.material));
    return b;
}
// Stamps the current time in UTC through POSIX gmtime_r.
std::vector<std::uint8_t> Now() {
    const std::time_t t = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&t, &utc);
    std::vector<std::uint8_t> b;
    // tm_year counts from 1900 and tm_mon from 0, so both are shifted before encoding. The last
    // field is stored as zero.
    aaf::AppendTimeStamp(b, {static_cast<std::int16_t>(utc.tm_year + 1900), static_cast<std::uint8_t>(utc.tm_mon + 1),
                             static_cast<std::uint8_t>(utc.tm_mday), static_cast<std::uint8_t>(utc.tm_hour),
                             static_cast<std::uint8_t>(utc.tm_min), static_cast<std::uint8_t>(utc.tm_sec), 0});
    return b;
}

// A fresh random AUID (version 4 layout) for mob materials and generations.
aaf::Auid RandomAuid() {
    // Each thread gets its own engine, seeded once from random_device mixed with the steady clock.
    // Threads therefore never share generator state.
    static thread_local std::mt19937_64 rng{std::random_device{}() ^
                                            static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count())};
    const std::uint64_t a = rng(), b = rng();
    aaf::Auid id;
    id.data1 = static_cast<std::uint32_t>(a);
    id.data2 = static_cast<std::uint16_t>(a >> 32);
    // data1 takes the low 32 bits of a, data2 the next 16 bits, and data3 the top 12 bits with the
    // version nibble forced to 4. For example, a top half of 0xABCD becomes 0x4BCD.
    id.data3 = static_cast<std::uint16_t>(((a >> 48) & 0x0FFF) | 0x4000);
    for (int i = 0; i < 8; ++i) id.data4[i] = static_cast<std::uint8_t>(b >> (8 * i));
    // Forces the two top bits of data4[0] to binary 10. For example, 0xFF becomes 0xBF and 0x12
    // becomes 0x92.
    id.data4[0] = static_cast<std::uint8_t>((id.data4[0] & 0x3F) | 0x80);
    return id;
}

// Inverse of ToAuid. CreateInstance uses it to put a fresh random AUID into a mob id's material
// field.
aafUID_t ToUid(const aaf::Auid& a) {
    aafUID_t u{a.data1, a.data2, a.data3, {}};
    for (int i = 0; i < 8; ++i) u.Data4[i] = a.data4[i];
    return u;
}

}  // namespace

// Converts UTF-16 to UTF-8 so the path can be passed to fopen. Valid pairs are combined, lone
// surrogates in U+DC80..U+DCFF give back a raw byte, and any other lone surrogate becomes U+FFFD.
std::string ToUtf8(const std::u16string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        // The pair test comes first, so a high surrogate followed by, say, U+DC80 is read as one
        // character and not as an escaped byte.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
            // For example, D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra ++i
            // skips the low half.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xDC80 && c < 0xDD00) {
            // A lone U+DC80..U+DCFF carries a path byte that is not UTF-8.
            out.push_back(static_cast<char>(c - 0xDC00));
            continue;
        } else if (c >= 0xD800 && c < 0xE000) {
            c = 0xFFFD;
        }
        // Chooses 1 to 4 bytes by code point range.
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            // For example, U+00E9 gives 0xC0|3 = 0xC3, then 0x80|0x29 = 0xA9.
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

// [SECTION] Object basics: interfaces, references, properties

Object::Object(Kind kind, std::shared_ptr<FileState> state)
    : kind_(kind), classId_(ClassOf(kind)), state_(std::move(state)) {}

// Drops the reference this object holds on each child in its properties. Weak references keep only
// keys, so they release nothing.
Object::~Object() {
    for (Property& p : properties_)
        for (Object* o : p.objects) o->Release();
    // A File object also owns the header and meta-dictionary through the shared state. They are
    // not children in its properties.
    if (kind_ == Kind::File && state_) {
        Object* header = state_->header;
        Object* meta = state_->metaDictionary;
        // The state pointers are cleared before the releases. Any object torn down below then sees
        // no header, and never one that is half destroyed.
        state_->header = nullptr;
        state_->metaDictionary = nullptr;
        if (header) header->Release();
        if (meta) meta->Release();
    }
}

// Recovers the runtime object behind any interface this runtime handed out. The private IID makes
// QueryInterface return this without counting a reference, so the caller must not Release the
// result. Anything that is not a runtime object gives null.
Object* Object::From(IAAFUnknown* p) {
    if (!p) return nullptr;
    void* out = nullptr;
    if (p->QueryInterface(kIID_RuntimeObject, &out) != AAFRESULT_SUCCESS) return nullptr;
    return static_cast<Object*>(out);
}

// Decides interface support by kind alone. QueryInterface consults it before casting, so adding a
// kind means adding its IIDs here.
bool Object::Supports(const aafUID_t& iid) const {
    const bool component = kind_ == Kind::SourceClip || kind_ == Kind::Sequence || kind_ == Kind::Filler ||
                           kind_ == Kind::Transition || kind_ == Kind::Timecode || kind_ == Kind::OperationGroup ||
                           kind_ == Kind::CommentMarker;
    const bool mob = kind_ == Kind::SourceMob || kind_ == Kind::MasterMob || kind_ == Kind::CompositionMob;
    // Every kind answers IAAFUnknown.
    if (iid == IID_IAAFUnknown) return true;
    if (iid == IID_IAAFFile) return kind_ == Kind::File;
    if (iid == IID_IAAFHeader) return kind_ == Kind::Header;
    if (iid == IID_IAAFDictionary) return kind_ == Kind::Dictionary;
    if (iid == IID_IAAFClassDef) return kind_ == Kind::ClassDef;
    if (iid == IID_IAAFPluginManager) return kind_ == Kind::PluginManager;
    if (iid == IID_IAAFDataDef) return kind_ == Kind::DataDef;
    if (iid == IID_IAAFTypeDef) return kind_ == Kind::MetaType;
    if (iid == IID_IAAFParameterDef) return kind_ == Kind::ParameterDef;
    if (iid == IID_IAAFOperationDef) return kind_ == Kind::OperationDef;
    if (iid == IID_IAAFInterpolationDef) return kind_ == Kind::InterpolationDef;
    if (iid == IID_IAAFMob || iid == IID_IAAFMob2) return mob;
    if (iid == IID_IAAFSourceMob) return kind_ == Kind::SourceMob;
    if (iid == IID_IAAFMasterMob) return kind_ == Kind::MasterMob;
    if (iid == IID_IAAFCompositionMob) return kind_ == Kind::CompositionMob;
    // Only WAVE descriptors exist, so all three descriptor interfaces resolve to that one kind.
    if (iid == IID_IAAFEssenceDescriptor || iid == IID_IAAFFileDescriptor || iid == IID_IAAFWAVEDescriptor)
        return kind_ == Kind::WAVEDescriptor;
    if (iid == IID_IAAFLocator || iid == IID_IAAFNetworkLocator) return kind_ == Kind::NetworkLocator;
    if (iid == IID_IAAFComponent) return component;
    // A transition is a component but not a segment, so it cannot be set as a slot's segment
    // through IAAFSegment.
    if (iid == IID_IAAFSegment) return component && kind_ != Kind::Transition;
    if (iid == IID_IAAFSourceClip) return kind_ == Kind::SourceClip;
    if (iid == IID_IAAFSequence) return kind_ == Kind::Sequence;
    if (iid == IID_IAAFFiller) return kind_ == Kind::Filler;
    if (iid == IID_IAAFTransition) return kind_ == Kind::Transition;
    if (iid == IID_IAAFTimecode) return kind_ == Kind::Timecode;
    if (iid == IID_IAAFOperationGroup) return kind_ == Kind::OperationGroup;
    if (iid == IID_IAAFParameter) return kind_ == Kind::ConstantValue || kind_ == Kind::VaryingValue;
    if (iid == IID_IAAFConstantValue) return kind_ == Kind::ConstantValue;
    if (iid == IID_IAAFVaryingValue) return kind_ == Kind::VaryingValue;
    if (iid == IID_IAAFControlPoint) return kind_ == Kind::ControlPoint;
    if (iid == IID_IAAFMobSlot || iid == IID_IAAFMobSlot2)
        return kind_ == Kind::TimelineMobSlot || kind_ == Kind::EventMobSlot;
    if (iid == IID_IAAFTimelineMobSlot) return kind_ == Kind::TimelineMobSlot;
    if (iid == IID_IAAFEventMobSlot) return kind_ == Kind::EventMobSlot;
    if (iid == IID_IAAFEvent || iid == IID_IAAFCommentMarker) return kind_ == Kind::CommentMarker;
    return false;
}

// Hands out the interface pointer for an IID and counts one reference for the caller on success.
AAFRESULT Object::QueryInterface(const aafUID_t& iid, void** out) {
    return Guard([&]() -> AAFRESULT {
        if (!out) return AAFRESULT_NULL_PARAM;
        *out = nullptr;
        // The private IID is answered before Supports and without ++refs_, which is what lets
        // Object::From peek without owning.
        if (iid == kIID_RuntimeObject) {
            *out = this;
            return AAFRESULT_SUCCESS;
        }
        // Refused interfaces fail here, before any cast is tried.
        if (!Supports(iid)) return AAFRESULT_NO_INTERFACE;
        void* p = nullptr;
// Each expansion tests one IID and static_casts this to that base. The pointer handed out is
// therefore the matching sub-object of Object.
#define KORVEL_QI(name) \
    if (iid == IID_##name) p = static_cast<name*>(this);
        KORVEL_QI(IAAFFile) KORVEL_QI(IAAFHeader) KORVEL_QI(IAAFDictionary) KORVEL_QI(IAAFClassDef)
        KORVEL_QI(IAAFPluginManager) KORVEL_QI(IAAFDataDef) KORVEL_QI(IAAFTypeDef) KORVEL_QI(IAAFParameterDef)
        KORVEL_QI(IAAFOperationDef) KORVEL_QI(IAAFInterpolationDef) KORVEL_QI(IAAFMob) KORVEL_QI(IAAFSourceMob)
        KORVEL_QI(IAAFMasterMob) KORVEL_QI(IAAFCompositionMob) KORVEL_QI(IAAFEssenceDescriptor)
        KORVEL_QI(IAAFFileDescriptor) KORVEL_QI(IAAFWAVEDescriptor) KORVEL_QI(IAAFLocator)
        KORVEL_QI(IAAFNetworkLocator) KORVEL_QI(IAAFComponent) KORVEL_QI(IAAFSegment) KORVEL_QI(IAAFSourceClip)
        KORVEL_QI(IAAFSequence) KORVEL_QI(IAAFFiller) KORVEL_QI(IAAFTransition) KORVEL_QI(IAAFTimecode)
        KORVEL_QI(IAAFOperationGroup) KORVEL_QI(IAAFParameter) KORVEL_QI(IAAFConstantValue)
        KORVEL_QI(IAAFVaryingValue) KORVEL_QI(IAAFControlPoint) KORVEL_QI(IAAFMobSlot)
        KORVEL_QI(IAAFTimelineMobSlot) KORVEL_QI(IAAFEventMobSlot) KORVEL_QI(IAAFEvent) KORVEL_QI(IAAFCommentMarker)
        KORVEL_QI(IAAFMob2) KORVEL_QI(IAAFMobSlot2)
#undef KORVEL_QI
        if (iid == IID_IAAFUnknown) p = Unknown();
        // Covers an IID that Supports accepts but no cast above matched.
        if (!p) return AAFRESULT_NO_INTERFACE;
        // The reference is counted only once a pointer is really handed out, so failed calls leave
        // the count unchanged.
        ++refs_;
        *out = p;
        return AAFRESULT_SUCCESS;
    });
}

// Returns the new count, as COM-style reference counting expects.
std::uint32_t Object::AddRef() { return ++refs_; }

// When the count reaches zero the object deletes itself, together with every child it still holds
// through its destructor. The caller must not touch it after its last Release.
std::uint32_t Object::Release() {
    const std::uint32_t left = --refs_;
    if (left == 0) delete this;
    return left;
}

// Finds or creates the property with this pid. The form is used only when creating, so an existing
// property keeps the form it was first made with.
Property& Object::Prop(std::uint16_t pid, aaf::StoredForm form) {
    for (Property& p : properties_)
        if (p.pid == pid) return p;
    Property p;
    p.pid = pid;
    p.form = form;
    properties_.push_back(std::move(p));
    return properties_.back();
}

// Read-only lookup. It returns null when absent and never creates a property.
const Property* Object::FindProp(std::uint16_t pid) const {
    for (const Property& p : properties_)
        if (p.pid == pid) return &p;
    return nullptr;
}

// Replaces any earlier bytes in full, so setters can be called again to overwrite.
void Object::SetData(std::uint16_t pid, std::vector<std::uint8_t> bytes) {
    Prop(pid, aaf::StoredForm::Data).bytes = std::move(bytes);
}

// Attaches an object to a vector or set, keeping insertion order. An object may have only one
// owner: it is refused if already attached, if it is this object, or if it is a File. On success
// the owner takes its own reference.
bool Object::AppendChild(std::uint16_t pid, aaf::StoredForm form, Object* child) {
    if (child->attached_ || child == this || child->kind_ == Kind::File) return false;
    Prop(pid, form).objects.push_back(child);
    child->AddRef();
    child->attached_ = true;
    return true;
}

// For single strong references: it replaces whatever was held before. The check comes first, so a
// refused call leaves the old child in place.
bool Object::SetChild(std::uint16_t pid, Object* child) {
    if (child->attached_ || child == this) return false;
    Property& p = Prop(pid, aaf::StoredForm::StrongReference);
    // Detached old children can be attached elsewhere afterwards. They are deleted if this was
    // their last reference.
    for (Object* old : p.objects) {
        old->attached_ = false;
        old->Release();
    }
    p.objects.clear();
    p.objects.push_back(child);
    child->AddRef();
    child->attached_ = true;
    return true;
}

// A weak reference holds exactly one key. Calling again replaces both the key and the target path.
void Object::SetWeak(std::uint16_t pid, const aaf::PropertyPath& target, std::uint16_t keyPid,
                     std::vector<std::uint8_t> key) {
    Property& p = Prop(pid, aaf::StoredForm::WeakReference);
    p.target = target;
    p.keyPid = keyPid;
    p.keys.assign(1, std::move(key));
}

// Meta classes and types keep their id under the meta pid, and definitions under the definition
// pid. The empty result for an unset id is what Register treats as not initialised.
std::vector<std::uint8_t> Object::Identification() const {
    const std::uint16_t pid = (kind_ == Kind::MetaClass || kind_ == Kind::MetaType) ? kMetaIdentification
                                                                                      : kDefIdentification;
    const Property* p = FindProp(pid);
    return p ? p->bytes : std::vector<std::uint8_t>{};
}

// Reached through the header in the shared state, so any object of the same file can find the
// dictionary. It gives null for state with no header, such as the plugin manager's.
Object* Object::Dictionary() const {
    if (!state_ || !state_->header) return nullptr;
    const Property* p = state_->header->FindProp(kHeaderDictionary);
    return p && !p->objects.empty() ? p->objects.front() : nullptr;
}

// Matches the encoded AUID against each element's Identification bytes. The element is returned
// without taking a reference; HandOut adds the caller's reference.
Object* Object::DictionaryElement(std::uint16_t setPid, const aafUID_t& id) const {
    const std::vector<std::uint8_t> key = aaf::EncodeAuid(ToAuid(id));
    const Object* owner = Dictionary();
    // Type definitions live in the meta-dictionary's set, not in the dictionary.
    if (setPid == kMetaTypeDefinitions) owner = state_ ? state_->metaDictionary : nullptr;
    if (!owner) return nullptr;
    const Property* p = owner->FindProp(setPid);
    if (!p) return nullptr;
    for (Object* o : p->objects)
        if (o->Identification() == key) return o;
    return nullptr;
}

// Typed out-pointer helpers.
namespace {

// Turns a failed lookup into AAFRESULT_OBJECT_NOT_FOUND. For an object of the wrong kind,
// QueryInterface answers AAFRESULT_NO_INTERFACE.
template <typename I>
AAFRESULT HandOut(Object* o, const aafUID_t& iid, I** out) {
    if (!o) return AAFRESULT_OBJECT_NOT_FOUND;
    return o->QueryInterface(iid, reinterpret_cast<void**>(out));
}

}  // namespace

// [SECTION] File and header

AAFRESULT Object::GetHeader(IAAFHeader** out) {
    // Fails with AAFRESULT_NOT_OPEN once Close has run, even though the header still exists until
    // the File object is released.
    return Guard([&]() -> AAFRESULT {
        if (!out) return AAFRESULT_NULL_PARAM;
        *out = nullptr;
        if (!open) return AAFRESULT_NOT_OPEN;
        return HandOut(state_->header, IID_IAAFHeader, out);
    });
}

// May be called more than once. Each call rebuilds the whole stored tree from the live objects and
// writes it to the path that CreateNewFile claimed.
AAFRESULT Object::Save() {
    return Guard([&]() -> AAFRESULT {
        if (kind_ != Kind::File) return AAFRESULT_INVALID_PARAM;
        if (!open) return AAFRESULT_NOT_OPEN;
        // The header's modification time is refreshed before the tree is built, so the saved
        // header carries the time of this save.
        state_->header->SetData(kHeaderLastModified, Now());
        // The meta-dictionary is converted while the header tree is complete, because its ToStored
        // walks the header to find the classes in use.
        aaf::StoredObject root(ToAuid(AUID_AAFRoot));
        root.SetStrongReference(kRootMetaDictionary, PropertyName(kRootMetaDictionary),
                                state_->metaDictionary->ToStored());
        root.SetStrongReference(kRootHeader, PropertyName(kRootHeader), state_->header->ToStored());
        // The writer's error text is not passed on; every write failure becomes
        // AAFRESULT_FILE_WRITE.
        std::string error;
        if (!aaf::SaveStoredFile(path, aaf::ToClassId(ToAuid(kAAFFileKind_Aaf512Binary)), root, error))
            return AAFRESULT_FILE_WRITE;
        return AAFRESULT_SUCCESS;
    });
}

// Only clears the open flag. Nothing is written, so unsaved changes are lost, and objects are
// freed only when the File object's last reference goes.
AAFRESULT Object::Close() {
    return Guard([&]() -> AAFRESULT {
        if (kind_ != Kind::File) return AAFRESULT_INVALID_PARAM;
        if (!open) return AAFRESULT_NOT_OPEN;
        // After this, GetHeader and Save fail with AAFRESULT_NOT_OPEN.
        open = false;
        return AAFRESULT_SUCCESS;
    });
}

// Works from any object of the file, since the lookup goes through the shared state.
AAFRESULT Object::GetDictionary(IAAFDictionary** out) {
    return Guard([&]() -> AAFRESULT {
        if (!out) return AAFRESULT_NULL_PARAM;
        *out = nullptr;
        return HandOut(Dictionary(), IID_IAAFDictionary, out);
    });
}

// Called on the header. The mob goes into the content storage's Mobs set, and the only refusal
// comes from AppendChild: a mob already attached somewhere.
AAFRESULT Object::AddMob(IAAFMob* mob) {
    return Guard([&]() -> AAFRESULT {
        Object* m = Object::From(mob);
        if (!m) return AAFRESULT_NULL_PARAM;
        // Content storage exists only in files made by CreateNewFile; a header without it answers
        // AAFRESULT_NOT_INITIALIZED.
        const Property* content = FindProp(kHeaderContent);
        if (!content || content->objects.empty()) return AAFRESULT_NOT_INITIALIZED;
        if (!content->objects.front()->AppendChild(kContentMobs, aaf::StoredForm::StrongReferenceSet, m))
            return AAFRESULT_OBJECT_ALREADY_ATTACHED;
        return AAFRESULT_SUCCESS;
    });
}

// Answers zero, not an error, when there is no content storage or no mob yet.
AAFRESULT Object::CountMobs(aafNumSlots_t* count) {
    return Guard([&]() -> AAFRESULT {
        if (!count) return AAFRESULT_NULL_PARAM;
        const Property* content = FindProp(kHeaderContent);
        const Property* mobs = content && !content->objects.empty() ? content->objects.front()->FindProp(kContentMobs)
                                                                    : nullptr;
        *count = mobs ? static_cast<aafNumSlots_t>(mobs->objects.size()) : 0;
        return AAFRESULT_SUCCESS;
    });
}

// [SECTION] Dictionary and definitions

AAFRESULT Object::LookupClassDef(const aafUID_t& id, IAAFClassDef** out) {
    // Each call makes a new ClassDef object bound to the looked-up class; it is not stored in the
    // file. Abstract classes are found too, and CreateInstance refuses them later.
    return Guard([&]() -> AAFRESULT {
        if (!out) return AAFRESULT_NULL_PARAM;
        *out = nullptr;
        // Only classes in ClassTable are known; any other id is AAFRESULT_OBJECT_NOT_FOUND.
        const ClassInfo* info = FindClass(id);
        if (!info) return AAFRESULT_OBJECT_NOT_FOUND;
        auto* def = new Object(Kind::ClassDef, state_);
        def->SetClassAuid(ToAuid(id));
        *out = static_cast<IAAFClassDef*>(def);
        return AAFRESULT_SUCCESS;
    });
}

// A new file holds only the Sound and Timecode data definitions. Anything else is found only after
// RegisterDataDef.
AAFRESULT Object::LookupDataDef(const aafUID_t& id, IAAFDataDef** out) {
    return Guard([&]() -> AAFRESULT {
        if (!out) return AAFRESULT_NULL_PARAM;
        *out = nullptr;
        return HandOut(DictionaryElement(kDictionaryDataDefinitions, id), IID_IAAFDataDef, out);
    });
}

// Searches the meta-dictionary, which a new file seeds with the Rational type only.
AAFRESULT Object::LookupTypeDef(const aafUID_t& id, IAAFTypeDef** out) {
    return Guard([&]() -> AAFRESULT {
        if (!out) return AAFRESULT_NULL_PARAM;
        *out = nullptr;
        return HandOut(DictionaryElement(kMetaTypeDefinitions, id), IID_IAAFTypeDef, out);
    });
}

AAFRESULT Object::LookupParameterDef(const aafUID_t& id, IAAFParameterDef** out) {
    return Guard([&]() -> AAFRESULT {
        if (!out) return AAFRESULT_NULL_PARAM;
        *out = nullptr;
        return HandOut(DictionaryElement(kDictionaryParameterDefinitions, id), IID_IAAFParameterDef, out);
    });
}

AAFRESULT Object::LookupOperationDef(const aafUID_t& id, IAAFOperationDef** out) {
    return Guard([&]() -> AAFRESULT {
        if (!out) return AAFRESULT_NULL_PARAM;
        *out = nullptr;
        return HandOut(DictionaryElement(kDictionaryOperationDefinitions, id), IID_IAAFOperationDef, out);
    });
}

AAFRESULT Object::LookupInterpolationDef(const aafUID_t& id, IAAFInterpolationDef** out) {
    return Guard([&]() -> AAFRESULT {
        if (!out) return AAFRESULT_NULL_PARAM;
        *out = nullptr;
        return HandOut(DictionaryElement(kDictionaryInterpolationDefinitions, id), IID_IAAFInterpolationDef, out);
    });
}

namespace {

// Adds an initialised definition to one of the dictionary's sets, once.
AAFRESULT Register(Object* dictionary, std::uint16_t setPid, IAAFUnknown* def, Kind kind) {
    // Shared by the public Register methods and CreateNewFile. The definition must be of the kind
    // the set holds, must have an id, and its id must not already be in the set.
    Object* d = Object::From(def);
    if (!d) return AAFRESULT_NULL_PARAM;
    if (d->kind() != kind) return AAFRESULT_INVALID_PARAM;
    const std::vector<std::uint8_t> key = d->Identification();
    // Definitions get their id from Initialize, so registering before Initialize fails here.
    if (key.empty()) return AAFRESULT_NOT_INITIALIZED;
    if (const Property* set = dictionary->FindProp(setPid))
        for (const Object* o : set->objects)
            if (o->Identification() == key) return AAFRESULT_OBJECT_ALREADY_ATTACHED;
    // Can still fail when the definition is already owned by another object.
    if (!dictionary->AppendChild(setPid, aaf::StoredForm::StrongReferenceSet, d))
        return AAFRESULT_OBJECT_ALREADY_ATTACHED;
    // Set after the append so the property exists. At save time each element's key is read from
    // this pid.
    dictionary->Prop(setPid, aaf::StoredForm::StrongReferenceSet).keyPid = kDefIdentification;
    return AAFRESULT_SUCCESS;
}

}  // namespace

AAFRESULT Object::RegisterDataDef(IAAFDataDef* def) {
    return Guard([&] { return Register(this, kDictionaryDataDefinitions, def, Kind::DataDef); });
}
AAFRESULT Object::RegisterParameterDef(IAAFParameterDef* def) {
    return Guard([&] { return Register(this, kDictionaryParameterDefinitions, def, Kind::ParameterDef); });
}
AAFRESULT Object::RegisterOperationDef(IAAFOperationDef* def) {
    return Guard([&] { return Register(this, kDictionaryOperationDefinitions, def, Kind::OperationDef); });
}
AAFRESULT Object::RegisterInterpolationDef(IAAFInterpolationDef* def) {
    return Guard([&] { return Register(this, kDictionaryInterpolationDefinitions, def, Kind::InterpolationDef); });
}

// Called on a ClassDef from LookupClassDef, whose class id chooses what is made.
AAFRESULT Object::CreateInstance(const aafUID_t& iid, IAAFUnknown** out) {
    return Guard([&]() -> AAFRESULT {
        if (!out) return AAFRESULT_NULL_PARAM;
        *out = nullptr;
        // Abstract classes and unknown ids are refused.
        const ClassInfo* info = FindClass(classId_);
        if (!info || !info->concrete) return AAFRESULT_INVALID_PARAM;
        // Files, headers and dictionaries come with the file, not from here.
        if (info->kind == Kind::Header || info->kind == Kind::Dictionary || info->kind == Kind::ContentStorage)
            return AAFRESULT_INVALID_PARAM;
        // The new object shares this file's state, so it can find the dictionary before it is
        // attached.
        auto* o = new Object(info->kind, state_);
        // Every new mob gets the same fixed label and a fresh random material AUID, plus creation
        // and modification times set to now.
        if (o->kind_ == Kind::SourceMob || o->kind_ == Kind::MasterMob || o->kind_ == Kind::CompositionMob) {
            aafMobID_t id{};
            static const std::uint8_t label[12] = {0x06, 0x0a, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x0f, 0x00};
            std::copy(label, label + 12, id.SMPTELabel);
            id.length = 0x13;
            id.material = ToUid(RandomAuid());
            o->SetData(kMobID, MobIdBytes(id));
            o->SetData(kMobLastModified, Now());
            o->SetData(kMobCreationTime, Now());
        }
        // QueryInterface counts the caller's reference. The Release below drops this function's
        // own, leaving the caller as the only owner, or freeing the object when the IID is
        // refused.
        const AAFRESULT r = o->QueryInterface(iid, reinterpret_cast<void**>(out));
        o->Release();
        return r;
    });
}

// Nothing is loaded; it succeeds so callers that always register plugins can go on.
AAFRESULT Object::RegisterSharedPlugins() { return AAFRESULT_SUCCESS; }

// For parameter definitions. The type is referenced weakly by its meta identification, so it must
// be a type from LookupTypeDef. ParameterType later reads that key back.
AAFRESULT Object::Initialize(const aafUID_t& id, const aafCharacter* name, const aafCharacter* description,
                             IAAFTypeDef* type) {
    return Guard([&]() -> AAFRESULT {
        Object* t = Object::From(type);
        if (!name || !description || !t) return AAFRESULT_NULL_PARAM;
        if (initialized_) return AAFRESULT_ALREADY_INITIALIZED;
        SetData(kDefIdentification, aaf::EncodeAuid(ToAuid(id)));
        SetData(kDefName, aaf::EncodeString(Text(name)));
        SetData(kDefDescription, aaf::EncodeString(Text(description)));
        // The type's key is read through Identification, which takes the meta pid for MetaType
        // objects.
        SetWeak(kParameterDefType, kTypeDefinitionsPath, kMetaIdentification, t->Identification());
        initialized_ = true;
        return AAFRESULT_SUCCESS;
    });
}

// Gives a definition its id, name and description. A second call fails, so the id seen by Register
// and by weak references cannot change.
AAFRESULT Object::Initialize(const aafUID_t& id, const aafCharacter* name, const aafCharacter* description) {
    return Guard([&]() -> AAFRESULT {
        if (!name || !description) return AAFRESULT_NULL_PARAM;
        if (initialized_) return AAFRESULT_ALREADY_INITIALIZED;
        SetData(kDefIdentification, aaf::EncodeAuid(ToAuid(id)));
        SetData(kDefName, aaf::EncodeString(Text(name)));
        SetData(kDefDescription, aaf::EncodeString(Text(description)));
        // Operation definitions get defaults for two required properties; SetIsTimeWarp and
        // SetNumberInputs overwrite them later.
        if (kind_ == Kind::OperationDef) {
            // Required, and left alone by callers that have no time warp.
            SetData(kOperationDefIsTimeWarp, {0});
            // One input by default.
            SetData(kOperationDefNumberInputs, U32(1));
        }
        initialized_ = true;
        return AAFRESULT_SUCCESS;
    });
}

// Shared by operation definitions and components. The kind picks the pid, and both weakly
// reference the data definition's id.
AAFRESULT Object::SetDataDef(IAAFDataDef* def) {
    return Guard([&]() -> AAFRESULT {
        Object* d = Object::From(def);
        if (!d) return AAFRESULT_NULL_PARAM;
        // Any kind that is not an operation definition writes the component pid.
        const std::uint16_t pid = kind_ == Kind::OperationDef ? kOperationDefDataDefinition : kComponentDataDefinition;
        SetWeak(pid, kDataDefinitionsPath, kDefIdentification, d->Identification());
        return AAFRESULT_SUCCESS;
    });
}

// The signed count is stored as its unsigned 32-bit pattern.
AAFRESULT Object::SetNumberInputs(aafInt32 count) {
    return Guard([&]() -> AAFRESULT {
        SetData(kOperationDefNumberInputs, U32(static_cast<std::uint32_t>(count)));
        return AAFRESULT_SUCCESS;
    });
}

AAFRESULT Object::SetIsTimeWarp(aafBoolean_t isTimeWarp) {
    return Guard([&]() -> AAFRESULT {
        SetData(kOperationDefIsTimeWarp, {static_cast<std::uint8_t>(isTimeWarp ? 1 : 0)});
        return AAFRESULT_SUCCESS;
    });
}

// Adds a parameter definition to the operation definition's weak set, keyed by its id.
AAFRESULT Object::AddParameterDef(IAAFParameterDef* def) {
    return Guard([&]() -> AAFRESULT {
        Object* d = Object::From(def);
        if (!d) return AAFRESULT_NULL_PARAM;
        // Target and key pid are set on every call; they do not change between calls.
        Property& p = Prop(kOperationDefParametersDefined, aaf::StoredForm::WeakReferenceSet);
        p.target = kParameterDefinitionsPath;
        p.keyPid = kDefIdentification;
        const std::vector<std::uint8_t> key = d->Identification();
        // The same id twice is refused, so each parameter definition appears once.
        if (std::find(p.keys.begin(), p.keys.end(), key) != p.keys.end()) return AAFRESULT_OBJECT_ALREADY_ATTACHED;
        p.keys.push_back(key);
        return AAFRESULT_SUCCESS;
    });
}

// [SECTION] Mobs, descriptors and locators

AAFRESULT Object::SetName(const aafCharacter* name) {
    // Stores the name as a mob name on whatever object it is called on.
    return Guard([&]() -> AAFRESULT {
        if (!name) return AAFRESULT_NULL_PARAM;
        SetData(kMobName, aaf::EncodeString(Text(name)));
        return AAFRESULT_SUCCESS;
    });
}

AAFRESULT Object::SetUsageCode(const aafUID_t& code) {
    return Guard([&]() -> AAFRESULT {
        SetData(kMobUsageCode, aaf::EncodeAuid(ToAuid(code)));
        return AAFRESULT_SUCCESS;
    });
}

// Reads back the 32 bytes MobIdBytes wrote. Anything other than exactly 32 bytes means the object
// never got a mob id.
AAFRESULT Object::GetMobID(aafMobID_t* id) {
    return Guard([&]() -> AAFRESULT {
        if (!id) return AAFRESULT_NULL_PARAM;
        const Property* p = FindProp(kMobID);
        // The 16 bytes from SMPTELabel onward are copied back in one go, mirroring how MobIdBytes
        // read them.
        if (!p || p->bytes.size() != 32) return AAFRESULT_NOT_INITIALIZED;
        std::copy(p->bytes.begin(), p->bytes.begin() + 16, id->SMPTELabel);
        const std::uint8_t* m = p->bytes.data() + 16;
        // The material's first three fields are read little-endian; bytes 01 02 03 04 give Data1
        // 0x04030201.
        id->material.Data1 = static_cast<std::uint32_t>(m[0] | m[1] << 8 | m[2] << 16 | static_cast<std::uint32_t>(m[3]) << 24);
        id->material.Data2 = static_cast<std::uint16_t>(m[4] | m[5] << 8);
        id->material.Data3 = static_cast<std::uint16_t>(m[6] | m[7] << 8);
        std::copy(m + 8, m + 16, id->material.Data4);
        return AAFRESULT_SUCCESS;
    });
}

// Builds a timeline slot around the segment and appends it to this mob. The new slot is handed
// back only if newSlot is given.
AAFRESULT Object::AppendNewTimelineSlot(aafRational_t editRate, IAAFSegment* segment, aafSlotID_t slotID,
                                        const aafCharacter* name, aafPosition_t origin,
                                        IAAFTimelineMobSlot** newSlot) {
    return Guard([&]() -> AAFRESULT {
        Object* s = Object::From(segment);
        if (!s || !name) return AAFRESULT_NULL_PARAM;
        if (newSlot) *newSlot = nullptr;
        // The slot is built in full before it is appended, so a failure leaves the mob unchanged.
        auto* slot = new Object(Kind::TimelineMobSlot, state_);
        // A segment already owned elsewhere is refused, and the half-built slot is freed.
        if (!slot->SetChild(kSlotSegment, s)) {
            slot->Release();
            return AAFRESULT_OBJECT_ALREADY_ATTACHED;
        }
        slot->SetData(kSlotID, U32(slotID));
        slot->SetData(kSlotName, aaf::EncodeString(Text(name)));
        slot->SetData(kTimelineSlotEditRate, Rational(editRate));
        slot->SetData(kTimelineSlotOrigin, I64(origin));
        // Cannot be refused: the slot is new, unattached, not this object and not a File.
        AppendChild(kMobSlots, aaf::StoredForm::StrongReferenceVector, slot);
        AAFRESULT r = AAFRESULT_SUCCESS;
        // A reference is added for the caller only when a slot is asked for.
        if (newSlot) r = slot->QueryInterface(IID_IAAFTimelineMobSlot, reinterpret_cast<void**>(newSlot));
        // The mob now holds its own reference, so dropping the creating one keeps the slot alive.
        slot->Release();
        return r;
    });
}

// Zero when the mob has no slots yet.
AAFRESULT Object::CountSlots(aafNumSlots_t* count) {
    return Guard([&]() -> AAFRESULT {
        if (!count) return AAFRESULT_NULL_PARAM;
        const Property* p = FindProp(kMobSlots);
        *count = p ? static_cast<aafNumSlots_t>(p->objects.size()) : 0;
        return AAFRESULT_SUCCESS;
    });
}

// Slots keep the order they are appended in.
AAFRESULT Object::AppendSlot(IAAFMobSlot* slot) {
    return Guard([&]() -> AAFRESULT {
        Object* s = Object::From(slot);
        if (!s) return AAFRESULT_NULL_PARAM;
        if (!AppendChild(kMobSlots, aaf::StoredForm::StrongReferenceVector, s))
            return AAFRESULT_OBJECT_ALREADY_ATTACHED;
        return AAFRESULT_SUCCESS;
    });
}

// Replaces any earlier descriptor, which is detached and released.
AAFRESULT Object::SetEssenceDescriptor(IAAFEssenceDescriptor* descriptor) {
    return Guard([&]() -> AAFRESULT {
        Object* d = Object::From(descriptor);
        if (!d) return AAFRESULT_NULL_PARAM;
        return SetChild(kSourceMobEssenceDescription, d) ? AAFRESULT_SUCCESS : AAFRESULT_OBJECT_ALREADY_ATTACHED;
    });
}

// Locators are kept in append order.
AAFRESULT Object::AppendLocator(IAAFLocator* locator) {
    return Guard([&]() -> AAFRESULT {
        Object* l = Object::From(locator);
        if (!l) return AAFRESULT_NULL_PARAM;
        return AppendChild(kEssenceDescriptorLocator, aaf::StoredForm::StrongReferenceVector, l)
                   ? AAFRESULT_SUCCESS
                   : AAFRESULT_OBJECT_ALREADY_ATTACHED;
    });
}

// Stored as a file descriptor sample rate; only WAVE descriptors answer the descriptor interfaces.
AAFRESULT Object::SetSampleRate(const aafRational_t& rate) {
    return Guard([&]() -> AAFRESULT {
        SetData(kFileDescriptorSampleRate, Rational(rate));
        return AAFRESULT_SUCCESS;
    });
}

// Shared by descriptors and components. Only a WAVE descriptor writes the descriptor length, every
// other kind writes the component length, and negatives are refused.
AAFRESULT Object::SetLength(aafLength_t length) {
    return Guard([&]() -> AAFRESULT {
        if (length < 0) return AAFRESULT_BAD_SIZE;
        SetData(kind_ == Kind::WAVEDescriptor ? kFileDescriptorLength : kComponentLength, I64(length));
        return AAFRESULT_SUCCESS;
    });
}

// The summary is copied as given, from 1 to 65535 bytes.
AAFRESULT Object::SetSummary(aafUInt32 size, const aafUInt8* summary) {
    return Guard([&]() -> AAFRESULT {
        if (!summary) return AAFRESULT_NULL_PARAM;
        // Zero and anything that does not fit in 16 bits are refused.
        if (size == 0 || size > 0xFFFF) return AAFRESULT_BAD_SIZE;
        SetData(kWAVEDescriptorSummary, std::vector<std::uint8_t>(summary, summary + size));
        return AAFRESULT_SUCCESS;
    });
}

// The path text is stored unchanged as the locator's URL.
AAFRESULT Object::SetPath(const aafCharacter* p) {
    return Guard([&]() -> AAFRESULT {
        if (!p) return AAFRESULT_NULL_PARAM;
        SetData(kNetworkLocatorURL, aaf::EncodeString(Text(p)));
        return AAFRESULT_SUCCESS;
    });
}

// [SECTION] Components, parameters, slots and events

namespace {

// Data definition and length, which every component carries.
AAFRESULT InitComponent(Object& o, IAAFDataDef* def, aafLength_t length) {
    // Both arguments are checked before anything is written, so a failure leaves the component as
    // it was.
    Object* d = Object::From(def);
    if (!d) return AAFRESULT_NULL_PARAM;
    if (length < 0) return AAFRESULT_BAD_SIZE;
    o.SetWeak(kComponentDataDefinition, kDataDefinitionsPath, kDefIdentification, d->Identification());
    o.SetData(kComponentLength, I64(length));
    return AAFRESULT_SUCCESS;
}

}  // namespace

// For source clips. The referenced mob id, slot and start time are stored as plain data, not as
// weak references.
AAFRESULT Object::Initialize(IAAFDataDef* def, aafLength_t length, aafSourceRef_t ref) {
    return Guard([&]() -> AAFRESULT {
        if (initialized_) return AAFRESULT_ALREADY_INITIALIZED;
        const AAFRESULT r = InitComponent(*this, def, length);
        if (r != AAFRESULT_SUCCESS) return r;
        SetData(kSourceReferenceID, MobIdBytes(ref.sourceID));
        SetData(kSourceReferenceSlotID, U32(ref.sourceSlotID));
        SetData(kSourceClipStartTime, I64(ref.startTime));
        initialized_ = true;
        return AAFRESULT_SUCCESS;
    });
}

// For sequences. The length starts at zero and grows in AppendComponent.
AAFRESULT Object::Initialize(IAAFDataDef* def) {
    return Guard([&]() -> AAFRESULT {
        if (initialized_) return AAFRESULT_ALREADY_INITIALIZED;
        const AAFRESULT r = InitComponent(*this, def, 0);
        if (r != AAFRESULT_SUCCESS) return r;
        // Creates the empty Components vector, so a sequence with no components is still saved
        // with the property.
        Prop(kSequenceComponents, aaf::StoredForm::StrongReferenceVector);
        initialized_ = true;
        return AAFRESULT_SUCCESS;
    });
}

// Appends to a sequence and keeps its length equal to the sum of segment lengths minus the
// transition lengths.
AAFRESULT Object::AppendComponent(IAAFComponent* component) {
    return Guard([&]() -> AAFRESULT {
        Object* c = Object::From(component);
        if (!c) return AAFRESULT_NULL_PARAM;
        if (!initialized_) return AAFRESULT_NOT_INITIALIZED;
        // A sequence's length follows its components: transitions overlap
        // their neighbours, so they take their length off again.
        const Property* lengthProp = c->FindProp(kComponentLength);
        // Lengths are read back from the eight bytes I64 wrote, most significant byte last. A
        // missing or wrong-sized length counts as zero.
        std::int64_t length = 0;
        if (lengthProp && lengthProp->bytes.size() == 8)
            for (int i = 7; i >= 0; --i) length = length << 8 | lengthProp->bytes[i];
        const Property* own = FindProp(kComponentLength);
        std::int64_t total = 0;
        if (own && own->bytes.size() == 8)
            for (int i = 7; i >= 0; --i) total = total << 8 | own->bytes[i];
        // Example: clips of 100 and 80 with a transition of 25 between them give 100, then 75,
        // then 155.
        const bool transition = c->kind_ == Kind::Transition;
        const Property* list = FindProp(kSequenceComponents);
        // Only the component directly before the transition is checked.
        if (transition) {
            // A transition overlaps the segment before it, so that segment
            // must be there, be no transition and be at least as long.
            if (!list || list->objects.empty()) return AAFRESULT_INVALID_PARAM;
            // The list is not empty here, so back() is the component that was appended last.
            const Object* before = list->objects.back();
            const Property* beforeLength = before->FindProp(kComponentLength);
            std::int64_t previous = 0;
            if (beforeLength && beforeLength->bytes.size() == 8)
                for (int i = 7; i >= 0; --i) previous = previous << 8 | beforeLength->bytes[i];
            // A transition of 30 after a clip of 25 is refused, and so is a transition straight
            // after another transition.
            if (before->kind_ == Kind::Transition || length > previous) return AAFRESULT_INVALID_PARAM;
        }
        // The checks above come first, so a refused transition never reaches the list.
        if (!AppendChild(kSequenceComponents, aaf::StoredForm::StrongReferenceVector, c))
            return AAFRESULT_OBJECT_ALREADY_ATTACHED;
        // Comment markers are appended but do not change the sequence's length.
        if (c->kind_ != Kind::CommentMarker) SetData(kComponentLength, I64(transition ? total - length : total + length));
        return AAFRESULT_SUCCESS;
    });
}

// For components that need only a data definition and a length, such as fillers and comment
// markers.
AAFRESULT Object::Initialize(IAAFDataDef* def, aafLength_t length) {
    return Guard([&]() -> AAFRESULT {
        if (initialized_) return AAFRESULT_ALREADY_INITIALIZED;
        const AAFRESULT r = InitComponent(*this, def, length);
        if (r == AAFRESULT_SUCCESS) initialized_ = true;
        return r;
    });
}

// For transitions: the operation group is owned by the transition, and the cut point is stored as
// plain data.
AAFRESULT Object::Initialize(IAAFDataDef* def, aafLength_t length, aafPosition_t cutPoint,
                             IAAFOperationGroup* group) {
    return Guard([&]() -> AAFRESULT {
        Object* g = Object::From(group);
        if (!g) return AAFRESULT_NULL_PARAM;
        if (initialized_) return AAFRESULT_ALREADY_INITIALIZED;
        const AAFRESULT r = InitComponent(*this, def, length);
        if (r != AAFRESULT_SUCCESS) return r;
        // If the group is already owned, the data definition and length stay written but
        // initialized_ stays false, so the call can be retried.
        if (!SetChild(kTransitionOperationGroup, g)) return AAFRESULT_OBJECT_ALREADY_ATTACHED;
        SetData(kTransitionCutPoint, I64(cutPoint));
        initialized_ = true;
        return AAFRESULT_SUCCESS;
    });
}

// For timecode: length and start come from the caller, and no data definition is set here.
AAFRESULT Object::Initialize(aafLength_t length, const aafTimecode_t* timecode) {
    return Guard([&]() -> AAFRESULT {
        if (!timecode) return AAFRESULT_NULL_PARAM;
        if (length < 0) return AAFRESULT_BAD_SIZE;
        if (initialized_) return AAFRESULT_ALREADY_INITIALIZED;
        SetData(kComponentLength, I64(length));
        SetData(kTimecodeStart, I64(timecode->startFrame));
        SetData(kTimecodeFPS, U16(timecode->fps));
        // The drop flag is stored as one byte, 1 or 0.
        SetData(kTimecodeDrop, {static_cast<std::uint8_t>(timecode->drop ? 1 : 0)});
        initialized_ = true;
        return AAFRESULT_SUCCESS;
    });
}

// For operation groups: the operation definition is referenced weakly by its id.
AAFRESULT Object::Initialize(IAAFDataDef* def, aafLength_t length, IAAFOperationDef* operation) {
    return Guard([&]() -> AAFRESULT {
        Object* op = Object::From(operation);
        if (!op) return AAFRESULT_NULL_PARAM;
        if (initialized_) return AAFRESULT_ALREADY_INITIALIZED;
        const AAFRESULT r = InitComponent(*this, def, length);
        if (r != AAFRESULT_SUCCESS) return r;
        // The operation definition's id is read when this is called, so it should already be
        // initialised.
        SetWeak(kOperationGroupOperation, kOperationDefinitionsPath, kDefIdentification, op->Identification());
        initialized_ = true;
        return AAFRESULT_SUCCESS;
    });
}

// Inputs keep append order, and each segment may belong to one owner only.
AAFRESULT Object::AppendInputSegment(IAAFSegment* segment) {
    return Guard([&]() -> AAFRESULT {
        Object* s = Object::From(segment);
        if (!s) return AAFRESULT_NULL_PARAM;
        return AppendChild(kOperationGroupInputs, aaf::StoredForm::StrongReferenceVector, s)
                   ? AAFRESULT_SUCCESS
                   : AAFRESULT_OBJECT_ALREADY_ATTACHED;
    });
}

// Parameters keep append order. Any object not already owned can be attached; the kind is not
// checked here.
AAFRESULT Object::AddParameter(IAAFParameter* parameter) {
    return Guard([&]() -> AAFRESULT {
        Object* p = Object::From(parameter);
        if (!p) return AAFRESULT_NULL_PARAM;
        return AppendChild(kOperationGroupParameters, aaf::StoredForm::StrongReferenceVector, p)
                   ? AAFRESULT_SUCCESS
                   : AAFRESULT_OBJECT_ALREADY_ATTACHED;
    });
}

namespace {

// The type of a parameter's values: the type its definition names.
aaf::Auid ParameterType(const Object& def) {
    // Returns the type that a parameter definition's weak type reference names. Rational is used
    // unless there is exactly one 16-byte key.
    const Property* p = def.FindProp(kParameterDefType);
    aaf::Auid type = ToAuid(kRationalType);
    // Definitions made without a type reference, or with an empty key, fall back to Rational.
    if (p && p->keys.size() == 1 && p->keys.front().size() == 16) {
        const std::vector<std::uint8_t>& k = p->keys.front();
        // The key is decoded little-endian in the same way as GetMobID's material.
        type.data1 = static_cast<std::uint32_t>(k[0] | k[1] << 8 | k[2] << 16 | static_cast<std::uint32_t>(k[3]) << 24);
        type.data2 = static_cast<std::uint16_t>(k[4] | k[5] << 8);
        type.data3 = static_cast<std::uint16_t>(k[6] | k[7] << 8);
        std::copy(k.begin() + 8, k.end(), type.data4.begin());
    }
    return type;
}

}  // namespace

// For constant values: the value is stored as an indirect value tagged with the definition's type.
// From 1 to 0xFF00 bytes are allowed.
AAFRESULT Object::Initialize(IAAFParameterDef* def, aafUInt32 size, const aafUInt8* value) {
    return Guard([&]() -> AAFRESULT {
        Object* d = Object::From(def);
        if (!d || !value) return AAFRESULT_NULL_PARAM;
        if (size == 0 || size > 0xFF00) return AAFRESULT_BAD_SIZE;
        if (initialized_) return AAFRESULT_ALREADY_INITIALIZED;
        // The definition's id is stored as plain bytes, which AddControlPoint's owners later look
        // up again in the dictionary.
        SetData(kParameterDefinition, d->Identification());
        // The type is taken from the definition object passed in, so it need not be registered
        // yet.
        SetData(kConstantValueValue, aaf::EncodeIndirect(ParameterType(*d), std::vector<std::uint8_t>(value, value + size)));
        initialized_ = true;
        return AAFRESULT_SUCCESS;
    });
}

// For varying values: it stores the parameter definition's id, a weak reference to the
// interpolation, and an empty point list.
AAFRESULT Object::Initialize(IAAFParameterDef* def, IAAFInterpolationDef* interpolation) {
    return Guard([&]() -> AAFRESULT {
        Object* d = Object::From(def);
        Object* i = Object::From(interpolation);
        if (!d || !i) return AAFRESULT_NULL_PARAM;
        if (initialized_) return AAFRESULT_ALREADY_INITIALIZED;
        SetData(kParameterDefinition, d->Identification());
        SetWeak(kVaryingValueInterpolation, kInterpolationDefinitionsPath, kDefIdentification, i->Identification());
        // Creates the empty PointList, so a varying value with no points still saves it.
        Prop(kVaryingValuePointList, aaf::StoredForm::StrongReferenceVector);
        initialized_ = true;
        return AAFRESULT_SUCCESS;
    });
}

// Points keep append order. The value must be initialised first.
AAFRESULT Object::AddControlPoint(IAAFControlPoint* point) {
    return Guard([&]() -> AAFRESULT {
        Object* p = Object::From(point);
        if (!p) return AAFRESULT_NULL_PARAM;
        if (!initialized_) return AAFRESULT_NOT_INITIALIZED;
        return AppendChild(kVaryingValuePointList, aaf::StoredForm::StrongReferenceVector, p)
                   ? AAFRESULT_SUCCESS
                   : AAFRESULT_OBJECT_ALREADY_ATTACHED;
    });
}

// For control points: the owner only supplies the value's type, and the point is not attached to
// it here. A zero denominator is refused.
AAFRESULT Object::Initialize(IAAFVaryingValue* owner, const aafRational_t& time, aafUInt32 size,
                             const aafUInt8* value) {
    return Guard([&]() -> AAFRESULT {
        Object* o = Object::From(owner);
        if (!o || !value) return AAFRESULT_NULL_PARAM;
        if (size == 0 || size > 0xFF00) return AAFRESULT_BAD_SIZE;
        if (time.denominator == 0) return AAFRESULT_INVALID_PARAM;
        if (initialized_) return AAFRESULT_ALREADY_INITIALIZED;
        // Falls back to Rational when the owner has no definition id, the id is not 16 bytes, or
        // the definition is not registered in the dictionary.
        aaf::Auid type = ToAuid(kRationalType);
        // The owner's definition id must be set first through the varying value's Initialize.
        if (const Property* def = o->FindProp(kParameterDefinition)) {
            aafUID_t id{};
            if (def->bytes.size() == 16) {
                const std::uint8_t* k = def->bytes.data();
                id.Data1 = static_cast<std::uint32_t>(k[0] | k[1] << 8 | k[2] << 16 | static_cast<std::uint32_t>(k[3]) << 24);
                id.Data2 = static_cast<std::uint16_t>(k[4] | k[5] << 8);
                id.Data3 = static_cast<std::uint16_t>(k[6] | k[7] << 8);
                std::copy(k + 8, k + 16, id.Data4);
                // Only registered definitions are found, since the lookup goes through the
                // dictionary's set.
                if (Object* pd = DictionaryElement(kDictionaryParameterDefinitions, id)) type = ParameterType(*pd);
            }
        }
        SetData(kControlPointTime, Rational(time));
        SetData(kControlPointValue, aaf::EncodeIndirect(type, std::vector<std::uint8_t>(value, value + size)));
        initialized_ = true;
        return AAFRESULT_SUCCESS;
    });
}

// Replaces the slot's segment, detaching and releasing the old one.
AAFRESULT Object::SetSegment(IAAFSegment* segment) {
    return Guard([&]() -> AAFRESULT {
        Object* s = Object::From(segment);
        if (!s) return AAFRESULT_NULL_PARAM;
        return SetChild(kSlotSegment, s) ? AAFRESULT_SUCCESS : AAFRESULT_OBJECT_ALREADY_ATTACHED;
    });
}

// Overwrites any id set before, including the one from AppendNewTimelineSlot.
AAFRESULT Object::SetSlotID(aafSlotID_t id) {
    return Guard([&]() -> AAFRESULT {
        SetData(kSlotID, U32(id));
        return AAFRESULT_SUCCESS;
    });
}

AAFRESULT Object::SetPhysicalNum(aafUInt32 number) {
    return Guard([&]() -> AAFRESULT {
        SetData(kSlotPhysicalTrackNumber, U32(number));
        return AAFRESULT_SUCCESS;
    });
}

// Stored under the event slot's edit rate pid, whatever slot kind this is.
AAFRESULT Object::SetEditRate(const aafRational_t* rate) {
    return Guard([&]() -> AAFRESULT {
        if (!rate) return AAFRESULT_NULL_PARAM;
        SetData(kEventSlotEditRate, Rational(*rate));
        return AAFRESULT_SUCCESS;
    });
}

// The event's position is stored as plain data.
AAFRESULT Object::SetPosition(aafPosition_t position) {
    return Guard([&]() -> AAFRESULT {
        SetData(kEventPosition, I64(position));
        return AAFRESULT_SUCCESS;
    });
}

// Comments are stored as strings; a null comment is refused.
AAFRESULT Object::SetComment(const aafCharacter* comment) {
    return Guard([&]() -> AAFRESULT {
        if (!comment) return AAFRESULT_NULL_PARAM;
        SetData(kEventComment, aaf::EncodeString(Text(comment)));
        return AAFRESULT_SUCCESS;
    });
}

// [SECTION] Saving: stored objects and the meta-dictionary

std::unique_ptr<aaf::StoredObject> Object::ToStored() const {
    // The meta-dictionary is made at save time from the classes of the
    // objects below the header, with every definition they need.
    if (kind_ == Kind::MetaDictionary) {
        // Collects each distinct class id under the header by depth-first walk, with an explicit
        // stack instead of recursion.
        std::vector<aaf::Auid> used;
        std::vector<const Object*> stack;
        if (state_ && state_->header) stack.push_back(state_->header);
        // Objects are visited in stack order. The order of used follows first discovery, and
        // duplicates are skipped by linear search.
        while (!stack.empty()) {
            const Object* o = stack.back();
            stack.pop_back();
            if (std::find(used.begin(), used.end(), o->classId_) == used.end()) used.push_back(o->classId_);
            for (const Property& p : o->properties_)
                for (const Object* child : p.objects) stack.push_back(child);
        }
        // Only the list of classes reaches BuildMetaDictionary. This object's own properties are
        // not written by this function.
        return BuildMetaDictionary(used);
    }
    // Each other object is saved under its class id, with its properties in creation order.
    auto out = std::make_unique<aaf::StoredObject>(classId_);
    out->properties.reserve(properties_.size() + 1);
    for (const Property& p : properties_) {
        switch (p.form) {
        case aaf::StoredForm::Data:
            out->SetData(p.pid, p.bytes);
            break;
        case aaf::StoredForm::StrongReference:
            // Only the first object is written. An empty strong reference is left out altogether.
            if (!p.objects.empty()) out->SetStrongReference(p.pid, PropertyName(p.pid), p.objects.front()->ToStored());
            break;
        // Elements keep their append order.
        case aaf::StoredForm::StrongReferenceVector: {
            std::vector<std::unique_ptr<aaf::StoredObject>> elements;
            elements.reserve(p.objects.size());
            for (const Object* o : p.objects) elements.push_back(o->ToStored());
            out->SetStrongReferenceVector(p.pid, PropertyName(p.pid), std::move(elements));
            break;
        }
        // Each element's key is read from its own property named by the set's key pid. An element
        // without one gets an empty key.
        case aaf::StoredForm::StrongReferenceSet: {
            std::vector<std::unique_ptr<aaf::StoredObject>> elements;
            std::vector<std::vector<std::uint8_t>> keys;
            for (const Object* o : p.objects) {
                elements.push_back(o->ToStored());
                const Property* key = o->FindProp(p.keyPid);
                // Mobs give 32-byte keys and definitions give 16-byte keys.
                keys.push_back(key ? key->bytes : std::vector<std::uint8_t>{});
            }
            // back() is taken as the property SetStrongReferenceSet just added.
            out->SetStrongReferenceSet(p.pid, PropertyName(p.pid), p.keyPid, std::move(elements), std::move(keys));
            // An empty set still names the size of its keys.
            out->properties.back().emptyKeySize = KeySizeOf(p.keyPid);
            break;
        }
        case aaf::StoredForm::WeakReference:
            // A weak reference with no key is written with empty bytes.
            out->SetWeakReference(p.pid, p.target, p.keyPid, p.keys.empty() ? std::vector<std::uint8_t>{} : p.keys.front());
            break;
        case aaf::StoredForm::WeakReferenceVector:
        case aaf::StoredForm::WeakReferenceSet:
            // Vectors and sets of weak references are written with every key in order.
            out->SetWeakReferences(p.pid, PropertyName(p.pid), p.form, p.target, p.keyPid, p.keys);
            break;
        }
    }
    return out;
}

// [SECTION] New files

namespace {

// The caller picks the id and name pids, so the same helper makes both dictionary definitions and
// meta types.
Object* NewDefinition(const std::shared_ptr<FileState>& file, Kind kind, const aafUID_t& id, const char16_t* name, std::uint16_t idPid,
                      std::uint16_t namePid) {
    auto* o = new Object(kind, file);
    o->SetData(idPid, aaf::EncodeAuid(ToAuid(id)));
    o->SetData(namePid, aaf::EncodeString(name));
    return o;
}

}  // namespace

// Makes a new file object with its header, identification, content storage, dictionary and
// meta-dictionary. The caller receives the only reference to the file.
AAFRESULT CreateNewFile(const std::u16string& path, const aafProductIdentification_t& ident, Object** out) {
    return Guard([&]() -> AAFRESULT {
        *out = nullptr;
        // All objects of this file share one state, which owns the header and meta-dictionary
        // through the File object.
        auto state = std::make_shared<FileState>();
        auto* file = new Object(Kind::File, state);
        // Opening the path in wb mode also truncates any existing file to zero bytes before
        // anything is saved.
        file->path = ToUtf8(path);
        // Claim the name now, so a folder that cannot be written fails the open.
        if (std::FILE* probe = std::fopen(file->path.c_str(), "wb")) {
            std::fclose(probe);
        } else {
            file->Release();
            return AAFRESULT_FILE_WRITE;
        }
        // Marked open only after the path could be created, so a failed open never hands out a
        // file.
        file->open = true;

        // The header is held by the state, not as a child, and the File object's destructor
        // releases it.
        Object* header = new Object(Kind::Header, state);
        state->header = header;
        header->SetData(kHeaderByteOrder, U16(0x4949));
        header->SetData(kHeaderLastModified, Now());
        header->SetData(kHeaderVersion, {1, 1});
        header->SetData(kHeaderObjectModelVersion, U32(1));

        auto* identification = new Object(Kind::Identification, state);
        identification->SetData(kIdentCompanyName, aaf::EncodeString(Text(ident.companyName)));
        identification->SetData(kIdentProductName, aaf::EncodeString(Text(ident.productName)));
        // A missing product version is written as all zeros.
        aafProductVersion_t v = ident.productVersion ? *ident.productVersion : aafProductVersion_t{};
        std::vector<std::uint8_t> version;
        for (std::uint16_t part : {v.major, v.minor, v.tertiary, v.patchLevel}) aaf::AppendU16(version, part);
        version.push_back(static_cast<std::uint8_t>(v.type));
        identification->SetData(kIdentProductVersion, version);
        const std::string versionText = std::to_string(v.major) + "." + std::to_string(v.minor) + "." +
                                        std::to_string(v.tertiary) + "." + std::to_string(v.patchLevel);
        identification->SetData(kIdentProductVersionString,
                                aaf::EncodeString(ident.productVersionString ? Text(ident.productVersionString)
                                                                             : aaf::ToU16(versionText)));
        identification->SetData(kIdentProductID, aaf::EncodeAuid(ToAuid(ident.productID)));
        identification->SetData(kIdentDate, Now());
        std::vector<std::uint8_t> toolkit;
        for (std::uint16_t part : {1, 0, 0, 0}) aaf::AppendU16(toolkit, part);
        toolkit.push_back(0);
        identification->SetData(kIdentToolkitVersion, toolkit);
        // The platform defaults to Linux when none is given.
        identification->SetData(kIdentPlatform, aaf::EncodeString(ident.platform ? Text(ident.platform) : u"Linux"));
        identification->SetData(kIdentGenerationAUID, aaf::EncodeAuid(RandomAuid()));
        // The header now owns the identification, so the Release below leaves it alive.
        header->AppendChild(kHeaderIdentificationList, aaf::StoredForm::StrongReferenceVector, identification);
        // The header's reference is now the only one left.
        identification->Release();

        auto* content = new Object(Kind::ContentStorage, state);
        // Mobs are keyed by mob id, so KeySizeOf gives this set 32-byte keys even when it is
        // empty.
        content->Prop(kContentMobs, aaf::StoredForm::StrongReferenceSet).keyPid = kMobID;
        // Required, and always empty: the essence lives in files beside the AAF.
        content->Prop(kContentEssenceData, aaf::StoredForm::StrongReferenceSet).keyPid = kEssenceDataMobID;
        // The content storage is made here only, because CreateInstance refuses this kind.
        header->SetChild(kHeaderContent, content);
        content->Release();

        // The dictionary is made here only, because CreateInstance refuses this kind.
        auto* dictionary = new Object(Kind::Dictionary, state);
        header->SetChild(kHeaderDictionary, dictionary);
        dictionary->Release();
        // The two seeded data definitions get an empty description, since definitions require one.
        for (const auto& [id, name] : {std::pair{kSoundDef, u"Sound"}, std::pair{kTimecodeDef, u"Timecode"}}) {
            Object* def = NewDefinition(state, Kind::DataDef, id, name, kDefIdentification, kDefName);
            def->SetData(kDefDescription, aaf::EncodeString(u""));
            // The result is not checked: the dictionary is new and the two ids differ, so both are
            // registered.
            Register(dictionary, kDictionaryDataDefinitions, def->Unknown(), Kind::DataDef);
            def->Release();
        }

        // Held by the state like the header. Its stored form is rebuilt from the classes in use at
        // each Save.
        auto* meta = new Object(Kind::MetaDictionary, state);
        state->metaDictionary = meta;
        // Seeds the Rational type, so LookupTypeDef finds it and parameter definitions can name
        // it.
        Object* rational = NewDefinition(state, Kind::MetaType, kRationalType, u"Rational", kMetaIdentification, kMetaName);
        meta->AppendChild(kMetaTypeDefinitions, aaf::StoredForm::StrongReferenceSet, rational);
        // Type definitions are keyed by their meta identification.
        meta->Prop(kMetaTypeDefinitions, aaf::StoredForm::StrongReferenceSet).keyPid = kMetaIdentification;
        rational->Release();

        *out = file;
        // Everything except the file is now owned through the header or the state.
        return AAFRESULT_SUCCESS;
    });
}

AAFRESULT GetPluginManager(Object** out) {
    // Each call makes a plugin manager with its own empty state, so dictionary lookups from it
    // find nothing.
    return Guard([&]() -> AAFRESULT {
        *out = new Object(Kind::PluginManager, std::make_shared<FileState>());
        return AAFRESULT_SUCCESS;
    });
}

}  // namespace korvel::aafrt
