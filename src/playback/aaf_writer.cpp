// Index of this file:
// [SECTION] Text and summary helpers
// [SECTION] Interface references and checked calls
// [SECTION] Opening the file
// [SECTION] Source and master mobs
// [SECTION] Composition: definitions
// [SECTION] Composition: tracks
// [SECTION] Markers
// [SECTION] Entry points
#include "playback/aaf_writer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <numeric>
#include <set>

#include "playback/aaf_loader.h"

namespace korvel {

// Set once the first open has loaded the runtime library (when needed) and asked the plugin
// manager to register shared plugins; later opens in the process skip both steps, even when no
// plugin manager was returned.
bool AAFPluginsRegistered = false;
// Handed to AAFLoad by the first open, and only when no runtime library instance exists yet.
const char* AAFRuntimeLibraryPath = nullptr;

namespace {

// Identifiers that the writer looks up in, or registers with, the file's dictionary; each is used
// only through its name here.
constexpr aafUID_t kSoundDataDef = {0x01030202, 0x0200, 0x0000, {0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x01}};
constexpr aafUID_t kTimecodeDataDef = {0x01030201, 0x0100, 0x0000, {0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x01}};
constexpr aafUID_t kRationalTypeDef = {0x03010100, 0x0000, 0x0000, {0x06, 0x0e, 0x2b, 0x34, 0x01, 0x04, 0x01, 0x01}};
constexpr aafUID_t kLevelParameter = {0xE4962320, 0x2267, 0x11D3, {0x8A, 0x4C, 0x00, 0x50, 0x04, 0x0E, 0xF7, 0xD2}};
constexpr aafUID_t kAmplitudeParameter = {0xE4962321, 0x2267, 0x11D3, {0x8A, 0x4C, 0x00, 0x50, 0x04, 0x0E, 0xF7, 0xD2}};
constexpr aafUID_t kDissolveOperation = {0x0C3BEA41, 0xFC05, 0x11D2, {0x8A, 0x29, 0x00, 0x50, 0x04, 0x0E, 0xF7, 0xD2}};
constexpr aafUID_t kGainOperation = {0x9D2EA894, 0x0968, 0x11D3, {0x8A, 0x38, 0x00, 0x50, 0x04, 0x0E, 0xF7, 0xD2}};
constexpr aafUID_t kLinearInterpolation = {0x5B6C85A4, 0x0EDE, 0x11D3, {0x80, 0xA9, 0x00, 0x60, 0x08, 0x14, 0x3E, 0x6F}};

// 2^31 / 25 truncated: the largest gain, 25, still fits a 32-bit numerator.
constexpr std::int32_t kGainDenominator = 85899345;
// Scales a gain to its numerator over kGainDenominator: gain 25 gives 25 × 85899344 = 2147483600,
// which is below the int32 maximum of 2147483647, and gain 0.5 gives 42949672.
constexpr double kGainNumeratorScale = 85899344.0;
// The cap used both by UsableGain for constant gains and by UsablePoint for envelope points.
constexpr float kMaxGain = 25.0f;

// The result is cast to uint32 before it is widened, so a negative AAFRESULT prints as its 8-digit
// bit pattern instead of a sign-extended long.
void PrintFailure(const char* what, AAFRESULT hr) {
    std::printf("[AAF] %s FAILED hr=0x%08lX\n", what, static_cast<unsigned long>(static_cast<std::uint32_t>(hr)));
}

}  // namespace

// [SECTION] Text and summary helpers

std::string MakeFileURL(const std::string& path) {
    static const char hex[] = "0123456789ABCDEF";
    std::string url = "file://";
    for (unsigned char b : path) {
        const bool plain = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' ||
                           b == '.' || b == '_' || b == '~' || b == '/';
        if (plain) {
            url.push_back(static_cast<char>(b));
        } else {
            url.push_back('%');
            url.push_back(hex[b >> 4]);
            url.push_back(hex[b & 0x0F]);
        }
    }
    return url;
}

namespace {

// The length of the well-formed UTF-8 sequence at `at` (1 to 4) and its
// character, or 0 when the byte there starts none (a stray continuation, a
// lead without its continuations, an overlong form, a surrogate or a value
// beyond U+10FFFF).
int DecodeUtf8(const std::string& text, std::size_t at, char32_t& c) {
    // Reads relative to `at`. Continuation bytes are read only after the length check below, so a
    // sequence cut off at the end of the text is never read past it.
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(text[at + k]); };
    const unsigned char lead = b(0);
    if (lead < 0x80) {
        c = lead;
        return 1;
    }
    int n = 0;
    char32_t min = 0;
    // The lead byte's pattern gives the sequence length and its payload bits. For example, C3 A9
    // starts with c = 3, then c = 3 << 6 | 0x29 = 0xE9, and the result is 2.
    if ((lead & 0xE0) == 0xC0) {
        n = 2, c = lead & 0x1Fu, min = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        n = 3, c = lead & 0x0Fu, min = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        n = 4, c = lead & 0x07u, min = 0x10000;
    } else {
        return 0;
    }
    // A lead byte whose continuations would run past the end of the text starts no character.
    if (at + static_cast<std::size_t>(n) > text.size()) return 0;
    for (int k = 1; k < n; ++k) {
        if ((b(static_cast<std::size_t>(k)) & 0xC0) != 0x80) return 0;
        c = c << 6 | (b(static_cast<std::size_t>(k)) & 0x3Fu);
    }
    // Overlong forms fall below `min` and are rejected. For example, C0 80 decodes to 0, which is
    // below 0x80. Values beyond U+10FFFF and the surrogate range are rejected too.
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c < 0xE000)) return 0;
    return n;
}

// UTF-16 of `text`, each byte that starts no character becoming `invalid`
// (or, when `invalid` is 0, the unit U+DC00 + the byte).
std::u16string ToAAFUnits(const std::string& text, char16_t invalid) {
    std::u16string out;
    // At most one unit per input byte, because a 4-byte sequence yields only two units, plus one
    // for the terminator.
    out.reserve(text.size() + 1);
    for (std::size_t i = 0; i < text.size();) {
        char32_t c = 0;
        const int n = DecodeUtf8(text, i, c);
        if (n == 0) {
            // Only bytes of 0x80 and above can fail to decode, so the escaped units fall in
            // U+DC80..U+DCFF. That is the range ToUtf8 maps back to the byte, so 0xFF becomes
            // U+DCFF and then 0xFF again.
            out.push_back(invalid ? invalid : static_cast<char16_t>(0xDC00 + static_cast<unsigned char>(text[i])));
            i += 1;
            continue;
        }
        // Characters above the BMP become a surrogate pair. For example, U+1F600 leaves 0xF600
        // after subtracting 0x10000, which gives D83D and DE00.
        if (c >= 0x10000) {
            out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
        i += static_cast<std::size_t>(n);
    }
    // The terminator is stored in the string itself, so its size counts it and c_str() points at
    // zero-terminated text for the runtime calls.
    out.push_back(0);
    return out;
}

}  // namespace

// For names and comments: an undecodable byte becomes U+FFFD and cannot be recovered.
std::u16string Utf8ToAAFString(const std::string& text) { return ToAAFUnits(text, u'\uFFFD'); }

