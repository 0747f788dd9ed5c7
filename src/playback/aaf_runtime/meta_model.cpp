// Index of this file:
// [SECTION] Classes
// [SECTION] Properties
// [SECTION] Types
// [SECTION] Closure and stored definitions
#include "playback/aaf_runtime/meta_model.h"

#include <algorithm>
#include <set>
#include <string>
#include <string_view>

namespace korvel::aafrt {

namespace {

// Pids of the meta-dictionary's own properties.
enum MetaPid : std::uint16_t {
    // The first step of both paths below; no Properties() entry carries this pid. Each other value
    // here matches the pid of the corresponding meta-dictionary entry at the end of Properties()
    // (kIsConcrete 0x000A is ClassDefinition's IsConcrete, for instance), so a change to one must
    // be made in both.
    kRootMetaDictionary = 0x0001,
    // Pids of MetaDictionary's two strong reference sets. BuildMetaDictionary stores the class and
    // type definitions under them, and the two paths below lead weak references into them.
    kClassDefinitions = 0x0003, kTypeDefinitions = 0x0004,
    // Identification and Name are written on every stored class, property and type definition.
    // Identification is also the key property of every set and weak reference this file builds.
    kIdentification = 0x0005, kName = 0x0006,
    // StoredClass sets these on each class definition: ParentClass as a weak reference, Properties
    // as a strong reference set, and IsConcrete as one boolean byte.
    kParentClass = 0x0008, kProperties = 0x0009, kIsConcrete = 0x000A,
    // StoredProperty sets these on each property definition; IsUniqueIdentifier is written only
    // when the entry's unique flag holds.
    kPropertyType = 0x000B, kIsOptional = 0x000C, kLocalIdentification = 0x000D, kIsUniqueIdentifier = 0x000E,
    // Integer types store their byte size in one byte and their signedness as a boolean byte.
    kIntegerSize = 0x000F, kIntegerIsSigned = 0x0010,
    // Both reference kinds name their class by a weak reference into ClassDefinitions. Weak
    // reference types also carry a target set built from the entry's target path.
    kStrongReferencedType = 0x0011, kWeakReferencedType = 0x0012, kWeakTargetSet = 0x0013,
    // Enumerations store an element type, a string array of names and one 64-bit value per name,
    // all in table order.
    kEnumElementType = 0x0014, kEnumElementNames = 0x0015, kEnumElementValues = 0x0016,
    kFixedElementType = 0x0017, kFixedElementCount = 0x0018,
    // Variable arrays, sets and strings each store only their element type, as a weak reference
    // into TypeDefinitions.
    kVariableElementType = 0x0019, kSetElementType = 0x001A, kStringElementType = 0x001B,
    // Records pair a weak reference vector of member types with a string array of member names in
    // the same order; renames store only the renamed type.
    kRecordMemberTypes = 0x001C, kRecordMemberNames = 0x001D, kRenamedType = 0x001E,
    // Extendible enumerations store their names and one Auid value per name, with no element type.
    kExtEnumElementNames = 0x001F, kExtEnumElementValues = 0x0020,
};

// Where weak references to class definitions resolve: from the root pid into the ClassDefinitions
// set, matched on kIdentification. StoredType and StoredClass pass it for referenced classes and
// parent classes.
const aaf::PropertyPath kClassDefinitionsPath = {kRootMetaDictionary, kClassDefinitions};
// The same for type definitions; SetWeakType and record member types resolve through it.
const aaf::PropertyPath kTypeDefinitionsPath = {kRootMetaDictionary, kTypeDefinitions};

// [SECTION] Classes

// Class ids are {0D010101-d2-d3-060E-2B34-02060101}.
struct ClassEntry {
    // Unique in the table. FindClass, Closure's class set and the owner field of property entries
    // all match on this exact string.
    const char* name;
    // Data2 and Data3 of the class id; ClassId fills in the rest. For example, Segment's {0x0101,
    // 0x0300} gives {0D010101-0101-0300-060E-2B34-02060101}.
    std::uint16_t d2, d3;
    // Resolved by name with FindClass, whose result StoredClass dereferences, so it must name an
    // entry of this table. InterchangeObject, MetaDefinition and MetaDictionary name themselves,
    // which is where Closure::AddClass stops climbing.
    const char* parent;  // the class itself for a root class
    // Written as the stored class's IsConcrete. Abstract entries such as Segment or Mob still
    // enter the closure as ancestors of concrete ones.
    bool concrete;
};

// Built once, on the first call, as a function-local static; the language serializes concurrent
// first calls. The listing order, not the order of the ids, is the order BuildMetaDictionary
// stores class definitions in (PluginDefinition follows KLVData, for instance).
const std::vector<ClassEntry>& Classes() {
    static const std::vector<ClassEntry> table = {
        {"InterchangeObject", 0x0101, 0x0100, "InterchangeObject", false},
        {"Component", 0x0101, 0x0200, "InterchangeObject", false},
        {"Segment", 0x0101, 0x0300, "Component", false},
        {"Event", 0x0101, 0x0600, "Segment", false},
        {"CommentMarker", 0x0101, 0x0800, "Event", true},
        {"Filler", 0x0101, 0x0900, "Segment", true},
        {"OperationGroup", 0x0101, 0x0A00, "Segment", true},
        {"Sequence", 0x0101, 0x0F00, "Segment", true},
        {"SourceReference", 0x0101, 0x1000, "Segment", false},
        {"SourceClip", 0x0101, 0x1100, "SourceReference", true},
        {"Timecode", 0x0101, 0x1400, "Segment", true},
        {"Transition", 0x0101, 0x1700, "Component", true},
        {"ContentStorage", 0x0101, 0x1800, "InterchangeObject", true},
        {"ControlPoint", 0x0101, 0x1900, "InterchangeObject", true},
        {"DefinitionObject", 0x0101, 0x1A00, "InterchangeObject", false},
        {"DataDefinition", 0x0101, 0x1B00, "DefinitionObject", true},
        {"OperationDefinition", 0x0101, 0x1C00, "DefinitionObject", true},
        {"ParameterDefinition", 0x0101, 0x1D00, "DefinitionObject", true},
        {"InterpolationDefinition", 0x0101, 0x2100, "DefinitionObject", true},
        {"Dictionary", 0x0101, 0x2200, "InterchangeObject", true},
        {"EssenceData", 0x0101, 0x2300, "InterchangeObject", true},
        {"EssenceDescriptor", 0x0101, 0x2400, "InterchangeObject", false},
        {"FileDescriptor", 0x0101, 0x2500, "EssenceDescriptor", false},
        {"WAVEDescriptor", 0x0101, 0x2C00, "FileDescriptor", true},
        {"Header", 0x0101, 0x2F00, "InterchangeObject", true},
        {"Identification", 0x0101, 0x3000, "InterchangeObject", true},
        {"Locator", 0x0101, 0x3100, "InterchangeObject", false},
        {"NetworkLocator", 0x0101, 0x3200, "Locator", true},
        {"Mob", 0x0101, 0x3400, "InterchangeObject", false},
        {"CompositionMob", 0x0101, 0x3500, "Mob", true},
        {"MasterMob", 0x0101, 0x3600, "Mob", true},
        {"SourceMob", 0x0101, 0x3700, "Mob", true},
        {"MobSlot", 0x0101, 0x3800, "InterchangeObject", false},
        {"EventMobSlot", 0x0101, 0x3900, "MobSlot", true},
        {"TimelineMobSlot", 0x0101, 0x3B00, "MobSlot", true},
        {"Parameter", 0x0101, 0x3C00, "InterchangeObject", false},
        {"ConstantValue", 0x0101, 0x3D00, "Parameter", true},
        {"VaryingValue", 0x0101, 0x3E00, "Parameter", true},
        {"TaggedValue", 0x0101, 0x3F00, "InterchangeObject", true},
        {"KLVData", 0x0101, 0x4000, "InterchangeObject", true},
        {"PluginDefinition", 0x0101, 0x1E00, "DefinitionObject", true},
        {"CodecDefinition", 0x0101, 0x1F00, "DefinitionObject", true},
        {"ContainerDefinition", 0x0101, 0x2000, "DefinitionObject", true},
        {"TaggedValueDefinition", 0x0101, 0x4C00, "DefinitionObject", true},
        {"KLVDataDefinition", 0x0101, 0x4D00, "DefinitionObject", true},
        {"SubDescriptor", 0x0101, 0x5900, "InterchangeObject", false},
        // The meta-dictionary's own classes.
        {"MetaDefinition", 0x0224, 0x0000, "MetaDefinition", false},
        {"ClassDefinition", 0x0201, 0x0000, "MetaDefinition", true},
        {"PropertyDefinition", 0x0202, 0x0000, "MetaDefinition", true},
        {"TypeDefinition", 0x0203, 0x0000, "MetaDefinition", false},
        {"TypeDefinitionInteger", 0x0204, 0x0000, "TypeDefinition", true},
        {"TypeDefinitionStrongObjectReference", 0x0205, 0x0000, "TypeDefinition", true},
        {"TypeDefinitionWeakObjectReference", 0x0206, 0x0000, "TypeDefinition", true},
        {"TypeDefinitionEnumeration", 0x0207, 0x0000, "TypeDefinition", true},
        {"TypeDefinitionFixedArray", 0x0208, 0x0000, "TypeDefinition", true},
        {"TypeDefinitionVariableArray", 0x0209, 0x0000, "TypeDefinition", true},
        {"TypeDefinitionSet", 0x020A, 0x0000, "TypeDefinition", true},
        {"TypeDefinitionString", 0x020B, 0x0000, "TypeDefinition", true},
        {"TypeDefinitionStream", 0x020C, 0x0000, "TypeDefinition", true},
        {"TypeDefinitionRecord", 0x020D, 0x0000, "TypeDefinition", true},
        {"TypeDefinitionRename", 0x020E, 0x0000, "TypeDefinition", true},
        {"TypeDefinitionExtendibleEnumeration", 0x0220, 0x0000, "TypeDefinition", true},
        {"TypeDefinitionIndirect", 0x0221, 0x0000, "TypeDefinition", true},
        {"TypeDefinitionOpaque", 0x0222, 0x0000, "TypeDefinitionIndirect", true},
        {"TypeDefinitionCharacter", 0x0223, 0x0000, "TypeDefinition", true},
        {"MetaDictionary", 0x0225, 0x0000, "MetaDictionary", true},
    };
    return table;
}

// Every class id shares this Data1 and Data4 and differs only in the entry's two words. Two
// entries with the same pair would give one id, and BuildMetaDictionary would match both to a
// single used class.
aaf::Auid ClassId(const ClassEntry& c) {
    return {0x0D010101, c.d2, c.d3, {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x06, 0x01, 0x01}};
}

// Linear search by exact name that returns the first match, or null. StoredType, StoredClass and
// StoredProperty dereference the result without a check, so every class name referenced from any
// table must be present in Classes().
const ClassEntry* FindClass(std::string_view name) {
    for (const ClassEntry& c : Classes())
        if (name == c.name) return &c;
    return nullptr;
}

// [SECTION] Properties

// Property ids are {d1-d2-d3-060E-2B34-010101v}.
struct PropertyEntry {
    // The class the property belongs to. StoredClass lists a property only under this owner, so an
    // inherited property appears once, on the ancestor that declares it.
    const char* owner;
    const char* name;
    // Written as LocalIdentification in two bytes through AppendU16. The MetaPid values above must
    // agree with the pids of the meta-dictionary entries here.
    std::uint16_t pid;
    // Together with d2, d3 and version this builds the property id in PropertyId: d1 is Data1, d2
    // and d3 are Data2 and Data3, and version is the last byte of Data4.
    std::uint32_t d1;
    std::uint16_t d2, d3;
    std::uint8_t version;
    // Must name an entry of Types(). Closure::AddType skips an unknown name, but StoredProperty
    // dereferences FindType's result for it.
    const char* type;
    // Stored as IsOptional. It is true for the MetaDictionary and ClassDefinition sets, so an
    // empty Properties or definitions set is still declared legal.
    bool optional;
    // When set, StoredProperty writes IsUniqueIdentifier as true; otherwise the property is left
    // out rather than written as false.
    bool unique;
};

// Built once as a static, like Classes(). FindProperty matches owner and name together, so one
// name can appear under several owners (DataDefinition under both Component and
// OperationDefinition).
const std::vector<PropertyEntry>& Properties() {
    // For each owner, the listing order here is the order of its entries in the stored Properties
    // set that StoredClass builds.
    static const std::vector<PropertyEntry> table = {
        // Declared optional: a stored object names its class by its storage's class
        // id, so no object holds this property.
        {"InterchangeObject", "ObjClass", 0x0101, 0x06010104, 0x0101, 0x0000, 2, "ClassDefinitionWeakReference", true, false},
        {"InterchangeObject", "Generation", 0x0102, 0x05200701, 0x0800, 0x0000, 2, "AUID", true, false},
        {"Component", "DataDefinition", 0x0201, 0x04070100, 0x0000, 0x0000, 2, "DataDefinitionWeakReference", false, false},
        {"Component", "Length", 0x0202, 0x07020201, 0x0103, 0x0000, 2, "LengthType", true, false},
        {"Component", "KLVData", 0x0203, 0x03010210, 0x0400, 0x0000, 2, "KLVDataStrongReferenceVector", true, false},
        {"Component", "UserComments", 0x0204, 0x03020102, 0x1600, 0x0000, 7, "TaggedValueStrongReferenceVector", true, false},
        {"Component", "Attributes", 0x0205, 0x03010210, 0x0800, 0x0000, 7, "TaggedValueStrongReferenceVector", true, false},
        {"Event", "Position", 0x0601, 0x07020103, 0x0303, 0x0000, 2, "PositionType", false, false},
        {"Event", "Comment", 0x0602, 0x05300404, 0x0100, 0x0000, 2, "String", true, false},
        {"CommentMarker", "Annotation", 0x0901, 0x06010104, 0x020A, 0x0000, 2, "SourceReferenceStrongReference", true, false},
        {"OperationGroup", "Operation", 0x0B01, 0x05300506, 0x0000, 0x0000, 2, "OperationDefinitionWeakReference", false, false},
        {"OperationGroup", "InputSegments", 0x0B02, 0x06010104, 0x0602, 0x0000, 2, "SegmentStrongReferenceVector", true, false},
        {"OperationGroup", "Parameters", 0x0B03, 0x06010104, 0x060A, 0x0000, 2, "ParameterStrongReferenceVector", true, false},
        {"OperationGroup", "BypassOverride", 0x0B04, 0x0530050C, 0x0000, 0x0000, 2, "UInt32", true, false},
        {"OperationGroup", "Rendering", 0x0B05, 0x06010104, 0x0206, 0x0000, 2, "SourceReferenceStrongReference", true, false},
        {"Sequence", "Components", 0x1001, 0x06010104, 0x0609, 0x0000, 2, "ComponentStrongReferenceVector", false, false},
        {"SourceReference", "SourceID", 0x1101, 0x06010103, 0x0100, 0x0000, 2, "MobIDType", true, false},
        {"SourceReference", "SourceMobSlotID", 0x1102, 0x06010103, 0x0200, 0x0000, 2, "UInt32", false, false},
        {"SourceReference", "ChannelIDs", 0x1103, 0x06010103, 0x0700, 0x0000, 7, "UInt32Array", true, false},
        {"SourceReference", "MonoSourceSlotIDs", 0x1104, 0x06010103, 0x0800, 0x0000, 8, "UInt32Array", true, false},
        {"SourceClip", "StartTime", 0x1201, 0x07020103, 0x0104, 0x0000, 2, "PositionType", true, false},
        {"SourceClip", "FadeInLength", 0x1202, 0x07020201, 0x0105, 0x0200, 2, "LengthType", true, false},
        {"SourceClip", "FadeInType", 0x1203, 0x05300501, 0x0000, 0x0000, 1, "FadeType", true, false},
        {"SourceClip", "FadeOutLength", 0x1204, 0x07020201, 0x0105, 0x0300, 2, "LengthType", true, false},
        {"SourceClip", "FadeOutType", 0x1205, 0x05300502, 0x0000, 0x0000, 1, "FadeType", true, false},
        {"Timecode", "Start", 0x1501, 0x07020103, 0x0105, 0x0000, 2, "PositionType", false, false},
        {"Timecode", "FPS", 0x1502, 0x04040101, 0x0206, 0x0000, 2, "UInt16", false, false},
        {"Timecode", "Drop", 0x1503, 0x04040101, 0x0500, 0x0000, 1, "Boolean", false, false},
        {"Transition", "OperationGroup", 0x1801, 0x06010104, 0x0205, 0x0000, 2, "OperationGroupStrongReference", false, false},
        {"Transition", "CutPoint", 0x1802, 0x07020103, 0x0106, 0x0000, 2, "PositionType", false, false},
        {"ContentStorage", "Mobs", 0x1901, 0x06010104, 0x0501, 0x0000, 2, "MobStrongReferenceSet", false, false},
        {"ContentStorage", "EssenceData", 0x1902, 0x06010104, 0x0502, 0x0000, 2, "EssenceDataStrongReferenceSet", true, false},
        {"ControlPoint", "Value", 0x1A02, 0x0530050D, 0x0000, 0x0000, 2, "Indirect", false, false},
        {"ControlPoint", "Time", 0x1A03, 0x07020103, 0x1002, 0x0100, 2, "Rational", false, false},
        {"ControlPoint", "EditHint", 0x1A04, 0x05300508, 0x0000, 0x0000, 2, "EditHintType", true, false},
        {"DefinitionObject", "Identification", 0x1B01, 0x01011503, 0x0000, 0x0000, 2, "AUID", false, true},
        {"DefinitionObject", "Name", 0x1B02, 0x01070102, 0x0301, 0x0000, 2, "String", false, false},
        {"DefinitionObject", "Description", 0x1B03, 0x03020301, 0x0201, 0x0000, 2, "String", true, false},
        {"OperationDefinition", "DataDefinition", 0x1E01, 0x05300509, 0x0000, 0x0000, 2, "DataDefinitionWeakReference", false, false},
        {"OperationDefinition", "IsTimeWarp", 0x1E02, 0x05300503, 0x0000, 0x0000, 1, "Boolean", true, false},
        {"OperationDefinition", "DegradeTo", 0x1E03, 0x06010104, 0x0401, 0x0000, 2, "OperationDefinitionWeakReferenceVector", true, false},
        {"OperationDefinition", "OperationCategory", 0x1E06, 0x0530050A, 0x0000, 0x0000, 2, "OperationCategoryType", true, false},
        {"OperationDefinition", "NumberInputs", 0x1E07, 0x05300504, 0x0000, 0x0000, 1, "Int32", false, false},
        {"OperationDefinition", "Bypass", 0x1E08, 0x05300505, 0x0000, 0x0000, 1, "UInt32", true, false},
        {"OperationDefinition", "ParametersDefined", 0x1E09, 0x06010104, 0x0302, 0x0000, 2, "ParameterDefinitionWeakReferenceSet", true, false},
        {"ParameterDefinition", "Type", 0x1F01, 0x06010104, 0x0106, 0x0000, 2, "TypeDefinitionWeakReference", false, false},
        {"ParameterDefinition", "DisplayUnits", 0x1F03, 0x0530050B, 0x0100, 0x0000, 2, "String", true, false},
        {"PluginDefinition", "PluginCategory", 0x2203, 0x05200901, 0x0000, 0x0000, 2, "PluginCategoryType", false, false},
        {"PluginDefinition", "VersionNumber", 0x2204, 0x03030301, 0x0300, 0x0000, 2, "VersionType", false, false},
        {"PluginDefinition", "VersionString", 0x2205, 0x03030301, 0x0201, 0x0000, 2, "String", true, false},
        {"PluginDefinition", "Manufacturer", 0x2206, 0x010A0101, 0x0101, 0x0000, 2, "String", true, false},
        {"PluginDefinition", "ManufacturerInfo", 0x2207, 0x06010104, 0x020B, 0x0000, 2, "NetworkLocatorStrongReference", true, false},
        {"PluginDefinition", "ManufacturerID", 0x2208, 0x010A0101, 0x0300, 0x0000, 2, "AUID", true, false},
        {"PluginDefinition", "Platform", 0x2209, 0x05200902, 0x0000, 0x0000, 2, "AUID", true, false},
        {"PluginDefinition", "MinPlatformVersion", 0x220A, 0x05200903, 0x0000, 0x0000, 2, "VersionType", true, false},
        {"PluginDefinition", "MaxPlatformVersion", 0x220B, 0x05200904, 0x0000, 0x0000, 2, "VersionType", true, false},
        {"PluginDefinition", "Engine", 0x220C, 0x05200905, 0x0000, 0x0000, 2, "AUID", true, false},
        {"PluginDefinition", "MinEngineVersion", 0x220D, 0x05200906, 0x0000, 0x0000, 2, "VersionType", true, false},
        {"PluginDefinition", "MaxEngineVersion", 0x220E, 0x05200907, 0x0000, 0x0000, 2, "VersionType", true, false},
        {"PluginDefinition", "PluginAPI", 0x220F, 0x05200908, 0x0000, 0x0000, 2, "AUID", true, false},
        {"PluginDefinition", "MinPluginAPI", 0x2210, 0x05200909, 0x0000, 0x0000, 2, "VersionType", true, false},
        {"PluginDefinition", "MaxPluginAPI", 0x2211, 0x0520090A, 0x0000, 0x0000, 2, "VersionType", true, false},
        {"PluginDefinition", "SoftwareOnly", 0x2212, 0x0520090B, 0x0000, 0x0000, 2, "Boolean", true, false},
        {"PluginDefinition", "Accelerator", 0x2213, 0x0520090C, 0x0000, 0x0000, 2, "Boolean", true, false},
        {"PluginDefinition", "Locators", 0x2214, 0x0520090D, 0x0000, 0x0000, 2, "LocatorStrongReferenceVector", true, false},
        {"PluginDefinition", "Authentication", 0x2215, 0x0520090E, 0x0000, 0x0000, 2, "Boolean", true, false},
        {"PluginDefinition", "DefinitionObject", 0x2216, 0x0520090F, 0x0000, 0x0000, 2, "AUID", true, false},
        {"CodecDefinition", "FileDescriptorClass", 0x2301, 0x06010104, 0x0107, 0x0000, 2, "ClassDefinitionWeakReference", false, false},
        {"CodecDefinition", "DataDefinitions", 0x2302, 0x06010104, 0x0301, 0x0000, 2, "DataDefinitionWeakReferenceVector", false, false},
        {"ContainerDefinition", "EssenceIsIdentified", 0x2401, 0x03010201, 0x0300, 0x0000, 1, "Boolean", true, false},
        {"KLVDataDefinition", "KLVDataType", 0x4D12, 0x06010104, 0x0109, 0x0000, 7, "TypeDefinitionWeakReference", true, false},
        {"Dictionary", "OperationDefinitions", 0x2603, 0x06010104, 0x0503, 0x0000, 2, "OperationDefinitionStrongReferenceSet", true, false},
        {"Dictionary", "ParameterDefinitions", 0x2604, 0x06010104, 0x0504, 0x0000, 2, "ParameterDefinitionStrongReferenceSet", true, false},
        {"Dictionary", "DataDefinitions", 0x2605, 0x06010104, 0x0505, 0x0000, 2, "DataDefinitionStrongReferenceSet", true, false},
        {"Dictionary", "PluginDefinitions", 0x2606, 0x06010104, 0x0506, 0x0000, 2, "PluginDefinitionStrongReferenceSet", true, false},
        {"Dictionary", "CodecDefinitions", 0x2607, 0x06010104, 0x0507, 0x0000, 2, "CodecDefinitionStrongReferenceSet", true, false},
        {"Dictionary", "ContainerDefinitions", 0x2608, 0x06010104, 0x0508, 0x0000, 2, "ContainerDefinitionStrongReferenceSet", true, false},
        {"Dictionary", "InterpolationDefinitions", 0x2609, 0x06010104, 0x0509, 0x0000, 2, "InterpolationDefinitionStrongReferenceSet", true, false},
        {"Dictionary", "KLVDataDefinitions", 0x260A, 0x06010104, 0x050A, 0x0000, 7, "KLVDataDefinitionStrongReferenceSet", true, false},
        {"Dictionary", "TaggedValueDefinitions", 0x260B, 0x06010104, 0x050B, 0x0000, 7, "TaggedValueDefinitionStrongReferenceSet", true, false},
        {"EssenceData", "MobID", 0x2701, 0x06010106, 0x0100, 0x0000, 2, "MobIDType", false, true},
        {"EssenceData", "Data", 0x2702, 0x04070200, 0x0000, 0x0000, 2, "Stream", false, false},
        {"EssenceData", "SampleIndex", 0x2B01, 0x06010102, 0x0100, 0x0000, 2, "Stream", true, false},
        {"EssenceDescriptor", "Locator", 0x2F01, 0x06010104, 0x0603, 0x0000, 2, "LocatorStrongReferenceVector", true, false},
        // The model gives this one no pid of its own (a file picks one from the
        // dynamic range): files in use store it under 0xFFF3, and a reader that
        // keeps one table of pids for every class expects it there.
        {"EssenceDescriptor", "SubDescriptors", 0xFFF3, 0x06010104, 0x0610, 0x0000, 9, "SubDescriptorStrongReferenceVector", true, false},
        {"FileDescriptor", "SampleRate", 0x3001, 0x04060101, 0x0000, 0x0000, 1, "Rational", false, false},
        {"FileDescriptor", "Length", 0x3002, 0x04060102, 0x0000, 0x0000, 1, "LengthType", false, false},
        {"FileDescriptor", "ContainerFormat", 0x3004, 0x06010104, 0x0102, 0x0000, 2, "ContainerDefinitionWeakReference", true, false},
        {"FileDescriptor", "CodecDefinition", 0x3005, 0x06010104, 0x0103, 0x0000, 2, "CodecDefinitionWeakReference", true, false},
        {"FileDescriptor", "LinkedSlotID", 0x3006, 0x06010103, 0x0500, 0x0000, 5, "UInt32", true, false},
        {"WAVEDescriptor", "Summary", 0x3801, 0x03030302, 0x0100, 0x0000, 2, "DataValue", false, false},
        {"Header", "ByteOrder", 0x3B01, 0x03010201, 0x0200, 0x0000, 1, "Int16", false, false},
        {"Header", "LastModified", 0x3B02, 0x07020110, 0x0204, 0x0000, 2, "TimeStamp", false, false},
        {"Header", "Content", 0x3B03, 0x06010104, 0x0201, 0x0000, 2, "ContentStorageStrongReference", false, false},
        {"Header", "Dictionary", 0x3B04, 0x06010104, 0x0202, 0x0000, 2, "DictionaryStrongReference", false, false},
        {"Header", "Version", 0x3B05, 0x03010201, 0x0500, 0x0000, 2, "VersionType", false, false},
        {"Header", "IdentificationList", 0x3B06, 0x06010104, 0x0604, 0x0000, 2, "IdentificationStrongReferenceVector", false, false},
        {"Header", "ObjectModelVersion", 0x3B07, 0x03010201, 0x0400, 0x0000, 2, "UInt32", true, false},
        {"Header", "OperationalPattern", 0x3B09, 0x01020203, 0x0000, 0x0000, 5, "AUID", true, false},
        {"Header", "EssenceContainers", 0x3B0A, 0x01020210, 0x0201, 0x0000, 5, "AUIDSet", true, false},
        {"Header", "DescriptiveSchemes", 0x3B0B, 0x01020210, 0x0202, 0x0000, 5, "AUIDSet", true, false},
        {"Identification", "CompanyName", 0x3C01, 0x05200701, 0x0201, 0x0000, 2, "String", false, false},
        {"Identification", "ProductName", 0x3C02, 0x05200701, 0x0301, 0x0000, 2, "String", false, false},
        {"Identification", "ProductVersion", 0x3C03, 0x05200701, 0x0400, 0x0000, 2, "ProductVersion", true, false},
        {"Identification", "ProductVersionString", 0x3C04, 0x05200701, 0x0501, 0x0000, 2, "String", false, false},
        {"Identification", "ProductID", 0x3C05, 0x05200701, 0x0700, 0x0000, 2, "AUID", false, false},
        {"Identification", "Date", 0x3C06, 0x07020110, 0x0203, 0x0000, 2, "TimeStamp", false, false},
        {"Identification", "ToolkitVersion", 0x3C07, 0x05200701, 0x0A00, 0x0000, 2, "ProductVersion", true, false},
        {"Identification", "Platform", 0x3C08, 0x05200701, 0x0601, 0x0000, 2, "String", true, false},
        {"Identification", "GenerationAUID", 0x3C09, 0x05200701, 0x0100, 0x0000, 2, "AUID", false, false},
        {"NetworkLocator", "URLString", 0x4001, 0x01020101, 0x0100, 0x0000, 1, "String", false, false},
        {"Mob", "MobID", 0x4401, 0x01011510, 0x0000, 0x0000, 1, "MobIDType", false, true},
        {"Mob", "Name", 0x4402, 0x01030302, 0x0100, 0x0000, 1, "String", true, false},
        {"Mob", "Slots", 0x4403, 0x06010104, 0x0605, 0x0000, 2, "MobSlotStrongReferenceVector", false, false},
        {"Mob", "LastModified", 0x4404, 0x07020110, 0x0205, 0x0000, 2, "TimeStamp", false, false},
        {"Mob", "CreationTime", 0x4405, 0x07020110, 0x0103, 0x0000, 2, "TimeStamp", false, false},
        {"Mob", "UserComments", 0x4406, 0x03020102, 0x0C00, 0x0000, 2, "TaggedValueStrongReferenceVector", true, false},
        {"Mob", "KLVData", 0x4407, 0x03010210, 0x0300, 0x0000, 2, "KLVDataStrongReferenceVector", true, false},
        {"Mob", "UsageCode", 0x4408, 0x05010108, 0x0000, 0x0000, 7, "UsageType", true, false},
        {"Mob", "Attributes", 0x4409, 0x03010210, 0x0700, 0x0000, 7, "TaggedValueStrongReferenceVector", true, false},
        {"CompositionMob", "DefaultFadeLength", 0x4501, 0x07020201, 0x0105, 0x0100, 2, "LengthType", true, false},
        {"CompositionMob", "DefFadeType", 0x4502, 0x05300201, 0x0000, 0x0000, 1, "FadeType", true, false},
        {"CompositionMob", "DefFadeEditUnit", 0x4503, 0x05300403, 0x0000, 0x0000, 2, "Rational", true, false},
        {"CompositionMob", "Rendering", 0x4504, 0x06010104, 0x010A, 0x0000, 8, "MobIDType", true, false},
        {"SourceMob", "EssenceDescription", 0x4701, 0x06010104, 0x0203, 0x0000, 2, "EssenceDescriptorStrongReference", false, false},
        {"MobSlot", "SlotID", 0x4801, 0x01070101, 0x0000, 0x0000, 2, "UInt32", false, false},
        {"MobSlot", "SlotName", 0x4802, 0x01070102, 0x0100, 0x0000, 2, "String", true, false},
        {"MobSlot", "Segment", 0x4803, 0x06010104, 0x0204, 0x0000, 2, "SegmentStrongReference", false, false},
        {"MobSlot", "PhysicalTrackNumber", 0x4804, 0x01040103, 0x0000, 0x0000, 2, "UInt32", true, false},
        {"EventMobSlot", "EditRate", 0x4901, 0x05300402, 0x0000, 0x0000, 2, "Rational", false, false},
        {"TimelineMobSlot", "EditRate", 0x4B01, 0x05300405, 0x0000, 0x0000, 2, "Rational", false, false},
        {"TimelineMobSlot", "Origin", 0x4B02, 0x07020103, 0x0103, 0x0000, 2, "PositionType", false, false},
        {"TimelineMobSlot", "MarkIn", 0x4B03, 0x07020103, 0x010C, 0x0000, 7, "PositionType", true, false},
        {"TimelineMobSlot", "MarkOut", 0x4B04, 0x07020103, 0x0203, 0x0000, 7, "PositionType", true, false},
        {"TimelineMobSlot", "UserPos", 0x4B05, 0x07020103, 0x010D, 0x0000, 7, "PositionType", true, false},
        {"Parameter", "Definition", 0x4C01, 0x06010104, 0x0104, 0x0000, 2, "AUID", false, false},
        {"ConstantValue", "Value", 0x4D01, 0x05300507, 0x0000, 0x0000, 2, "Indirect", false, false},
        {"VaryingValue", "Interpolation", 0x4E01, 0x06010104, 0x0105, 0x0000, 2, "InterpolationDefinitionWeakReference", false, false},
        {"VaryingValue", "PointList", 0x4E02, 0x06010104, 0x0606, 0x0000, 2, "ControlPointStrongReferenceVector", false, false},
        {"TaggedValue", "Name", 0x5001, 0x03020102, 0x0901, 0x0000, 2, "String", false, false},
        {"TaggedValue", "Value", 0x5003, 0x03020102, 0x0A01, 0x0000, 2, "Indirect", false, false},
        {"KLVData", "Value", 0x5101, 0x03010210, 0x0200, 0x0000, 2, "Opaque", false, false},
        // The meta-dictionary's own properties.
        {"MetaDefinition", "Identification", 0x0005, 0x06010107, 0x1300, 0x0000, 2, "AUID", false, true},
        {"MetaDefinition", "Name", 0x0006, 0x03020401, 0x0201, 0x0000, 2, "String", false, false},
        {"MetaDefinition", "Description", 0x0007, 0x06010107, 0x1401, 0x0000, 2, "String", true, false},
        {"ClassDefinition", "ParentClass", 0x0008, 0x06010107, 0x0100, 0x0000, 2, "ClassDefinitionWeakReference", false, false},
        {"ClassDefinition", "Properties", 0x0009, 0x06010107, 0x0200, 0x0000, 2, "PropertyDefinitionStrongReferenceSet", true, false},
        {"ClassDefinition", "IsConcrete", 0x000A, 0x06010107, 0x0300, 0x0000, 2, "Boolean", false, false},
        {"PropertyDefinition", "Type", 0x000B, 0x06010107, 0x0400, 0x0000, 2, "AUID", false, false},
        {"PropertyDefinition", "IsOptional", 0x000C, 0x03010202, 0x0100, 0x0000, 2, "Boolean", false, false},
        {"PropertyDefinition", "LocalIdentification", 0x000D, 0x06010107, 0x0500, 0x0000, 2, "UInt16", false, false},
        {"PropertyDefinition", "IsUniqueIdentifier", 0x000E, 0x06010107, 0x0600, 0x0000, 2, "Boolean", true, false},
        {"TypeDefinitionInteger", "Size", 0x000F, 0x03010203, 0x0100, 0x0000, 2, "UInt8", false, false},
        {"TypeDefinitionInteger", "IsSigned", 0x0010, 0x03010203, 0x0200, 0x0000, 2, "Boolean", false, false},
        {"TypeDefinitionStrongObjectReference", "ReferencedType", 0x0011, 0x06010107, 0x0900, 0x0000, 2, "ClassDefinitionWeakReference", false, false},
        {"TypeDefinitionWeakObjectReference", "ReferencedType", 0x0012, 0x06010107, 0x0A00, 0x0000, 2, "ClassDefinitionWeakReference", false, false},
        {"TypeDefinitionWeakObjectReference", "TargetSet", 0x0013, 0x03010203, 0x0B00, 0x0000, 2, "AUIDArray", false, false},
        {"TypeDefinitionEnumeration", "ElementType", 0x0014, 0x06010107, 0x0B00, 0x0000, 2, "TypeDefinitionWeakReference", false, false},
        {"TypeDefinitionEnumeration", "ElementNames", 0x0015, 0x03010203, 0x0400, 0x0000, 2, "StringArray", false, false},
        {"TypeDefinitionEnumeration", "ElementValues", 0x0016, 0x03010203, 0x0500, 0x0000, 2, "Int64Array", false, false},
        {"TypeDefinitionFixedArray", "ElementType", 0x0017, 0x06010107, 0x0C00, 0x0000, 2, "TypeDefinitionWeakReference", false, false},
        {"TypeDefinitionFixedArray", "ElementCount", 0x0018, 0x03010203, 0x0300, 0x0000, 2, "UInt32", false, false},
        {"TypeDefinitionVariableArray", "ElementType", 0x0019, 0x06010107, 0x0D00, 0x0000, 2, "TypeDefinitionWeakReference", false, false},
        {"TypeDefinitionSet", "ElementType", 0x001A, 0x06010107, 0x0E00, 0x0000, 2, "TypeDefinitionWeakReference", false, false},
        {"TypeDefinitionString", "ElementType", 0x001B, 0x06010107, 0x0F00, 0x0000, 2, "TypeDefinitionWeakReference", false, false},
        {"TypeDefinitionRecord", "MemberTypes", 0x001C, 0x06010107, 0x1100, 0x0000, 2, "TypeDefinitionWeakReferenceVector", false, false},
        {"TypeDefinitionRecord", "MemberNames", 0x001D, 0x03010203, 0x0600, 0x0000, 2, "StringArray", false, false},
        {"TypeDefinitionRename", "RenamedType", 0x001E, 0x06010107, 0x1200, 0x0000, 2, "TypeDefinitionWeakReference", false, false},
        {"TypeDefinitionExtendibleEnumeration", "ElementNames", 0x001F, 0x03010203, 0x0700, 0x0000, 2, "StringArray", false, false},
        {"TypeDefinitionExtendibleEnumeration", "ElementValues", 0x0020, 0x03010203, 0x0800, 0x0000, 2, "AUIDArray", false, false},
        {"MetaDictionary", "ClassDefinitions", 0x0003, 0x06010107, 0x0700, 0x0000, 2, "ClassDefinitionStrongReferenceSet", true, false},
        {"MetaDictionary", "TypeDefinitions", 0x0004, 0x06010107, 0x0800, 0x0000, 2, "TypeDefinitionStrongReferenceSet", true, false},
    };
    return table;
}

// For example, Header's Dictionary entry {0x06010104, 0x0202, 0x0000, version 2} gives
// {06010104-0202-0000-060E-2B34-01010102}. These ids fill both the stored property definitions and
// the weak reference target sets.
aaf::Auid PropertyId(const PropertyEntry& p) {
    return {p.d1, p.d2, p.d3, {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, p.version}};
}

// The strong references at the root that weak reference targets start from.
const aaf::Auid kRootMetaDictionaryId = {0x0D010301, 0x0101, 0x0100, {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x02}};
// StoredType puts one of these two ids first in each weak reference target set:
// kRootMetaDictionaryId when the entry's fromMetaDictionary is set, this one otherwise.
const aaf::Auid kRootHeaderId = {0x0D010301, 0x0102, 0x0100, {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x02}};

// Linear search that returns the first entry matching both strings, or null. StoredType
// dereferences the result for each step of a weak reference target path.
const PropertyEntry* FindProperty(std::string_view owner, std::string_view name) {
    for (const PropertyEntry& p : Properties())
        if (owner == p.owner && name == p.name) return &p;
    return nullptr;
}

// [SECTION] Types

enum class TypeKind {
    // One kind per TypeDefinition subclass. TypeClass maps each kind to its class name and
    // StoredType's switch has a case for each, so a new kind needs both.
    Integer, Enumeration, Record, FixedArray, VariableArray, Set, String, Character, Stream, Indirect, Rename,
    StrongReference, WeakReference, ExtendibleEnumeration, Opaque,
};

// Type ids are {d1-0000-0000-060E-2B34-01040101}.
struct TypeEntry {
    // The key for FindType and for Closure's type set, and written as the stored type's Name.
    const char* name;
    // Data1 of the type id; TypeId sets Data2 and Data3 to zero and fixes Data4.
    std::uint32_t d1;
    // Chooses, through TypeClass, the class of the stored object, and chooses which properties
    // StoredType writes.
    TypeKind kind;
    // Closure::AddType follows it as a class for the two reference kinds and as a type otherwise.
    // It is null for kinds without one, such as integers, records, Character and extendible
    // enumerations.
    const char* element = nullptr;  // element, renamed or integer-underlying type; referenced class
    // For integers it is stored as the one-byte Size (1, 2, 4 or 8 in the table). For fixed arrays
    // it is stored as a four-byte ElementCount, for example 8 for UInt8Array8.
    std::uint32_t count = 0;        // integer size, fixed array count
    // Read only for integers, where it becomes IsSigned.
    bool isSigned = false;
    // Types() aggregate-initializes these fields by position, so reordering them would rebind the
    // later values of every table row. Record members keep their listing order in both stored
    // lists.
    std::vector<std::pair<const char*, const char*>> members = {};       // record: name, type
    // StoredType casts each value to 64-bit unsigned before storing it, so a negative value would
    // keep its two's complement bits.
    std::vector<std::pair<const char*, std::int64_t>> enumerators = {};  // enumeration: name, value
    // Weak references: the root reference, then owner and name of each
    // property down to the set the target lies in.
    bool fromMetaDictionary = false;
    // For example, DataDefinitionWeakReference lists Header.Dictionary, then
    // Dictionary.DataDefinitions. Each pair must name a Properties() entry, because StoredType
    // dereferences FindProperty's result.
    std::vector<std::pair<const char*, const char*>> target = {};
    // Used only by extendible enumerations; the values are built with ExtEnumValue.
    std::vector<std::pair<const char*, aaf::Auid>> extEnumerators = {};  // extendible enumeration: name, value
};

// Values of the extendible enumerations are {0D010102-0101-d3-060E-2B34-04010101}.
constexpr aaf::Auid ExtEnumValue(std::uint16_t d3) {
    // Only Data3 varies. For example, ExtEnumValue(0x0700) for Usage_TopLevel gives
    // {0D010102-0101-0700-060E-2B34-04010101}.
    return {0x0D010102, 0x0101, d3, {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x01}};
}

// Built once as a static; the listing order is the order of the stored type definitions. Rows that
// omit trailing fields take the defaults in TypeEntry.
const std::vector<TypeEntry>& Types() {
    using K = TypeKind;
    // Rows are positional: name, d1, kind, element, count, isSigned, members, enumerators,
    // fromMetaDictionary, target, extEnumerators. Extendible enumerations and weak references
    // spell out the empty middle fields to reach their own.
    static const std::vector<TypeEntry> table = {
        {"UInt8", 0x01010100, K::Integer, nullptr, 1, false},
        {"UInt16", 0x01010200, K::Integer, nullptr, 2, false},
        {"UInt32", 0x01010300, K::Integer, nullptr, 4, false},
        {"Int8", 0x01010500, K::Integer, nullptr, 1, true},
        {"Int16", 0x01010600, K::Integer, nullptr, 2, true},
        {"Int32", 0x01010700, K::Integer, nullptr, 4, true},
        {"Int64", 0x01010800, K::Integer, nullptr, 8, true},
        {"Boolean", 0x01040100, K::Enumeration, "UInt8", 0, false, {}, {{"kAAFFalse", 0}, {"kAAFTrue", 1}}},
        {"EditHintType", 0x02010106, K::Enumeration, "UInt8", 0, false, {},
         {{"NoEditHint", 0}, {"Proportional", 1}, {"RelativeLeft", 2}, {"RelativeRight", 3}, {"RelativeFixed", 4}}},
        {"FadeType", 0x02010107, K::Enumeration, "UInt8", 0, false, {},
         {{"FadeNone", 0}, {"FadeLinearAmp", 1}, {"FadeLinearPower", 2}}},
        {"OperationCategoryType", 0x02020101, K::ExtendibleEnumeration, nullptr, 0, false, {}, {}, false, {},
         {{"OperationCategory_Effect", ExtEnumValue(0x0100)}}},
        {"PluginCategoryType", 0x02020103, K::ExtendibleEnumeration, nullptr, 0, false, {}, {}, false, {},
         {{"PluginCategory_Effect", ExtEnumValue(0x0200)}, {"PluginCategory_Codec", ExtEnumValue(0x0300)},
          {"PluginCategory_Interpolation", ExtEnumValue(0x0400)}}},
        {"UsageType", 0x02020104, K::ExtendibleEnumeration, nullptr, 0, false, {}, {}, false, {},
         {{"Usage_SubClip", ExtEnumValue(0x0500)}, {"Usage_AdjustedClip", ExtEnumValue(0x0600)},
          {"Usage_TopLevel", ExtEnumValue(0x0700)}, {"Usage_LowerLevel", ExtEnumValue(0x0800)},
          {"Usage_Template", ExtEnumValue(0x0900)}}},
        {"ProductReleaseType", 0x02010101, K::Enumeration, "UInt8", 0, false, {},
         {{"kAAFVersionUnknown", 0}, {"kAAFVersionReleased", 1}, {"kAAFVersionDebug", 2}, {"kAAFVersionPatched", 3},
          {"kAAFVersionBeta", 4}, {"kAAFVersionPrivateBuild", 5}}},
        {"UInt8Array8", 0x04010800, K::FixedArray, "UInt8", 8},
        {"UInt8Array12", 0x04010200, K::FixedArray, "UInt8", 12},
        {"Int64Array", 0x04010400, K::VariableArray, "Int64"},
        {"StringArray", 0x04010500, K::VariableArray, "Character"},
        {"AUIDArray", 0x04010600, K::VariableArray, "AUID"},
        {"UInt32Array", 0x04010900, K::VariableArray, "UInt32"},
        {"AUIDSet", 0x04030100, K::Set, "AUID"},
        {"DataValue", 0x04100100, K::VariableArray, "UInt8"},
        {"Rational", 0x03010100, K::Record, nullptr, 0, false, {{"Numerator", "Int32"}, {"Denominator", "Int32"}}},
        {"AUID", 0x01030100, K::Record, nullptr, 0, false,
         {{"Data1", "UInt32"}, {"Data2", "UInt16"}, {"Data3", "UInt16"}, {"Data4", "UInt8Array8"}}},
        {"MobIDType", 0x01030200, K::Record, nullptr, 0, false,
         {{"SMPTELabel", "UInt8Array12"}, {"length", "UInt8"}, {"instanceHigh", "UInt8"}, {"instanceMid", "UInt8"},
          {"instanceLow", "UInt8"}, {"material", "AUID"}}},
        {"ProductVersion", 0x03010200, K::Record, nullptr, 0, false,
         {{"major", "UInt16"}, {"minor", "UInt16"}, {"tertiary", "UInt16"}, {"patchLevel", "UInt16"},
          {"type", "ProductReleaseType"}}},
        {"VersionType", 0x03010300, K::Record, nullptr, 0, false, {{"major", "Int8"}, {"minor", "Int8"}}},
        {"DateStruct", 0x03010500, K::Record, nullptr, 0, false, {{"year", "Int16"}, {"month", "UInt8"}, {"day", "UInt8"}}},
        {"TimeStruct", 0x03010600, K::Record, nullptr, 0, false,
         {{"hour", "UInt8"}, {"minute", "UInt8"}, {"second", "UInt8"}, {"fraction", "UInt8"}}},
        {"TimeStamp", 0x03010700, K::Record, nullptr, 0, false, {{"date", "DateStruct"}, {"time", "TimeStruct"}}},
        {"PositionType", 0x01012001, K::Rename, "Int64"},
        {"LengthType", 0x01012002, K::Rename, "Int64"},
        {"Character", 0x01100100, K::Character},
        {"String", 0x01100200, K::String, "Character"},
        {"Stream", 0x04100200, K::Stream},
        {"Indirect", 0x04100300, K::Indirect},
        {"Opaque", 0x04100400, K::Opaque},
        {"ContentStorageStrongReference", 0x05020100, K::StrongReference, "ContentStorage"},
        {"DictionaryStrongReference", 0x05020200, K::StrongReference, "Dictionary"},
        {"EssenceDescriptorStrongReference", 0x05020300, K::StrongReference, "EssenceDescriptor"},
        {"NetworkLocatorStrongReference", 0x05020400, K::StrongReference, "NetworkLocator"},
        {"OperationGroupStrongReference", 0x05020500, K::StrongReference, "OperationGroup"},
        {"SegmentStrongReference", 0x05020600, K::StrongReference, "Segment"},
        {"SourceReferenceStrongReference", 0x05020800, K::StrongReference, "SourceReference"},
        {"ClassDefinitionStrongReference", 0x05020900, K::StrongReference, "ClassDefinition"},
        {"CodecDefinitionStrongReference", 0x05020A00, K::StrongReference, "CodecDefinition"},
        {"ComponentStrongReference", 0x05020B00, K::StrongReference, "Component"},
        {"ContainerDefinitionStrongReference", 0x05020C00, K::StrongReference, "ContainerDefinition"},
        {"ControlPointStrongReference", 0x05020D00, K::StrongReference, "ControlPoint"},
        {"DataDefinitionStrongReference", 0x05020E00, K::StrongReference, "DataDefinition"},
        {"EssenceDataStrongReference", 0x05020F00, K::StrongReference, "EssenceData"},
        {"IdentificationStrongReference", 0x05021000, K::StrongReference, "Identification"},
        {"InterpolationDefinitionStrongReference", 0x05021100, K::StrongReference, "InterpolationDefinition"},
        {"LocatorStrongReference", 0x05021200, K::StrongReference, "Locator"},
        {"MobStrongReference", 0x05021300, K::StrongReference, "Mob"},
        {"MobSlotStrongReference", 0x05021400, K::StrongReference, "MobSlot"},
        {"OperationDefinitionStrongReference", 0x05021500, K::StrongReference, "OperationDefinition"},
        {"ParameterStrongReference", 0x05021600, K::StrongReference, "Parameter"},
        {"ParameterDefinitionStrongReference", 0x05021700, K::StrongReference, "ParameterDefinition"},
        {"PluginDefinitionStrongReference", 0x05021800, K::StrongReference, "PluginDefinition"},
        {"PropertyDefinitionStrongReference", 0x05021900, K::StrongReference, "PropertyDefinition"},
        {"TaggedValueStrongReference", 0x05021A00, K::StrongReference, "TaggedValue"},
        {"TypeDefinitionStrongReference", 0x05021B00, K::StrongReference, "TypeDefinition"},
        {"KLVDataStrongReference", 0x05021C00, K::StrongReference, "KLVData"},
        {"KLVDataDefinitionStrongReference", 0x05022000, K::StrongReference, "KLVDataDefinition"},
        {"TaggedValueDefinitionStrongReference", 0x05022100, K::StrongReference, "TaggedValueDefinition"},
        {"SubDescriptorStrongReference", 0x05022600, K::StrongReference, "SubDescriptor"},
        {"ClassDefinitionStrongReferenceSet", 0x05050100, K::Set, "ClassDefinitionStrongReference"},
        {"CodecDefinitionStrongReferenceSet", 0x05050200, K::Set, "CodecDefinitionStrongReference"},
        {"ContainerDefinitionStrongReferenceSet", 0x05050300, K::Set, "ContainerDefinitionStrongReference"},
        {"DataDefinitionStrongReferenceSet", 0x05050400, K::Set, "DataDefinitionStrongReference"},
        {"EssenceDataStrongReferenceSet", 0x05050500, K::Set, "EssenceDataStrongReference"},
        {"InterpolationDefinitionStrongReferenceSet", 0x05050600, K::Set, "InterpolationDefinitionStrongReference"},
        {"MobStrongReferenceSet", 0x05050700, K::Set, "MobStrongReference"},
        {"OperationDefinitionStrongReferenceSet", 0x05050800, K::Set, "OperationDefinitionStrongReference"},
        {"ParameterDefinitionStrongReferenceSet", 0x05050900, K::Set, "ParameterDefinitionStrongReference"},
        {"PluginDefinitionStrongReferenceSet", 0x05050A00, K::Set, "PluginDefinitionStrongReference"},
        {"PropertyDefinitionStrongReferenceSet", 0x05050B00, K::Set, "PropertyDefinitionStrongReference"},
        {"TypeDefinitionStrongReferenceSet", 0x05050C00, K::Set, "TypeDefinitionStrongReference"},
        {"KLVDataDefinitionStrongReferenceSet", 0x05050D00, K::Set, "KLVDataDefinitionStrongReference"},
        {"TaggedValueDefinitionStrongReferenceSet", 0x05050E00, K::Set, "TaggedValueDefinitionStrongReference"},
        {"ComponentStrongReferenceVector", 0x05060100, K::VariableArray, "ComponentStrongReference"},
        {"ControlPointStrongReferenceVector", 0x05060200, K::VariableArray, "ControlPointStrongReference"},
        {"IdentificationStrongReferenceVector", 0x05060300, K::VariableArray, "IdentificationStrongReference"},
        {"LocatorStrongReferenceVector", 0x05060400, K::VariableArray, "LocatorStrongReference"},
        {"MobSlotStrongReferenceVector", 0x05060500, K::VariableArray, "MobSlotStrongReference"},
        {"SegmentStrongReferenceVector", 0x05060600, K::VariableArray, "SegmentStrongReference"},
        {"TaggedValueStrongReferenceVector", 0x05060800, K::VariableArray, "TaggedValueStrongReference"},
        {"KLVDataStrongReferenceVector", 0x05060900, K::VariableArray, "KLVDataStrongReference"},
        {"ParameterStrongReferenceVector", 0x05060A00, K::VariableArray, "ParameterStrongReference"},
        {"SubDescriptorStrongReferenceVector", 0x05060E00, K::VariableArray, "SubDescriptorStrongReference"},
        {"ClassDefinitionWeakReference", 0x05010100, K::WeakReference, "ClassDefinition", 0, false, {}, {}, true,
         {{"MetaDictionary", "ClassDefinitions"}}},
        {"ContainerDefinitionWeakReference", 0x05010200, K::WeakReference, "ContainerDefinition", 0, false, {}, {}, false,
         {{"Header", "Dictionary"}, {"Dictionary", "ContainerDefinitions"}}},
        {"CodecDefinitionWeakReference", 0x05010B00, K::WeakReference, "CodecDefinition", 0, false, {}, {}, false,
         {{"Header", "Dictionary"}, {"Dictionary", "CodecDefinitions"}}},
        {"DataDefinitionWeakReference", 0x05010300, K::WeakReference, "DataDefinition", 0, false, {}, {}, false,
         {{"Header", "Dictionary"}, {"Dictionary", "DataDefinitions"}}},
        {"InterpolationDefinitionWeakReference", 0x05010500, K::WeakReference, "InterpolationDefinition", 0, false, {},
         {}, false, {{"Header", "Dictionary"}, {"Dictionary", "InterpolationDefinitions"}}},
        {"OperationDefinitionWeakReference", 0x05010700, K::WeakReference, "OperationDefinition", 0, false, {}, {},
         false, {{"Header", "Dictionary"}, {"Dictionary", "OperationDefinitions"}}},
        {"ParameterDefinitionWeakReference", 0x05010800, K::WeakReference, "ParameterDefinition", 0, false, {}, {},
         false, {{"Header", "Dictionary"}, {"Dictionary", "ParameterDefinitions"}}},
        {"TypeDefinitionWeakReference", 0x05010900, K::WeakReference, "TypeDefinition", 0, false, {}, {}, true,
         {{"MetaDictionary", "TypeDefinitions"}}},
        {"ParameterDefinitionWeakReferenceSet", 0x05030E00, K::Set, "ParameterDefinitionWeakReference"},
        {"OperationDefinitionWeakReferenceVector", 0x05040100, K::VariableArray, "OperationDefinitionWeakReference"},
        {"TypeDefinitionWeakReferenceVector", 0x05040200, K::VariableArray, "TypeDefinitionWeakReference"},
        {"DataDefinitionWeakReferenceVector", 0x05040300, K::VariableArray, "DataDefinitionWeakReference"},
    };
    return table;
}

// For example, UInt8's 0x01010100 gives {01010100-0000-0000-060E-2B34-01040101}. Record member
// keys, SetWeakType and StoredProperty's Type all use these ids.
aaf::Auid TypeId(const TypeEntry& t) {
    return {t.d1, 0x0000, 0x0000, {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x04, 0x01, 0x01}};
}

// Linear search that returns null when the name is missing. Closure::AddType tolerates null, while
// StoredType, StoredProperty and SetWeakType dereference the result.
const TypeEntry* FindType(std::string_view name) {
    for (const TypeEntry& t : Types())
        if (name == t.name) return &t;
    return nullptr;
}

// Both Closure::AddType, to put the describing class into the closure, and StoredType, to pick the
// class of the stored object, use this mapping, so a stored type's class is always among the
// stored classes. For example, Rename maps to TypeDefinitionRename, whose id is
// {0D010101-020E-0000-...}.
const char* TypeClass(TypeKind kind) {
    switch (kind) {
    case TypeKind::Integer: return "TypeDefinitionInteger";
    case TypeKind::Enumeration: return "TypeDefinitionEnumeration";
    case TypeKind::Record: return "TypeDefinitionRecord";
    case TypeKind::FixedArray: return "TypeDefinitionFixedArray";
    case TypeKind::VariableArray: return "TypeDefinitionVariableArray";
    case TypeKind::Set: return "TypeDefinitionSet";
    case TypeKind::String: return "TypeDefinitionString";
    case TypeKind::Character: return "TypeDefinitionCharacter";
    case TypeKind::Stream: return "TypeDefinitionStream";
    case TypeKind::Indirect: return "TypeDefinitionIndirect";
    case TypeKind::Rename: return "TypeDefinitionRename";
    case TypeKind::StrongReference: return "TypeDefinitionStrongObjectReference";
    case TypeKind::WeakReference: return "TypeDefinitionWeakObjectReference";
    case TypeKind::ExtendibleEnumeration: return "TypeDefinitionExtendibleEnumeration";
    case TypeKind::Opaque: return "TypeDefinitionOpaque";
    }
    // Reached only for a value outside the enumerators. TypeDefinition is an abstract entry in
    // Classes().
    return "TypeDefinition";
}

// [SECTION] Closure and stored definitions

struct Closure {
    // Names of the classes and types reached so far. std::set admits each name once, and the
    // result of insert tells whether the name was new.
    std::set<std::string> classes, types;
    // Set by any new insertion into either set. BuildMetaDictionary clears it before each pass and
    // repeats the pass while it comes back true.
    bool grew = false;