// For paths: an undecodable byte keeps its value as an escaped unit, so the runtime can restore
// the exact bytes.
std::u16string PathToAAFString(const std::string& path) { return ToAAFUnits(path, 0); }

// Builds a 44-byte RIFF/WAVE header for mono 24-bit PCM: format 1, one channel, 3-byte blocks, and
// a byte rate of rate × 3. The data size is length × 3. For example, 48000 samples give 144000
// data bytes and a RIFF size of 144036.
std::array<std::uint8_t, 44> MakeWaveSummary(std::int64_t length, std::int32_t sampleRate) {
    std::array<std::uint8_t, 44> s{};
    auto put = [&](std::size_t at, std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) s[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    auto tag = [&](std::size_t at, const char* t) {
        for (int i = 0; i < 4; ++i) s[at + i] = static_cast<std::uint8_t>(t[i]);
    };
    // A negative length counts as 0, and the byte count is clamped to the 32-bit field.
    const std::int64_t bytes = std::max<std::int64_t>(0, length) * 3;
    const auto d = static_cast<std::uint32_t>(std::min<std::int64_t>(bytes, 4294967295LL));
    const auto rate = static_cast<std::uint32_t>(sampleRate);
    tag(0, "RIFF");
    put(4, d + 36u, 4);
    tag(8, "WAVE");
    tag(12, "fmt ");
    put(16, 16, 4);
    put(20, 1, 2);
    put(22, 1, 2);
    put(24, rate, 4);
    put(28, rate * 3u, 4);
    put(32, 3, 2);
    put(34, 24, 2);
    tag(36, "data");
    put(40, d, 4);
    return s;
}

// [SECTION] Interface references and checked calls

namespace {

// Holds one reference to an interface and releases it when it goes.
template <typename T>
class Ref {
public:
    Ref() = default;
    // Adopts a reference the caller already holds, without adding one.
    explicit Ref(T* p) : p_(p) {}
    ~Ref() { Reset(); }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    // Releases the held reference before taking the new pointer, so replacing a value never leaks
    // the old one.
    void Reset(T* p = nullptr) {
        if (p_) p_->Release();
        p_ = p;
    }
    // For out-parameters: it drops what is held first, so a Ref reused for a second lookup
    // releases the first result.
    T** Out() {
        Reset();
        return &p_;
    }
    T* Get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    // Hands the reference to the caller, who then owns the Release; the Ref no longer releases it.
    T* Take() {
        T* p = p_;
        p_ = nullptr;
        return p;
    }

private:
    T* p_ = nullptr;
};

// Checks a runtime result: a failure prints its line and answers false.
bool Ok(AAFRESULT hr, const char* what) {
    // Any non-negative result counts as success and any negative one as failure.
    if (hr >= 0) return true;
    PrintFailure(what, hr);
    return false;
}

// Creates an object of class `cls` through its class definition.
template <typename T>
bool Create(IAAFDictionary* dictionary, const aafUID_t& cls, const aafUID_t& iid, Ref<T>& out, const char* what) {
    // Looks up the class definition and asks it for a new instance answering `iid`.
    Ref<IAAFClassDef> def;
    if (!Ok(dictionary->LookupClassDef(cls, def.Out()), "LookupClassDef")) return false;
    IAAFUnknown* created = nullptr;
    const AAFRESULT hr = def->CreateInstance(iid, &created);
    // The result is stored even when the call fails, so anything returned is still released. A
    // success with a null object also answers false.
    out.Reset(reinterpret_cast<T*>(created));
    return Ok(hr, what) && out;
}

// Like Create, but asks an existing object for another of its interfaces. The new reference goes
// into `out`, and any pointer `out` held before is released.
template <typename T>
bool Query(IAAFUnknown* object, const aafUID_t& iid, Ref<T>& out, const char* what) {
    void* p = nullptr;
    const AAFRESULT hr = object->QueryInterface(iid, &p);
    out.Reset(static_cast<T*>(p));
    return Ok(hr, what) && out;
}

}  // namespace

// [SECTION] Opening the file

void ReleaseAAFWriter(AAFWriter& writer) {
    // Releases in the reverse order of acquisition. The null checks let a writer that failed part
    // way through opening be released too.
    if (writer.soundDataDef) writer.soundDataDef->Release();
    if (writer.dictionary) writer.dictionary->Release();
    if (writer.header) writer.header->Release();
    if (writer.file) writer.file->Release();
    // Resets every pointer, so a second call does nothing.
    writer = AAFWriter{};
}

bool OpenAAFFile(AAFWriter& writer, const std::string& path) {
    // Loads the library and registers plugins only on the first open in the process. Failing to
    // get a plugin manager is not an error here.
    if (!AAFPluginsRegistered) {
        // A library someone else loaded is used as it is.
        if (!AAFDLLInstance) {
            const AAFRESULT hr = AAFLoad(AAFRuntimeLibraryPath);
            if (hr != AAFRESULT_SUCCESS) {
                PrintFailure("AAFLoad", hr);
                return false;
            }
        }
        IAAFPluginManager* manager = nullptr;
        if (AAFGetPluginManager(&manager) >= 0 && manager) {
            manager->RegisterSharedPlugins();
            manager->Release();
        }
        AAFPluginsRegistered = true;
    }

    // Byte for byte: a folder whose name is not UTF-8 is still found.
    const std::u16string name = PathToAAFString(path);
    // The product version and identification recorded in the new file.
    aafProductVersion_t version{1, 0, 0, 0, 0};
    aafProductIdentification_t identification{u"Korvel", u"Korvel", nullptr, {}, nullptr, &version};
    // Creates a new file in 512-byte binary form. On a failure at this or any later step, the
    // pointers already obtained stay in `writer` for ReleaseAAFWriter to drop.
    AAFRESULT hr = AAFFileOpenNewModifyEx(name.c_str(), &kAAFFileKind_Aaf512Binary, 0, &identification, &writer.file);
    if (hr < 0) {
        std::printf("[AAF] OpenNewModifyEx FAILED hr=0x%08lX path='%s'\n",
                    static_cast<unsigned long>(static_cast<std::uint32_t>(hr)), path.c_str());
        return false;
    }
    if (!Ok(writer.file->GetHeader(&writer.header), "GetHeader")) return false;
    if (!Ok(writer.header->GetDictionary(&writer.dictionary), "GetDictionary")) return false;
    // Sound data definition used by every clip, filler, sequence and marker the writer creates.
    hr = writer.dictionary->LookupDataDef(kSoundDataDef, &writer.soundDataDef);
    return Ok(hr, "LookupDataDef");
}

// [SECTION] Source and master mobs

namespace {

// A source clip of `length` on `sound` referencing `ref`, as timeline slot 1
// "Audio" of `mob`.
bool AppendAudioSlot(IAAFDictionary* dictionary, IAAFDataDef* sound, IAAFMob* mob, std::int64_t length,
                     const aafSourceRef_t& ref, std::int32_t sampleRate) {
    // Each source clip lives in timeline slot 1, at edit rate sampleRate/1 with origin 0. No slot
    // pointer is requested back.
    Ref<IAAFSourceClip> clip;
    if (!Create(dictionary, AUID_AAFSourceClip, IID_IAAFSourceClip, clip, "CreateInstance SourceClip")) return false;
    if (!Ok(clip->Initialize(sound, length, ref), "SourceClip Initialize")) return false;
    Ref<IAAFSegment> segment;
    if (!Query(clip.Get(), IID_IAAFSegment, segment, "QueryInterface IAAFSegment")) return false;
    // Slot 1 is the slot that master clips reference with `{sourceId, 1, 0}`.
    return Ok(mob->AppendNewTimelineSlot({sampleRate, 1}, segment.Get(), 1, u"Audio", 0, nullptr),
              "AppendNewTimelineSlot");
}

}  // namespace

bool WriteAAFSourceMobs(IAAFHeader* header, IAAFDictionary* dictionary, IAAFDataDef* sound,
                        const std::string& essencePath, const std::string& clipName, std::int64_t length,
                        std::int32_t sampleRate, aafMobID_t& mobId, IAAFMob*& masterMob) {
    // Stays null on every failure, so the caller releases only a master that was fully added.
    masterMob = nullptr;
    const std::u16string name = Utf8ToAAFString(clipName);

    Ref<IAAFSourceMob> source;
    // Builds, in order, the source mob, its WAVE descriptor and network locator, and its audio
    // slot, then adds it to the header. After that it builds the master mob whose clip references
    // the source mob.
    if (!Create(dictionary, AUID_AAFSourceMob, IID_IAAFSourceMob, source, "CreateInstance SourceMob")) return false;
    Ref<IAAFMob> sourceMob;
    if (!Query(source.Get(), IID_IAAFMob, sourceMob, "QueryInterface IAAFMob")) return false;
    if (!Ok(sourceMob->SetName(name.c_str()), "SetName")) return false;

    Ref<IAAFWAVEDescriptor> wave;
    if (!Create(dictionary, AUID_AAFWAVEDescriptor, IID_IAAFWAVEDescriptor, wave, "CreateInstance WAVEDescriptor"))
        return false;
    Ref<IAAFFileDescriptor> fileDescriptor;
    if (!Query(wave.Get(), IID_IAAFFileDescriptor, fileDescriptor, "QueryInterface IAAFFileDescriptor")) return false;
    if (!Ok(fileDescriptor->SetSampleRate({sampleRate, 1}), "SetSampleRate")) return false;
    if (!Ok(fileDescriptor->SetLength(length), "SetLength")) return false;
    // The descriptor's summary is a WAVE header computed from the clip's length and rate.
    const std::array<std::uint8_t, 44> summary = MakeWaveSummary(length, sampleRate);
    if (!Ok(wave->SetSummary(static_cast<aafUInt32>(summary.size()), summary.data()), "SetSummary")) return false;

    Ref<IAAFLocator> locator;
    if (!Create(dictionary, AUID_AAFNetworkLocator, IID_IAAFLocator, locator, "CreateInstance NetworkLocator"))
        return false;
    // Makes a percent-encoded file URL from the essence path and passes it through
    // Utf8ToAAFString.
    const std::u16string url = Utf8ToAAFString(MakeFileURL(essencePath));
    if (!Ok(locator->SetPath(url.c_str()), "SetPath")) return false;
    Ref<IAAFEssenceDescriptor> essence;
    if (!Query(wave.Get(), IID_IAAFEssenceDescriptor, essence, "QueryInterface IAAFEssenceDescriptor")) return false;
    if (!Ok(essence->AppendLocator(locator.Get()), "AppendLocator")) return false;
    if (!Ok(source->SetEssenceDescriptor(essence.Get()), "SetEssenceDescriptor")) return false;

    // A zero source reference marks the source mob's clip as the end of the chain.
    if (!AppendAudioSlot(dictionary, sound, sourceMob.Get(), length, aafSourceRef_t{}, sampleRate)) return false;
    aafMobID_t sourceId{};
    // The source mob's ID is read here because the master's clip must reference it.
    if (!Ok(sourceMob->GetMobID(&sourceId), "GetMobID")) return false;
    if (!Ok(header->AddMob(sourceMob.Get()), "AddMob")) return false;

    Ref<IAAFMob> master;
    if (!Create(dictionary, AUID_AAFMasterMob, IID_IAAFMob, master, "CreateInstance MasterMob")) return false;
    if (!Ok(master->SetName(name.c_str()), "SetName")) return false;
    // The master clip points at the source mob's slot 1, starting at position 0.
    if (!AppendAudioSlot(dictionary, sound, master.Get(), length, aafSourceRef_t{sourceId, 1, 0}, sampleRate))
        return false;
    if (!Ok(master->GetMobID(&mobId), "GetMobID")) return false;
    if (!Ok(header->AddMob(master.Get()), "AddMob")) return false;
    // The caller receives this reference and must Release it; WriteSession does so after the
    // composition is written.
    masterMob = master.Take();
    return true;
}

// [SECTION] Composition: definitions

namespace {

// Each definition stays null unless some clip needs it. TrackBuilder adds gain groups only when
// `gain` is set, and a level parameter only when `level` is set.
struct Definitions {
    Ref<IAAFParameterDef> level, amplitude;
    Ref<IAAFOperationDef> dissolve, gain;
    Ref<IAAFInterpolationDef> linear;
};

// Looks a parameter definition up, or creates and registers it.
bool EnsureParameterDef(IAAFDictionary* dictionary, const aafUID_t& id, const char16_t* name,
                        const char16_t* description, Ref<IAAFParameterDef>& out) {
    // A failed lookup is not reported; it just leads to creating and registering the definition.
    if (dictionary->LookupParameterDef(id, out.Out()) >= 0 && out) return true;
    // Parameter values are typed as rationals, which matches the 8-byte aafRational_t values
    // written into constants and control points.
    Ref<IAAFTypeDef> rational;
    if (!Ok(dictionary->LookupTypeDef(kRationalTypeDef, rational.Out()), "LookupTypeDef")) return false;
    if (!Create(dictionary, AUID_AAFParameterDefinition, IID_IAAFParameterDef, out, "CreateInstance ParameterDef"))
        return false;
    if (!Ok(out->Initialize(id, name, description, rational.Get()), "ParameterDef Initialize")) return false;
    return Ok(dictionary->RegisterParameterDef(out.Get()), "RegisterParameterDef");
}

// `inputs` is 2 for the dissolve and 1 for the gain. The single parameter definition, if given, is
// attached before registration.
bool EnsureOperationDef(IAAFDictionary* dictionary, IAAFDataDef* sound, const aafUID_t& id, const char16_t* name,
                        const char16_t* description, aafInt32 inputs, IAAFParameterDef* parameter,
                        Ref<IAAFOperationDef>& out) {
    if (dictionary->LookupOperationDef(id, out.Out()) >= 0 && out) return true;
    if (!Create(dictionary, AUID_AAFOperationDefinition, IID_IAAFOperationDef, out, "CreateInstance OperationDef"))
        return false;
    if (!Ok(out->Initialize(id, name, description), "OperationDef Initialize")) return false;
    if (!Ok(out->SetDataDef(sound), "SetDataDef")) return false;
    if (!Ok(out->SetNumberInputs(inputs), "SetNumberInputs")) return false;
    if (!Ok(out->SetIsTimeWarp(0), "SetIsTimeWarp")) return false;
    if (parameter && !Ok(out->AddParameterDef(parameter), "AddParameterDef")) return false;
    return Ok(dictionary->RegisterOperationDef(out.Get()), "RegisterOperationDef");
}

bool EnsureInterpolationDef(IAAFDictionary* dictionary, Ref<IAAFInterpolationDef>& out) {
    // Linear interpolation is the one interpolation the envelopes use.
    if (dictionary->LookupInterpolationDef(kLinearInterpolation, out.Out()) >= 0 && out) return true;
    if (!Create(dictionary, AUID_AAFInterpolationDefinition, IID_IAAFInterpolationDef, out,
                "CreateInstance InterpolationDef"))
        return false;
    if (!Ok(out->Initialize(kLinearInterpolation, u"LinearInterp", u"Linear interpolation"),
            "InterpolationDef Initialize"))
        return false;
    return Ok(dictionary->RegisterInterpolationDef(out.Get()), "RegisterInterpolationDef");
}

// A clip's gain with unusable values replaced: not finite or negative is
// unity, above the cap is the cap.
float UsableGain(float g) {
    // NaN, infinities and negative gains become 1; 30 becomes 25; 0 stays 0.
    if (!std::isfinite(g) || g < 0.0f) return 1.0f;
    return std::min(g, kMaxGain);
}

// An envelope point ready for the ×1000 conversion.
double UsablePoint(float p) {
    // Unlike UsableGain, a negative point clamps to 0 rather than to unity. NaN becomes 1, and 30
    // becomes 25.
    if (std::isnan(p)) return 1.0;
    return std::clamp(static_cast<double>(p), 0.0, static_cast<double>(kMaxGain));
}

std::int32_t GainNumerator(float g) {
    // Adding 0.5 and truncating rounds half up for the non-negative gains that reach here. The
    // saturation below only guards the rounding, because gains are capped at 25.
    const double n = std::trunc(static_cast<double>(g) * kGainNumeratorScale + 0.5);
    return n >= static_cast<double>(std::numeric_limits<std::int32_t>::max()) ? std::numeric_limits<std::int32_t>::max()
                                                                               : static_cast<std::int32_t>(n);
}

// [SECTION] Composition: tracks

class TrackBuilder {
public:
    // Appends segments to a sequence it does not own. It tracks how many counted segments were
    // appended and the length of the last one.
    TrackBuilder(AAFWriter& w, Definitions& defs, IAAFSequence* sequence)
        : w_(w), defs_(defs), sequence_(sequence) {}

    // Silence of `length`; it counts as a segment that a later transition may overlap.
    bool Filler(std::int64_t length) {
        Ref<IAAFFiller> filler;
        if (!Create(w_.dictionary, AUID_AAFFiller, IID_IAAFFiller, filler, "CreateInstance Filler")) return false;
        if (!Ok(filler->Initialize(w_.soundDataDef, length), "Filler Initialize")) return false;
        return Append(filler.Get(), length);
    }

    // A dissolve of `length` with its cut point.
    bool Transition(std::int64_t length, std::int64_t cutPoint) {
        // The transition does not go through Append, so it leaves the segment count alone.
        Ref<IAAFOperationGroup> group;
        if (!DissolveGroup(length, group)) return false;
        Ref<IAAFTransition> transition;
        if (!Create(w_.dictionary, AUID_AAFTransition, IID_IAAFTransition, transition, "CreateInstance Transition"))
            return false;
        if (!Ok(transition->Initialize(w_.soundDataDef, length, cutPoint, group.Get()), "Transition Initialize"))
            return false;
        Ref<IAAFComponent> component;
        if (!Query(transition.Get(), IID_IAAFComponent, component, "QueryInterface IAAFComponent")) return false;
        if (!Ok(sequence_->AppendComponent(component.Get()), "AppendComponent")) return false;
        // Zeroing this means a fade-in right after a transition computes min(fadeIn, 0) = 0 and
        // writes no second transition.
        lastLength_ = 0;  // a transition is never followed directly by another
        return true;
    }

    // Wraps the clip from the inside out: the constant-gain group comes first, then the envelope
    // group. So when both apply, the envelope group's input is the constant group.
    bool Clip(const aafMobID_t& mob, std::int64_t length, std::int64_t sourceStart, const ClipGainEnvelope* envelope,
              float gain) {
        Ref<IAAFSourceClip> clip;
        if (!Create(w_.dictionary, AUID_AAFSourceClip, IID_IAAFSourceClip, clip, "CreateInstance SourceClip"))
            return false;
        if (!Ok(clip->Initialize(w_.soundDataDef, length, aafSourceRef_t{mob, 1, sourceStart}),
                "SourceClip Initialize"))
            return false;
        Ref<IAAFSegment> input;
        if (!Query(clip.Get(), IID_IAAFSegment, input, "QueryInterface IAAFSegment")) return false;

        // Gain groups are written only when the gain operation was defined. Gains within 0.001 of
        // unity get no constant group.
        const bool withEnvelope = envelope && envelope->present && defs_.gain;
        const float g = UsableGain(gain);
        const bool withConstant = std::fabs(g - 1.0f) > 0.001f && defs_.gain;
        if (withConstant) {
            Ref<IAAFOperationGroup> group;
            if (!GainGroup(length, input.Get(), group)) return false;
            Ref<IAAFConstantValue> constant;
            if (!Create(w_.dictionary, AUID_AAFConstantValue, IID_IAAFConstantValue, constant,
                        "CreateInstance ConstantValue"))
                return false;
            const aafRational_t value{GainNumerator(g), kGainDenominator};
            // 8 bytes is the two 32-bit fields of the rational numerator and denominator.
            if (!Ok(constant->Initialize(defs_.amplitude.Get(), 8, reinterpret_cast<const aafUInt8*>(&value)),
                    "ConstantValue Initialize"))
                return false;
            if (!AddParameter(group.Get(), constant.Get())) return false;
            // The group replaces the clip as the segment passed on, so the next wrapper or Append
            // takes the group.
            if (!Query(group.Get(), IID_IAAFSegment, input, "QueryInterface IAAFSegment")) return false;
        }
        if (withEnvelope) {
            Ref<IAAFOperationGroup> group;
            if (!GainGroup(length, input.Get(), group)) return false;
            Ref<IAAFVaryingValue> varying;
            if (!Create(w_.dictionary, AUID_AAFVaryingValue, IID_IAAFVaryingValue, varying,
                        "CreateInstance VaryingValue"))
                return false;
            if (!Ok(varying->Initialize(defs_.amplitude.Get(), defs_.linear.Get()), "VaryingValue Initialize"))
                return false;
            // Exactly 64 points are read from the envelope, at times j/63, running from 0 to 1
            // over the clip. So `points` must hold at least 64 values.
            for (int j = 0; j < 64; ++j) {
                Ref<IAAFControlPoint> point;
                if (!Create(w_.dictionary, AUID_AAFControlPoint, IID_IAAFControlPoint, point,
                            "CreateInstance ControlPoint"))
                    return false;
                const double p = UsablePoint(envelope->points[static_cast<std::size_t>(j)]);
                // Thousandths rounded half up: 0.5 gives 500/1000, and 25 gives 25000/1000.
                const aafRational_t value{static_cast<std::int32_t>(std::trunc(p * 1000.0 + 0.5)), 1000};
                if (!Ok(point->Initialize(varying.Get(), {j, 63}, 8, reinterpret_cast<const aafUInt8*>(&value)),
                        "ControlPoint Initialize"))
                    return false;
                if (!Ok(varying->AddControlPoint(point.Get()), "AddControlPoint")) return false;
            }
            if (!AddParameter(group.Get(), varying.Get())) return false;
            if (!Query(group.Get(), IID_IAAFSegment, input, "QueryInterface IAAFSegment")) return false;
        }
        return Append(input.Get(), length);
    }

    bool Empty() const { return count_ == 0; }
    std::int64_t LastLength() const { return lastLength_; }

private:
    // Every counted segment goes through here; its length is what a following fade-in transition
    // may overlap.
    bool Append(IAAFUnknown* object, std::int64_t length) {
        Ref<IAAFComponent> component;
        if (!Query(object, IID_IAAFComponent, component, "QueryInterface IAAFComponent")) return false;
        if (!Ok(sequence_->AppendComponent(component.Get()), "AppendComponent")) return false;
        ++count_;
        lastLength_ = length;
        return true;
    }

    bool DissolveGroup(std::int64_t length, Ref<IAAFOperationGroup>& group) {
        if (!Create(w_.dictionary, AUID_AAFOperationGroup, IID_IAAFOperationGroup, group,
                    "CreateInstance OperationGroup"))
            return false;
        // A dissolve operation group of `length` with no input segments appended. When the level
        // definition exists, it gets a constant level of 1/1.
        if (!Ok(group->Initialize(w_.soundDataDef, length, defs_.dissolve.Get()), "OperationGroup Initialize"))
            return false;
        if (!defs_.level) return true;
        Ref<IAAFConstantValue> level;
        if (!Create(w_.dictionary, AUID_AAFConstantValue, IID_IAAFConstantValue, level, "CreateInstance ConstantValue"))
            return false;
        const aafRational_t one{1, 1};
        if (!Ok(level->Initialize(defs_.level.Get(), 8, reinterpret_cast<const aafUInt8*>(&one)),
                "ConstantValue Initialize"))
            return false;
        return AddParameter(group.Get(), level.Get());
    }

    // One gain operation applied to `input`. The caller adds the constant or varying amplitude as
    // its parameter.
    bool GainGroup(std::int64_t length, IAAFSegment* input, Ref<IAAFOperationGroup>& group) {
        if (!Create(w_.dictionary, AUID_AAFOperationGroup, IID_IAAFOperationGroup, group,
                    "CreateInstance OperationGroup"))
            return false;
        if (!Ok(group->Initialize(w_.soundDataDef, length, defs_.gain.Get()), "OperationGroup Initialize")) return false;
        return Ok(group->AppendInputSegment(input), "AppendInputSegment");
    }

    // The value must answer IAAFParameter to be added to the group.
    bool AddParameter(IAAFOperationGroup* group, IAAFUnknown* value) {
        Ref<IAAFParameter> parameter;
        if (!Query(value, IID_IAAFParameter, parameter, "QueryInterface IAAFParameter")) return false;
        return Ok(group->AddParameter(parameter.Get()), "AddParameter");
    }

    AAFWriter& w_;
    Definitions& defs_;
    // Not owned; the caller's Ref keeps the sequence alive while the builder is used.
    IAAFSequence* sequence_;
    std::size_t count_ = 0;
    // Zero before any segment and right after a transition.
    std::int64_t lastLength_ = 0;  // of the last segment, which a following transition may overlap
};

// Optional per-clip arrays may be shorter than the clip list or empty; a missing entry takes
// `missing`.
template <typename T>
T At(const std::vector<T>& v, std::size_t i, T missing) {
    return i < v.size() ? v[i] : missing;
}

// One clip as the track walk sees it, with a negative position cut off.
struct PlacedClip {
    std::size_t index = 0;
    std::int64_t pos = 0, len = 0, src = 0;
};

// Precondition: `k` is within positions and lengths. A clip at -100 with length 500 and source 20
// becomes position 0, length 400, source 120. One at -600 with length 500 is left with -100 and
// returns false.
bool PlaceClip(const AAFClipList& clips, std::size_t k, PlacedClip& out) {
    out.index = k;
    out.pos = clips.positions[k];
    out.len = clips.lengths[k];
    out.src = At<std::int64_t>(clips.sourceOffsets, k, 0);
    // A zero or negative length never plays.
    if (out.len <= 0) return false;
    if (out.pos < 0) {
        out.len += out.pos;
        out.src -= out.pos;
        out.pos = 0;
    }
    return out.len > 0;
}

// Splits a track's clips (sorted by position) into lanes that a sequence
// can hold with every clip at its own position: a clip joins the first lane
// it starts at or after the end of, or one whose last clip it overlaps
// partly (ending later) by no more than that clip has left after its own
// incoming crossfade or fade-in. A clip lying inside another, or starting with it,
// takes a lane of its own instead of pushing the clips after it later.
std::vector<std::vector<std::size_t>> SplitIntoLanes(const AAFClipList& clips, const std::vector<std::size_t>& order) {
    // `last` and `lastUsed` describe the lane's latest clip and are what the next candidate is
    // checked against.
    struct Lane {
        std::vector<std::size_t> clips;
        PlacedClip last;
        std::int64_t lastUsed = 0;  // of the last clip's length, taken by its incoming crossfade
        bool placed = false;
    };
    // Lane 0 always exists, so clips that cannot play have somewhere to go.
    std::vector<Lane> lanes(1);
    for (std::size_t k : order) {
        PlacedClip c;
        if (!PlaceClip(clips, k, c)) {
            // WriteTrack drops such clips through PlaceClip, so putting them in lane 0 changes
            // nothing.
            lanes[0].clips.push_back(k);  // left out by the walk anyway
            continue;
        }
        Lane* target = nullptr;
        std::int64_t used = 0;
        for (Lane& lane : lanes) {
            // Only lane 0 can still be empty here, because a new lane receives its clip at once.
            if (!lane.placed) {
                target = &lane;
                break;
            }
            const std::int64_t end = lane.last.pos + lane.last.len;
            if (c.pos >= end) {
                target = &lane;
                break;
            }
            // Partial overlap only: the lane's clip starts strictly earlier and the new one ends
            // later. Take a lane clip at 0 with length 1000, of which 100 is used: a clip at 950
            // with length 500 joins with 50 used. A clip at 950 with length 40 lies inside it and
            // opens a new lane.
            if (lane.last.pos < c.pos && c.pos + c.len > end && end - c.pos <= lane.last.len - lane.lastUsed) {
                target = &lane;
                used = end - c.pos;
                break;
            }
        }
        // No lane fits, so the clip opens a new lane.
        if (!target) target = &lanes.emplace_back();
        if (used == 0) {
            // Its fade-in transition takes from its length as an incoming crossfade would.
            const std::int32_t fadeIn = At<std::int32_t>(clips.fadeIns, k, 0);
            // A fade-in capped at half the clip: fadeIn 300 on a 400-long clip uses 200, mirroring
            // WriteTrack.
            used = fadeIn > 0 ? std::min<std::int64_t>(fadeIn, c.len / 2) : 0;
        }
        target->clips.push_back(k);
        target->last = c;
        target->lastUsed = used;
        target->placed = true;
    }
    std::vector<std::vector<std::size_t>> out;
    for (Lane& lane : lanes) out.push_back(std::move(lane.clips));
    return out;
}

bool WriteTrack(AAFWriter& w, Definitions& defs, IAAFSequence* sequence, const std::vector<aafMobID_t>& mobIds,
                const AAFClipList& clips, const std::vector<std::size_t>& order) {
    // Clips that cannot play are left out before the walk, so an overlap is
    // always with a clip that is written.
    std::vector<PlacedClip> placed;
    // `order` is expected sorted by position, so `placed` is too, and each clip is compared only
    // with the next one written.
    for (std::size_t k : order) {
        PlacedClip p;
        if (PlaceClip(clips, k, p)) placed.push_back(p);
    }
    TrackBuilder track(w, defs, sequence);
    // The timeline position where the last written clip ends.
    std::int64_t cursor = 0;
    std::int64_t carried = 0;  // how much of this clip the previous transition overlaps
    for (std::size_t n = 0; n < placed.size(); ++n) {
        const PlacedClip& c = placed[n];
        const std::size_t k = c.index;
        const std::int32_t fadeIn = At<std::int32_t>(clips.fadeIns, k, 0);
        const std::int32_t fadeOut = At<std::int32_t>(clips.fadeOuts, k, 0);
        // Fades are capped at half the clip: length 100 with fadeIn 80 gives 50.
        const std::int64_t fi = fadeIn > 0 ? std::min<std::int64_t>(fadeIn, c.len / 2) : 0;
        const std::int64_t fo = fadeOut > 0 ? std::min<std::int64_t>(fadeOut, c.len / 2) : 0;

        std::int64_t used = carried;  // of this clip's length, taken by transitions
        if (carried == 0) {
            // The filler runs `fi` past the clip's start, and the fade-in transition overlaps it
            // back. With cursor 0, position 1000 and fi 200, the filler is 1200 long, the
            // transition 200, and the clip starts at 1000.
            std::int64_t gap = std::max<std::int64_t>(0, c.pos + fi - cursor);
            // A fade-in needs at least one unit of filler to dissolve from.
            if (fi > 0 && gap < 1) gap = 1;
            if (gap > 0 && !track.Filler(gap)) return false;
            // The transition is cut at 0, so it takes its full length from the segment before.
            if (fi > 0 && !track.Empty()) {
                // Never longer than the segment it overlaps.
                const std::int64_t t = std::min(fi, track.LastLength());
                if (t > 0 && !track.Transition(t, 0)) return false;
                used = t;
            }
        }
        // Clips beyond the envelope list get no envelope.
        const ClipGainEnvelope* envelope = k < clips.envelopes.size() ? &clips.envelopes[k] : nullptr;
        // Precondition: `k` is within mobIds; the caller's `n` bound guarantees this.
        if (!track.Clip(mobIds[k], c.len, c.src, envelope, At<float>(clips.gains, k, 1.0f))) return false;

        carried = 0;
        const PlacedClip* next = n + 1 < placed.size() ? &placed[n + 1] : nullptr;
        // The next clip starts strictly inside this one. The crossfade is limited by the overlap,
        // by what this clip has left after its incoming transition, and by the next clip's length.
        // For example, a clip at 0 with length 1000 and a next clip at 900 give a 100-long
        // transition cut at 50.
        if (next && c.pos < next->pos && next->pos < c.pos + c.len) {
            const std::int64_t ov = std::min({c.pos + c.len - next->pos, c.len - used, next->len});
            if (ov > 0) {
                if (!track.Transition(ov, ov / 2)) return false;
                // The next clip then skips its filler and fade-in, because this transition is its
                // incoming overlap.
                carried = ov;
            }
        } else if (fo > 0) {
            const std::int64_t t = std::min(fo, c.len - used);
            // Dissolves the tail into a filler as long as the transition, so the overlap consumes
            // the filler and the timeline still ends at the clip's end.
            if (t > 0 && (!track.Transition(t, t) || !track.Filler(t))) return false;
        }
        cursor = c.pos + c.len;
    }
    return true;
}

}  // namespace

AAFTimecodeBase AAFTimecodeBaseFor(float fps, bool dropFrame) {
    // Zero, negative and NaN rates give the default base.
    if (!(fps > 0.0f)) return {};
    // Rounds to a whole rate clamped to 16 bits: 29.97 gives 30, 59.94 gives 60, and 25 gives 25.
    const long whole = std::lround(std::min(fps, 65535.0f));
    AAFTimecodeBase base;
    base.fps = static_cast<std::uint16_t>(std::max(1L, whole));
    // Only the NTSC rates (a whole 30 or 60 slowed by 1000/1001) drop frame numbers.
    base.drop = dropFrame && (whole == 30 || whole == 60) && std::fabs(fps - static_cast<float>(whole)) > 0.001f;
    return base;
}

IAAFMob* WriteAAFComposition(AAFWriter& w, const std::vector<aafMobID_t>& mobIds, const AAFClipList& clips,
                             const std::vector<std::string>& trackNames, std::int32_t sampleRate,
                             const AAFTimecodeBase& timecodeBase) {
    // Clips past the shortest of these arrays are ignored.
    const std::size_t n = std::min({mobIds.size(), clips.positions.size(), clips.lengths.size(), clips.tracks.size()});
    Ref<IAAFMob> comp;
    if (!Create(w.dictionary, AUID_AAFCompositionMob, IID_IAAFMob, comp, "CreateInstance CompositionMob")) return nullptr;
    const std::u16string title = Utf8ToAAFString("Korvel Timeline");
    if (!Ok(comp->SetName(title.c_str()), "SetName")) return nullptr;
    // Interchange tools import from the top-level compositions; a runtime
    // without the usage code still gets its timeline written.
    {
        void* p = nullptr;
        // A runtime that does not answer IAAFMob2 skips the usage code. A failed SetUsageCode is
        // printed but does not stop the write.
        if (comp->QueryInterface(IID_IAAFMob2, &p) >= 0 && p != nullptr) {
            Ref<IAAFMob2> mob2;
            mob2.Reset(static_cast<IAAFMob2*>(p));
            Ok(mob2->SetUsageCode(kAAFUsage_TopLevel), "SetUsageCode");
        }
    }

    // Timecode slot.
    std::int64_t end = 0;
    // The timecode runs to the end of the last clip.
    for (std::size_t k = 0; k < n; ++k) end = std::max(end, clips.positions[k] + clips.lengths[k]);
    // With no clips it runs one minute at the sample rate, for example 48000 × 60 = 2880000.
    if (end <= 0) end = static_cast<std::int64_t>(sampleRate) * 60;
    {
        Ref<IAAFTimecode> timecode;
        if (!Create(w.dictionary, AUID_AAFTimecode, IID_IAAFTimecode, timecode, "CreateInstance Timecode"))
            return nullptr;
        // The timecode starts at frame 0, with the drop flag and rate taken from the base.
        const aafTimecode_t start{0, timecodeBase.drop ? 1 : 0, timecodeBase.fps};
        if (!Ok(timecode->Initialize(end, &start), "Timecode Initialize")) return nullptr;
        Ref<IAAFDataDef> timecodeDef;
        if (!Ok(w.dictionary->LookupDataDef(kTimecodeDataDef, timecodeDef.Out()), "LookupDataDef")) return nullptr;
        Ref<IAAFComponent> component;
        if (!Query(timecode.Get(), IID_IAAFComponent, component, "QueryInterface IAAFComponent")) return nullptr;
        if (!Ok(component->SetDataDef(timecodeDef.Get()), "SetDataDef")) return nullptr;
        Ref<IAAFSegment> segment;
        if (!Query(timecode.Get(), IID_IAAFSegment, segment, "QueryInterface IAAFSegment")) return nullptr;
        Ref<IAAFTimelineMobSlot> slot;
        // The slot is requested back only so it can be numbered as physical track 1 below.
        if (!Ok(comp->AppendNewTimelineSlot({sampleRate, 1}, segment.Get(), kAAFTimecodeSlotID, u"TC", 0, slot.Out()),
                "AppendNewTimelineSlot"))
            return nullptr;
        // Interchange tools take the timeline's start and rate only from the
        // timecode slot numbered as physical track 1; a runtime without the
        // number still gets its timeline written.
        void* p = nullptr;
        if (slot && slot->QueryInterface(IID_IAAFMobSlot2, &p) >= 0 && p != nullptr) {
            Ref<IAAFMobSlot2> numbered;
            numbered.Reset(static_cast<IAAFMobSlot2*>(p));
            Ok(numbered->SetPhysicalNum(1), "SetPhysicalNum");
        }
    }

    // Definitions, only when some clip needs them.
    Definitions defs;
    // Dissolves are needed for any fade; gain definitions are needed for any envelope or any
    // usable gain away from unity.
    bool anyFade = false, anyGain = false;
    for (std::size_t k = 0; k < n; ++k) {
        anyFade = anyFade || At<std::int32_t>(clips.fadeIns, k, 0) > 0 || At<std::int32_t>(clips.fadeOuts, k, 0) > 0;
        const bool envelope = k < clips.envelopes.size() && clips.envelopes[k].present;
        anyGain = anyGain || envelope || std::fabs(UsableGain(At<float>(clips.gains, k, 1.0f)) - 1.0f) > 0.001f;
    }
    // Overlapping clips meet in dissolves too.
    if (!anyFade) {
        // Within each track, after sorting, a clip starting strictly inside the previous one will
        // be crossfaded. That needs the dissolve definitions even when no clip has a fade.
        std::map<std::int32_t, std::vector<std::pair<std::int64_t, std::int64_t>>> spans;
        for (std::size_t k = 0; k < n; ++k) spans[clips.tracks[k]].push_back({clips.positions[k], clips.lengths[k]});
        for (auto& [track, list] : spans) {
            std::sort(list.begin(), list.end());
            for (std::size_t i = 0; i + 1 < list.size(); ++i)
                if (list[i].first < list[i + 1].first && list[i + 1].first < list[i].first + list[i].second)
                    anyFade = true;
        }
    }
    // The level parameter is registered before the dissolve that lists it.
    if (anyFade) {
        if (!EnsureParameterDef(w.dictionary, kLevelParameter, u"Level", u"Dissolve level parameter", defs.level))
            return nullptr;
        if (!EnsureOperationDef(w.dictionary, w.soundDataDef, kDissolveOperation, u"Mono Audio Dissolve",
                                u"A mono audio dissolve", 2, defs.level.Get(), defs.dissolve))
            return nullptr;
    }
    // Interpolation and amplitude come first because the gain operation and the varying values
    // refer to them.
    if (anyGain) {
        if (!EnsureInterpolationDef(w.dictionary, defs.linear)) return nullptr;
        if (!EnsureParameterDef(w.dictionary, kAmplitudeParameter, u"Amplitude", u"Gain amplitude parameter",
                                defs.amplitude))
            return nullptr;
        if (!EnsureOperationDef(w.dictionary, w.soundDataDef, kGainOperation, u"Mono Audio Gain",
                                u"A mono audio gain adjustment", 1, defs.amplitude.Get(), defs.gain))
            return nullptr;
    }

    // Tracks in ascending order; audio slot IDs from 1, passing over the
    // timecode slot's ID.
    std::map<std::int32_t, std::vector<std::size_t>> byTrack;
    // The map orders tracks by ascending number.
    for (std::size_t k = 0; k < n; ++k) byTrack[clips.tracks[k]].push_back(k);
    aafSlotID_t slotId = 0;
    for (auto& [track, order] : byTrack) {
        // A stable sort keeps clips at equal positions in their input order.
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t a, std::size_t b) { return clips.positions[a] < clips.positions[b]; });
        // Falls back to a one-based name: track 2 becomes "Track 3" and track -1 becomes "Track
        // 0".
        const std::string name = track >= 0 && static_cast<std::size_t>(track) < trackNames.size() &&
                                         !trackNames[static_cast<std::size_t>(track)].empty()
                                     ? trackNames[static_cast<std::size_t>(track)]
                                     : "Track " + std::to_string(static_cast<std::int64_t>(track) + 1);
        // Clips the track cannot hold in place go to further slots right
        // after it, named after it with the lane number.
        const std::vector<std::vector<std::size_t>> lanes = SplitIntoLanes(clips, order);
        for (std::size_t lane = 0; lane < lanes.size(); ++lane) {
            ++slotId;
            // Slot IDs count up from 1 and step over the timecode slot's ID.
            if (slotId == kAAFTimecodeSlotID) ++slotId;
            Ref<IAAFSequence> sequence;
            if (!Create(w.dictionary, AUID_AAFSequence, IID_IAAFSequence, sequence, "CreateInstance Sequence"))
                return nullptr;
            if (!Ok(sequence->Initialize(w.soundDataDef), "Sequence Initialize")) return nullptr;
            if (!WriteTrack(w, defs, sequence.Get(), mobIds, clips, lanes[lane])) return nullptr;
            const std::u16string name16 =
                Utf8ToAAFString(lane == 0 ? name : name + " (" + std::to_string(lane + 1) + ")");
            Ref<IAAFSegment> segment;
            if (!Query(sequence.Get(), IID_IAAFSegment, segment, "QueryInterface IAAFSegment")) return nullptr;
            if (!Ok(comp->AppendNewTimelineSlot({sampleRate, 1}, segment.Get(), slotId, name16.c_str(), 0, nullptr),
                    "AppendNewTimelineSlot"))
                return nullptr;
        }
    }
    // The returned reference belongs to the caller, who must Release it.
    if (!Ok(w.header->AddMob(comp.Get()), "AddMob")) return nullptr;
    return comp.Take();
}

// [SECTION] Markers

bool WriteAAFMarkers(AAFWriter& w, IAAFMob* composition, const std::vector<AAFMarker>& markers,
                     std::int32_t sampleRate) {
    // With no markers nothing is created, and the write still succeeds.
    if (markers.empty()) return true;
    if (!composition) return false;
    Ref<IAAFSequence> sequence;
    if (!Create(w.dictionary, AUID_AAFSequence, IID_IAAFSequence, sequence, "CreateInstance Sequence")) return false;
    if (!Ok(sequence->Initialize(w.soundDataDef), "Sequence Initialize")) return false;
    std::vector<std::size_t> order(markers.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // A stable sort keeps markers at the same position in their given order.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return markers[a].position < markers[b].position; });
    for (std::size_t i : order) {
        const AAFMarker& m = markers[i];
        // Markers before the timeline start are dropped.
        if (m.position < 0) continue;
        Ref<IAAFEvent> event;
        if (!Create(w.dictionary, AUID_AAFCommentMarker, IID_IAAFEvent, event, "CreateInstance CommentMarker"))
            return false;
        const std::u16string comment = Utf8ToAAFString(m.comment);
        if (!Ok(event->SetPosition(m.position), "SetPosition")) return false;
        if (!Ok(event->SetComment(comment.c_str()), "SetComment")) return false;
        Ref<IAAFComponent> component;
        if (!Query(event.Get(), IID_IAAFComponent, component, "QueryInterface IAAFComponent")) return false;
        if (!Ok(component->SetDataDef(w.soundDataDef), "SetDataDef")) return false;
        // A comment marker is an event with zero length, at its own position.
        if (!Ok(component->SetLength(0), "SetLength")) return false;
        if (!Ok(sequence->AppendComponent(component.Get()), "AppendComponent")) return false;
    }
    Ref<IAAFSegment> segment;
    if (!Query(sequence.Get(), IID_IAAFSegment, segment, "QueryInterface IAAFSegment")) return false;
    Ref<IAAFEventMobSlot> eventSlot;
    if (!Create(w.dictionary, AUID_AAFEventMobSlot, IID_IAAFEventMobSlot, eventSlot, "CreateInstance EventMobSlot"))
        return false;
    // Positions are in samples, matching the audio slots' edit rate.
    const aafRational_t rate{sampleRate, 1};
    if (!Ok(eventSlot->SetEditRate(&rate), "SetEditRate")) return false;
    Ref<IAAFMobSlot> slot;
    if (!Query(eventSlot.Get(), IID_IAAFMobSlot, slot, "QueryInterface IAAFMobSlot")) return false;
    if (!Ok(slot->SetSegment(segment.Get()), "SetSegment")) return false;
    aafNumSlots_t count = 0;
    // The count is read as the timecode slot plus the audio slots WriteAAFComposition numbered, so
    // this call must follow it with no other slots added.
    if (!Ok(composition->CountSlots(&count), "CountSlots")) return false;
    // The slot count + 1, unless the timecode or an audio slot holds it.
    // Audio slots hold 1 .. count-1 (skipping the timecode's ID), so the
    // next free ID follows the highest of those.
    aafSlotID_t id = count + 1;
    const aafSlotID_t audioSlots = count > 0 ? count - 1 : 0;
    const aafSlotID_t highestAudio = audioSlots >= kAAFTimecodeSlotID ? audioSlots + 1 : audioSlots;
    // The timecode's ID is always taken. Starting at count + 1, the ID steps past any taken
    // number, so it never collides with an audio slot.
    std::set<aafSlotID_t> taken = {kAAFTimecodeSlotID};
    for (aafSlotID_t s = 1; s <= highestAudio; ++s)
        if (s != kAAFTimecodeSlotID) taken.insert(s);
    while (taken.count(id)) ++id;
    if (!Ok(slot->SetSlotID(id), "SetSlotID")) return false;
    return Ok(composition->AppendSlot(slot.Get()), "AppendSlot");
}

// [SECTION] Entry points

namespace {

bool WriteSession(const std::string& aafPath, const AAFClipList& clips, const std::vector<std::string>& trackNames,
                  std::int32_t sampleRate, const std::vector<AAFMarker>& markers, bool shared,
                  const AAFTimecodeBase& timecode) {
    AAFWriter w;
    // A partly opened writer is still released.
    if (!OpenAAFFile(w, aafPath)) {
        ReleaseAAFWriter(w);
        return false;
    }
    // One source and master pair per essence path entry. Clips share a master only in shared mode.
    const std::size_t n = clips.essencePaths.size();
    std::vector<aafMobID_t> mobIds(n);
    std::vector<IAAFMob*> masters;  // each distinct master once
    std::map<std::string, std::size_t> firstWithPath;
    bool ok = true;
    for (std::size_t i = 0; i < n && ok; ++i) {
        const std::string& path = clips.essencePaths[i];
        if (shared) {
            // A repeated path reuses the first clip's master ID, so each distinct path is written
            // once.
            const auto found = firstWithPath.find(path);
            if (found != firstWithPath.end()) {
                mobIds[i] = mobIds[found->second];
                continue;
            }
            firstWithPath.emplace(path, i);
        }
        IAAFMob* master = nullptr;
        // A missing clip name becomes empty and a missing source length becomes 0.
        ok = WriteAAFSourceMobs(w.header, w.dictionary, w.soundDataDef, path, At<std::string>(clips.clipNames, i, {}),
                                At<std::int64_t>(clips.sourceLengths, i, 0), sampleRate, mobIds[i], master);
        // The master is non-null only when the call succeeded, so a failure adds nothing to
        // release.
        if (master) masters.push_back(master);
    }
    if (ok) {
        AAFClipList placed = clips;
        // In non-shared mode each clip plays its source from offset 0 and gets no fades.
        // Overlapping clips still meet in dissolves.
        if (!shared) {
            placed.sourceOffsets.assign(n, 0);
            placed.fadeIns.clear();
            placed.fadeOuts.clear();
        }
        IAAFMob* comp = WriteAAFComposition(w, mobIds, placed, trackNames, sampleRate, timecode);
        ok = comp != nullptr;
        if (ok && !markers.empty()) ok = WriteAAFMarkers(w, comp, markers, sampleRate);
        // The composition reference is dropped whether or not the markers were written.
        if (comp) comp->Release();
    }
    // Masters are released only after the composition no longer needs their IDs.
    for (IAAFMob* m : masters) m->Release();
    if (ok) {
        // Close runs only after a successful Save; a failure of either makes the whole write fail.
        AAFRESULT hr = w.file->Save();
        if (hr < 0) {
            PrintFailure("Save", hr);
            ok = false;
        } else if ((hr = w.file->Close()) < 0) {
            PrintFailure("Close", hr);
            ok = false;
        }
    }
    // Runs on every path, releasing the dictionary, header and file.
    ReleaseAAFWriter(w);
    return ok;
}

}  // namespace

// Each clip gets its own source and master mob, with offsets and fades dropped.
bool WriteAAFSession(const std::string& aafPath, const AAFClipList& clips, const std::vector<std::string>& trackNames,
                     std::int32_t sampleRate, const std::vector<AAFMarker>& markers, const AAFTimecodeBase& timecode) {
    return WriteSession(aafPath, clips, trackNames, sampleRate, markers, false, timecode);
}

// Clips with the same essence path share one master mob and keep their offsets and fades.
bool WriteAAFSessionShared(const std::string& aafPath, const AAFClipList& clips,
                           const std::vector<std::string>& trackNames, std::int32_t sampleRate,
                           const std::vector<AAFMarker>& markers, const AAFTimecodeBase& timecode) {
    return WriteSession(aafPath, clips, trackNames, sampleRate, markers, true, timecode);
}

}  // namespace korvel