    // Inserts the class and climbs its parent chain. Each insertion also brings in every ancestor,
    // so finding a class already present means its chain is present too. For example, after
    // ClassDefinition has added MetaDefinition, adding PropertyDefinition inserts only
    // PropertyDefinition.
    void AddClass(const char* name) {
        // A name missing from Classes() adds nothing and leaves grew unchanged.
        for (const ClassEntry* c = FindClass(name); c;) {
            // This early return is what keeps repeated additions of the same class cheap and ends
            // walks that meet an ancestor already present.
            if (!classes.insert(c->name).second) return;
            grew = true;
            // Root classes name themselves as parent. Stopping here avoids looking the same class
            // up again.
            if (std::string_view(c->parent) == c->name) return;
            c = FindClass(c->parent);
        }
    }

    // Adds a type, the TypeDefinition subclass that describes it along with that subclass's
    // ancestors, and what the type refers to, recursively. For example, Boolean adds
    // TypeDefinitionEnumeration, TypeDefinition and MetaDefinition, then UInt8 and
    // TypeDefinitionInteger. It does not add the types of those classes' properties;
    // BuildMetaDictionary's passes do that.
    void AddType(const char* name) {
        // A null element is normal for integers, records, Character and extendible enumerations;
        // unknown names also stop here.
        const TypeEntry* t = name ? FindType(name) : nullptr;
        // Returning on a name already present ends the recursion even where types refer back to
        // one another.
        if (!t || !types.insert(t->name).second) return;
        grew = true;
        AddClass(TypeClass(t->kind));
        // For the two reference kinds, element is a class. The referenced class joins the closure,
        // and its properties are picked up in the next pass. The properties on a weak reference's
        // target path are not followed here.
        if (t->kind == TypeKind::StrongReference || t->kind == TypeKind::WeakReference) {
            AddClass(t->element);
        } else {
            // The element type of an array, set, string or enumeration, or a rename's underlying
            // type, for example String to Character.
            AddType(t->element);
        }
        // Record members, for example TimeStamp to DateStruct and TimeStruct, then on to their
        // integer members.
        for (const auto& [member, type] : t->members) AddType(type);
    }
};

// One byte, 1 or 0, matching Boolean's UInt8 element and its kAAFFalse/kAAFTrue values.
std::vector<std::uint8_t> Bool(bool b) { return {static_cast<std::uint8_t>(b ? 1 : 0)}; }

// Concatenates the names in order, each converted by ToU16 and appended by AppendString; an empty
// list gives no bytes.
std::vector<std::uint8_t> StringArray(const std::vector<const char*>& names) {
    std::vector<std::uint8_t> out;
    for (const char* n : names) aaf::AppendString(out, aaf::ToU16(n));
    return out;
}

// A weak reference at pid into TypeDefinitions, keyed on Identification, holding the encoded
// TypeId of the named type. The name must be in Types().
void SetWeakType(aaf::StoredObject& o, std::uint16_t pid, const char* type) {
    o.SetWeakReference(pid, kTypeDefinitionsPath, kIdentification, aaf::EncodeAuid(TypeId(*FindType(type))));
}

// Builds one type definition object. Every type gets its Identification and Name, and the switch
// adds what its kind needs.
std::unique_ptr<aaf::StoredObject> StoredType(const TypeEntry& t) {
    // The same TypeClass mapping Closure used, so this class is among those BuildMetaDictionary
    // stores.
    auto o = std::make_unique<aaf::StoredObject>(ClassId(*FindClass(TypeClass(t.kind))));
    o->SetData(kIdentification, aaf::EncodeAuid(TypeId(t)));
    o->SetData(kName, aaf::EncodeString(aaf::ToU16(t.name)));
    switch (t.kind) {
    case TypeKind::Integer:
        // count narrowed to one byte; the table's integer sizes run from 1 to 8.
        o->SetData(kIntegerSize, {static_cast<std::uint8_t>(t.count)});
        o->SetData(kIntegerIsSigned, Bool(t.isSigned));
        break;
    case TypeKind::Enumeration: {
        // Every enumeration in the table uses UInt8 as its element type.
        SetWeakType(*o, kEnumElementType, t.element);
        std::vector<const char*> names;
        std::vector<std::uint8_t> values;
        // Names and values are collected in one loop, so the nth name pairs with the nth value.
        // Boolean gives two names and the two 64-bit values 0 and 1.
        for (const auto& [name, value] : t.enumerators) {
            names.push_back(name);
            aaf::AppendU64(values, static_cast<std::uint64_t>(value));
        }
        o->SetData(kEnumElementNames, StringArray(names));
        o->SetData(kEnumElementValues, values);
        break;
    }
    case TypeKind::Record: {
        std::vector<const char*> names;
        std::vector<std::vector<std::uint8_t>> keys;
        // For example, Rational gives the names Numerator and Denominator and two keys for Int32,
        // kept in member order.
        for (const auto& [name, type] : t.members) {
            names.push_back(name);
            keys.push_back(aaf::EncodeAuid(TypeId(*FindType(type))));
        }
        // Unlike the single element references, member types form a vector, stored under the name
        // "MemberTypes" in the WeakReferenceVector form and resolved through TypeDefinitions on
        // Identification.
        o->SetWeakReferences(kRecordMemberTypes, "MemberTypes", aaf::StoredForm::WeakReferenceVector,
                             kTypeDefinitionsPath, kIdentification, std::move(keys));
        o->SetData(kRecordMemberNames, StringArray(names));
        break;
    }
    case TypeKind::FixedArray: {
        SetWeakType(*o, kFixedElementType, t.element);
        std::vector<std::uint8_t> count;
        // For example, UInt8Array12 stores element UInt8 and a count of 12 in four bytes.
        aaf::AppendU32(count, t.count);
        o->SetData(kFixedElementCount, count);
        break;
    }
    // Each of these four kinds stores only one weak type reference. For example, LengthType
    // renames Int64, and MobSlotStrongReferenceVector's element is MobSlotStrongReference.
    case TypeKind::VariableArray: SetWeakType(*o, kVariableElementType, t.element); break;
    case TypeKind::Set: SetWeakType(*o, kSetElementType, t.element); break;
    case TypeKind::String: SetWeakType(*o, kStringElementType, t.element); break;
    case TypeKind::Rename: SetWeakType(*o, kRenamedType, t.element); break;
    case TypeKind::StrongReference:
        // The referenced class, by class id through ClassDefinitions; for example,
        // SegmentStrongReference points at Segment.
        o->SetWeakReference(kStrongReferencedType, kClassDefinitionsPath, kIdentification,
                            aaf::EncodeAuid(ClassId(*FindClass(t.element))));
        break;
    case TypeKind::WeakReference: {
        // The class a weak reference may point at, stored like the strong reference case above.
        o->SetWeakReference(kWeakReferencedType, kClassDefinitionsPath, kIdentification,
                            aaf::EncodeAuid(ClassId(*FindClass(t.element))));
        std::vector<std::uint8_t> target;
        // The target set is the root id followed by the property id of each step.
        // TypeDefinitionWeakReference gives kRootMetaDictionaryId, then
        // MetaDictionary.TypeDefinitions. CodecDefinitionWeakReference gives kRootHeaderId,
        // Header.Dictionary, Dictionary.CodecDefinitions.
        aaf::AppendAuid(target, t.fromMetaDictionary ? kRootMetaDictionaryId : kRootHeaderId);
        for (const auto& [owner, name] : t.target) aaf::AppendAuid(target, PropertyId(*FindProperty(owner, name)));
        o->SetData(kWeakTargetSet, target);
        break;
    }
    case TypeKind::ExtendibleEnumeration: {
        std::vector<const char*> names;
        std::vector<std::uint8_t> values;
        // For example, PluginCategoryType gives three names and the three Auids from ExtEnumValue
        // 0x0200, 0x0300 and 0x0400, in that order.
        for (const auto& [name, value] : t.extEnumerators) {
            names.push_back(name);
            aaf::AppendAuid(values, value);
        }
        o->SetData(kExtEnumElementNames, StringArray(names));
        o->SetData(kExtEnumElementValues, values);
        break;
    }
    // These kinds carry nothing beyond their Identification and Name.
    case TypeKind::Character:
    case TypeKind::Stream:
    case TypeKind::Indirect:
    case TypeKind::Opaque:
        break;
    }
    return o;
}

// One property definition. Its Identification is PropertyId, and LocalIdentification is the
// two-byte pid that stored objects use for this property.
std::unique_ptr<aaf::StoredObject> StoredProperty(const PropertyEntry& p) {
    auto o = std::make_unique<aaf::StoredObject>(ClassId(*FindClass("PropertyDefinition")));
    o->SetData(kIdentification, aaf::EncodeAuid(PropertyId(p)));
    o->SetData(kName, aaf::EncodeString(aaf::ToU16(p.name)));
    // Written as plain data, since the table types PropertyDefinition.Type as AUID rather than as
    // a weak reference. p.type must be in Types().
    o->SetData(kPropertyType, aaf::EncodeAuid(TypeId(*FindType(p.type))));
    o->SetData(kIsOptional, Bool(p.optional));
    std::vector<std::uint8_t> pid;
    aaf::AppendU16(pid, p.pid);
    o->SetData(kLocalIdentification, pid);
    // Left out when false. The table declares IsUniqueIdentifier optional.
    if (p.unique) o->SetData(kIsUniqueIdentifier, Bool(true));
    return o;
}

// One class definition listing only the properties whose owner is this class. Inherited properties
// stay on the ancestor's definition, which the closure stores too.
std::unique_ptr<aaf::StoredObject> StoredClass(const ClassEntry& c) {
    auto o = std::make_unique<aaf::StoredObject>(ClassId(*FindClass("ClassDefinition")));
    o->SetData(kIdentification, aaf::EncodeAuid(ClassId(c)));
    o->SetData(kName, aaf::EncodeString(aaf::ToU16(c.name)));
    // Root classes reference their own id here.
    o->SetWeakReference(kParentClass, kClassDefinitionsPath, kIdentification,
                        aaf::EncodeAuid(ClassId(*FindClass(c.parent))));
    std::vector<std::unique_ptr<aaf::StoredObject>> properties;
    std::vector<std::vector<std::uint8_t>> keys;
    // Scans the whole property table for each class and keeps the class's own entries in listing
    // order. Each key is the same property id stored as that definition's Identification, matching
    // the set's key property.
    for (const PropertyEntry& p : Properties()) {
        if (std::string_view(p.owner) != c.name) continue;
        properties.push_back(StoredProperty(p));
        keys.push_back(aaf::EncodeAuid(PropertyId(p)));
    }
    // The set is keyed on Identification; the keys vector lines up index by index with the
    // properties vector.
    o->SetStrongReferenceSet(kProperties, "Properties", kIdentification, std::move(properties), std::move(keys));
    // Relies on SetStrongReferenceSet having just appended the Properties entry at the end of
    // o->properties, so no other Set call may come between these two lines. 16 is the byte count
    // of an Auid's fields (4+2+2+8). Classes such as Segment or Filler own no table entry and
    // reach here with no keys at all.
    o->properties.back().emptyKeySize = 16;
    // IsConcrete goes last, after the Properties entry that the line above adjusts.
    o->SetData(kIsConcrete, Bool(c.concrete));
    return o;
}

}  // namespace

// Turns the class ids a file's objects use into one stored MetaDictionary that holds every class
// and type those objects need, plus the ones describing the meta-dictionary itself.
std::unique_ptr<aaf::StoredObject> BuildMetaDictionary(const std::vector<aaf::Auid>& usedClasses) {
    Closure closure;
    // Each id is compared against every table entry; ids missing from Classes() are ignored, and
    // duplicates add nothing. With no ids, the result still holds the three meta classes and their
    // closure.
    for (const aaf::Auid& id : usedClasses)
        for (const ClassEntry& c : Classes())
            if (ClassId(c) == id) closure.AddClass(c.name);
    // The meta-dictionary describes its own objects too.
    for (const char* meta : {"MetaDictionary", "ClassDefinition", "PropertyDefinition"}) closure.AddClass(meta);
    // Runs to a fixed point. Each pass adds the type of every property owned by a class in the
    // closure, and new types can bring new classes (their describing subclass or referenced class)
    // whose properties need another pass. The sets only grow and are bounded by the tables, so the
    // loop ends.
    do {
        closure.grew = false;
        // A snapshot, so each pass tests against a fixed set. Classes added during a pass are
        // handled by the next one, which grew forces.
        const std::set<std::string> classes = closure.classes;
        for (const PropertyEntry& p : Properties())
            if (classes.count(p.owner)) closure.AddType(p.type);
    } while (closure.grew);

    // MetaDictionary's own class is in the closure, added above.
    auto meta = std::make_unique<aaf::StoredObject>(ClassId(*FindClass("MetaDictionary")));
    std::vector<std::unique_ptr<aaf::StoredObject>> classes, types;
    std::vector<std::vector<std::uint8_t>> classKeys, typeKeys;
    // Walks the tables rather than the sets, so the stored order follows the listing and not
    // std::set's alphabetical order. Each object is paired with its key at the same index.
    for (const ClassEntry& c : Classes()) {
        if (!closure.classes.count(c.name)) continue;
        classes.push_back(StoredClass(c));
        classKeys.push_back(aaf::EncodeAuid(ClassId(c)));
    }
    // Types follow Types() order in the same way; any type in the closure has a definition here.
    for (const TypeEntry& t : Types()) {
        if (!closure.types.count(t.name)) continue;
        types.push_back(StoredType(t));
        typeKeys.push_back(aaf::EncodeAuid(TypeId(t)));
    }
    // Both sets are keyed on Identification. Their pids are the second step of
    // kClassDefinitionsPath and kTypeDefinitionsPath, so the weak references written into the
    // definitions resolve into these sets.
    meta->SetStrongReferenceSet(kClassDefinitions, "ClassDefinitions", kIdentification, std::move(classes),
                                std::move(classKeys));
    meta->SetStrongReferenceSet(kTypeDefinitions, "TypeDefinitions", kIdentification, std::move(types),
                                std::move(typeKeys));
    return meta;
}

}  // namespace korvel::aafrt
