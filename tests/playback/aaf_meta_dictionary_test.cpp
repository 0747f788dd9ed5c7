// A written session read back through its own meta-dictionary alone, as a
// reader that takes the file's definitions as authoritative does: every
// object's class, every property's name and type, every record's members.
// What the file defines is checked against the AAF object model as
// published, both ways: every property the file defines is the model's, and
// every property the model gives a class the file defines is there, under its
// pid, its 16-byte id and its type's id (the table below is transcribed from
// the AAF SDK's dictionary table, not taken from the runtime).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "playback/aaf_loader.h"
#include "playback/aaf_writer.h"
#include "support/aaf_reader.h"
#include "support/temp_dir.h"

namespace korvel {
namespace {

using test::aafr::Object;
using test::aafr::Property;

// One row of the published table. The test finds the file's matching property definition by owner
// class name plus pid, or by owner plus 16-byte id when pid is 0. It then checks the stored name,
// id and type id against this row.
struct PublishedProperty {
    // Class name, compared with the name the file's class definition stores (MetaDefinition Name,
    // pid 0x0006), not with a class id.
    const char* owner;
    const char* name;
    std::uint16_t pid;  // 0: a dynamic pid (0x8000 and up) the file chooses
    // The property's 16-byte id: {d1-d2-d3-060E-2B34-010101v}.
    std::uint32_t d1;
    // Middle words of the 16-byte property id; PropertyIdBytes places them right after d1.
    std::uint16_t d2, d3;
    // Becomes the last byte of the id's fixed 8-byte tail, so two rows differing only here get
    // distinct ids.
    std::uint8_t version;
    // A type name that must appear in kTypes; the test asserts this before using typeByName.at, so
    // a row naming an unlisted type stops the test early instead of throwing.
    const char* type;
};

// The published object model, every property of every class a written file
// defines (the classes the writer uses, their ancestors and the classes their
// properties reference).
const std::vector<PublishedProperty> kObjectModel = {
    {"InterchangeObject", "ObjClass", 0x0101, 0x06010104, 0x0101, 0x0000, 2, "ClassDefinitionWeakReference"},
    {"InterchangeObject", "Generation", 0x0102, 0x05200701, 0x0800, 0x0000, 2, "AUID"},
    {"Component", "DataDefinition", 0x0201, 0x04070100, 0x0000, 0x0000, 2, "DataDefinitionWeakReference"},
    {"Component", "Length", 0x0202, 0x07020201, 0x0103, 0x0000, 2, "LengthType"},
    {"Component", "KLVData", 0x0203, 0x03010210, 0x0400, 0x0000, 2, "KLVDataStrongReferenceVector"},
    {"Component", "UserComments", 0x0204, 0x03020102, 0x1600, 0x0000, 7, "TaggedValueStrongReferenceVector"},
    {"Component", "Attributes", 0x0205, 0x03010210, 0x0800, 0x0000, 7, "TaggedValueStrongReferenceVector"},
    {"Event", "Position", 0x0601, 0x07020103, 0x0303, 0x0000, 2, "PositionType"},
    {"Event", "Comment", 0x0602, 0x05300404, 0x0100, 0x0000, 2, "String"},
    {"CommentMarker", "Annotation", 0x0901, 0x06010104, 0x020A, 0x0000, 2, "SourceReferenceStrongReference"},
    {"OperationGroup", "Operation", 0x0b01, 0x05300506, 0x0000, 0x0000, 2, "OperationDefinitionWeakReference"},
    {"OperationGroup", "InputSegments", 0x0b02, 0x06010104, 0x0602, 0x0000, 2, "SegmentStrongReferenceVector"},
    {"OperationGroup", "Parameters", 0x0b03, 0x06010104, 0x060A, 0x0000, 2, "ParameterStrongReferenceVector"},
    {"OperationGroup", "BypassOverride", 0x0b04, 0x0530050C, 0x0000, 0x0000, 2, "UInt32"},
    {"OperationGroup", "Rendering", 0x0b05, 0x06010104, 0x0206, 0x0000, 2, "SourceReferenceStrongReference"},
    {"Sequence", "Components", 0x1001, 0x06010104, 0x0609, 0x0000, 2, "ComponentStrongReferenceVector"},
    {"SourceReference", "SourceID", 0x1101, 0x06010103, 0x0100, 0x0000, 2, "MobIDType"},
    {"SourceReference", "SourceMobSlotID", 0x1102, 0x06010103, 0x0200, 0x0000, 2, "UInt32"},
    {"SourceReference", "ChannelIDs", 0x1103, 0x06010103, 0x0700, 0x0000, 7, "UInt32Array"},
    {"SourceReference", "MonoSourceSlotIDs", 0x1104, 0x06010103, 0x0800, 0x0000, 8, "UInt32Array"},
    {"SourceClip", "StartTime", 0x1201, 0x07020103, 0x0104, 0x0000, 2, "PositionType"},
    {"SourceClip", "FadeInLength", 0x1202, 0x07020201, 0x0105, 0x0200, 2, "LengthType"},
    {"SourceClip", "FadeInType", 0x1203, 0x05300501, 0x0000, 0x0000, 1, "FadeType"},
    {"SourceClip", "FadeOutLength", 0x1204, 0x07020201, 0x0105, 0x0300, 2, "LengthType"},
    {"SourceClip", "FadeOutType", 0x1205, 0x05300502, 0x0000, 0x0000, 1, "FadeType"},
    {"Timecode", "Start", 0x1501, 0x07020103, 0x0105, 0x0000, 2, "PositionType"},
    {"Timecode", "FPS", 0x1502, 0x04040101, 0x0206, 0x0000, 2, "UInt16"},
    {"Timecode", "Drop", 0x1503, 0x04040101, 0x0500, 0x0000, 1, "Boolean"},
    {"Transition", "OperationGroup", 0x1801, 0x06010104, 0x0205, 0x0000, 2, "OperationGroupStrongReference"},
    {"Transition", "CutPoint", 0x1802, 0x07020103, 0x0106, 0x0000, 2, "PositionType"},
    {"ContentStorage", "Mobs", 0x1901, 0x06010104, 0x0501, 0x0000, 2, "MobStrongReferenceSet"},
    {"ContentStorage", "EssenceData", 0x1902, 0x06010104, 0x0502, 0x0000, 2, "EssenceDataStrongReferenceSet"},
    {"ControlPoint", "Value", 0x1a02, 0x0530050D, 0x0000, 0x0000, 2, "Indirect"},
    {"ControlPoint", "Time", 0x1a03, 0x07020103, 0x1002, 0x0100, 2, "Rational"},
    {"ControlPoint", "EditHint", 0x1a04, 0x05300508, 0x0000, 0x0000, 2, "EditHintType"},
    {"DefinitionObject", "Identification", 0x1b01, 0x01011503, 0x0000, 0x0000, 2, "AUID"},
    {"DefinitionObject", "Name", 0x1b02, 0x01070102, 0x0301, 0x0000, 2, "String"},
    {"DefinitionObject", "Description", 0x1b03, 0x03020301, 0x0201, 0x0000, 2, "String"},
    {"OperationDefinition", "DataDefinition", 0x1e01, 0x05300509, 0x0000, 0x0000, 2, "DataDefinitionWeakReference"},
    {"OperationDefinition", "IsTimeWarp", 0x1e02, 0x05300503, 0x0000, 0x0000, 1, "Boolean"},
    {"OperationDefinition", "DegradeTo", 0x1e03, 0x06010104, 0x0401, 0x0000, 2, "OperationDefinitionWeakReferenceVector"},
    {"OperationDefinition", "OperationCategory", 0x1e06, 0x0530050A, 0x0000, 0x0000, 2, "OperationCategoryType"},
    {"OperationDefinition", "NumberInputs", 0x1e07, 0x05300504, 0x0000, 0x0000, 1, "Int32"},
    {"OperationDefinition", "Bypass", 0x1e08, 0x05300505, 0x0000, 0x0000, 1, "UInt32"},
    {"OperationDefinition", "ParametersDefined", 0x1e09, 0x06010104, 0x0302, 0x0000, 2, "ParameterDefinitionWeakReferenceSet"},
    {"ParameterDefinition", "Type", 0x1f01, 0x06010104, 0x0106, 0x0000, 2, "TypeDefinitionWeakReference"},
    {"ParameterDefinition", "DisplayUnits", 0x1f03, 0x0530050B, 0x0100, 0x0000, 2, "String"},
    {"PluginDefinition", "PluginCategory", 0x2203, 0x05200901, 0x0000, 0x0000, 2, "PluginCategoryType"},
    {"PluginDefinition", "VersionNumber", 0x2204, 0x03030301, 0x0300, 0x0000, 2, "VersionType"},
    {"PluginDefinition", "VersionString", 0x2205, 0x03030301, 0x0201, 0x0000, 2, "String"},
    {"PluginDefinition", "Manufacturer", 0x2206, 0x010A0101, 0x0101, 0x0000, 2, "String"},
    {"PluginDefinition", "ManufacturerInfo", 0x2207, 0x06010104, 0x020B, 0x0000, 2, "NetworkLocatorStrongReference"},
    {"PluginDefinition", "ManufacturerID", 0x2208, 0x010A0101, 0x0300, 0x0000, 2, "AUID"},
    {"PluginDefinition", "Platform", 0x2209, 0x05200902, 0x0000, 0x0000, 2, "AUID"},
    {"PluginDefinition", "MinPlatformVersion", 0x220a, 0x05200903, 0x0000, 0x0000, 2, "VersionType"},
    {"PluginDefinition", "MaxPlatformVersion", 0x220b, 0x05200904, 0x0000, 0x0000, 2, "VersionType"},
    {"PluginDefinition", "Engine", 0x220c, 0x05200905, 0x0000, 0x0000, 2, "AUID"},
    {"PluginDefinition", "MinEngineVersion", 0x220d, 0x05200906, 0x0000, 0x0000, 2, "VersionType"},
    {"PluginDefinition", "MaxEngineVersion", 0x220e, 0x05200907, 0x0000, 0x0000, 2, "VersionType"},
    {"PluginDefinition", "PluginAPI", 0x220f, 0x05200908, 0x0000, 0x0000, 2, "AUID"},
    {"PluginDefinition", "MinPluginAPI", 0x2210, 0x05200909, 0x0000, 0x0000, 2, "VersionType"},
    {"PluginDefinition", "MaxPluginAPI", 0x2211, 0x0520090A, 0x0000, 0x0000, 2, "VersionType"},
    {"PluginDefinition", "SoftwareOnly", 0x2212, 0x0520090B, 0x0000, 0x0000, 2, "Boolean"},
    {"PluginDefinition", "Accelerator", 0x2213, 0x0520090C, 0x0000, 0x0000, 2, "Boolean"},
    {"PluginDefinition", "Locators", 0x2214, 0x0520090D, 0x0000, 0x0000, 2, "LocatorStrongReferenceVector"},
    {"PluginDefinition", "Authentication", 0x2215, 0x0520090E, 0x0000, 0x0000, 2, "Boolean"},
    {"PluginDefinition", "DefinitionObject", 0x2216, 0x0520090F, 0x0000, 0x0000, 2, "AUID"},
    {"CodecDefinition", "FileDescriptorClass", 0x2301, 0x06010104, 0x0107, 0x0000, 2, "ClassDefinitionWeakReference"},
    {"CodecDefinition", "DataDefinitions", 0x2302, 0x06010104, 0x0301, 0x0000, 2, "DataDefinitionWeakReferenceVector"},
    {"ContainerDefinition", "EssenceIsIdentified", 0x2401, 0x03010201, 0x0300, 0x0000, 1, "Boolean"},
    {"Dictionary", "OperationDefinitions", 0x2603, 0x06010104, 0x0503, 0x0000, 2, "OperationDefinitionStrongReferenceSet"},
    {"Dictionary", "ParameterDefinitions", 0x2604, 0x06010104, 0x0504, 0x0000, 2, "ParameterDefinitionStrongReferenceSet"},
    {"Dictionary", "DataDefinitions", 0x2605, 0x06010104, 0x0505, 0x0000, 2, "DataDefinitionStrongReferenceSet"},
    {"Dictionary", "PluginDefinitions", 0x2606, 0x06010104, 0x0506, 0x0000, 2, "PluginDefinitionStrongReferenceSet"},
    {"Dictionary", "CodecDefinitions", 0x2607, 0x06010104, 0x0507, 0x0000, 2, "CodecDefinitionStrongReferenceSet"},
    {"Dictionary", "ContainerDefinitions", 0x2608, 0x06010104, 0x0508, 0x0000, 2, "ContainerDefinitionStrongReferenceSet"},
    {"Dictionary", "InterpolationDefinitions", 0x2609, 0x06010104, 0x0509, 0x0000, 2, "InterpolationDefinitionStrongReferenceSet"},
    {"Dictionary", "KLVDataDefinitions", 0x260a, 0x06010104, 0x050A, 0x0000, 7, "KLVDataDefinitionStrongReferenceSet"},
    {"Dictionary", "TaggedValueDefinitions", 0x260b, 0x06010104, 0x050B, 0x0000, 7, "TaggedValueDefinitionStrongReferenceSet"},
    {"EssenceData", "MobID", 0x2701, 0x06010106, 0x0100, 0x0000, 2, "MobIDType"},
    {"EssenceData", "Data", 0x2702, 0x04070200, 0x0000, 0x0000, 2, "Stream"},
    {"EssenceData", "SampleIndex", 0x2b01, 0x06010102, 0x0100, 0x0000, 2, "Stream"},
    {"EssenceDescriptor", "Locator", 0x2f01, 0x06010104, 0x0603, 0x0000, 2, "LocatorStrongReferenceVector"},
    {"EssenceDescriptor", "SubDescriptors", 0, 0x06010104, 0x0610, 0x0000, 9, "SubDescriptorStrongReferenceVector"},
    {"FileDescriptor", "SampleRate", 0x3001, 0x04060101, 0x0000, 0x0000, 1, "Rational"},
    {"FileDescriptor", "Length", 0x3002, 0x04060102, 0x0000, 0x0000, 1, "LengthType"},
    {"FileDescriptor", "ContainerFormat", 0x3004, 0x06010104, 0x0102, 0x0000, 2, "ContainerDefinitionWeakReference"},
    {"FileDescriptor", "CodecDefinition", 0x3005, 0x06010104, 0x0103, 0x0000, 2, "CodecDefinitionWeakReference"},
    {"FileDescriptor", "LinkedSlotID", 0x3006, 0x06010103, 0x0500, 0x0000, 5, "UInt32"},
    {"WAVEDescriptor", "Summary", 0x3801, 0x03030302, 0x0100, 0x0000, 2, "DataValue"},
    {"KLVDataDefinition", "KLVDataType", 0x4d12, 0x06010104, 0x0109, 0x0000, 7, "TypeDefinitionWeakReference"},
    {"Header", "ByteOrder", 0x3b01, 0x03010201, 0x0200, 0x0000, 1, "Int16"},
    {"Header", "LastModified", 0x3b02, 0x07020110, 0x0204, 0x0000, 2, "TimeStamp"},
    {"Header", "Content", 0x3b03, 0x06010104, 0x0201, 0x0000, 2, "ContentStorageStrongReference"},
    {"Header", "Dictionary", 0x3b04, 0x06010104, 0x0202, 0x0000, 2, "DictionaryStrongReference"},
    {"Header", "Version", 0x3b05, 0x03010201, 0x0500, 0x0000, 2, "VersionType"},
    {"Header", "IdentificationList", 0x3b06, 0x06010104, 0x0604, 0x0000, 2, "IdentificationStrongReferenceVector"},
    {"Header", "ObjectModelVersion", 0x3b07, 0x03010201, 0x0400, 0x0000, 2, "UInt32"},
    {"Header", "OperationalPattern", 0x3b09, 0x01020203, 0x0000, 0x0000, 5, "AUID"},
    {"Header", "EssenceContainers", 0x3b0a, 0x01020210, 0x0201, 0x0000, 5, "AUIDSet"},
    {"Header", "DescriptiveSchemes", 0x3b0b, 0x01020210, 0x0202, 0x0000, 5, "AUIDSet"},
    {"Identification", "CompanyName", 0x3c01, 0x05200701, 0x0201, 0x0000, 2, "String"},
    {"Identification", "ProductName", 0x3c02, 0x05200701, 0x0301, 0x0000, 2, "String"},
    {"Identification", "ProductVersion", 0x3c03, 0x05200701, 0x0400, 0x0000, 2, "ProductVersion"},
    {"Identification", "ProductVersionString", 0x3c04, 0x05200701, 0x0501, 0x0000, 2, "String"},
    {"Identification", "ProductID", 0x3c05, 0x05200701, 0x0700, 0x0000, 2, "AUID"},
    {"Identification", "Date", 0x3c06, 0x07020110, 0x0203, 0x0000, 2, "TimeStamp"},
    {"Identification", "ToolkitVersion", 0x3c07, 0x05200701, 0x0A00, 0x0000, 2, "ProductVersion"},
    {"Identification", "Platform", 0x3c08, 0x05200701, 0x0601, 0x0000, 2, "String"},
    {"Identification", "GenerationAUID", 0x3c09, 0x05200701, 0x0100, 0x0000, 2, "AUID"},
    {"NetworkLocator", "URLString", 0x4001, 0x01020101, 0x0100, 0x0000, 1, "String"},
    {"Mob", "MobID", 0x4401, 0x01011510, 0x0000, 0x0000, 1, "MobIDType"},
    {"Mob", "Name", 0x4402, 0x01030302, 0x0100, 0x0000, 1, "String"},
    {"Mob", "Slots", 0x4403, 0x06010104, 0x0605, 0x0000, 2, "MobSlotStrongReferenceVector"},
    {"Mob", "LastModified", 0x4404, 0x07020110, 0x0205, 0x0000, 2, "TimeStamp"},
    {"Mob", "CreationTime", 0x4405, 0x07020110, 0x0103, 0x0000, 2, "TimeStamp"},
    {"Mob", "UserComments", 0x4406, 0x03020102, 0x0C00, 0x0000, 2, "TaggedValueStrongReferenceVector"},
    {"Mob", "KLVData", 0x4407, 0x03010210, 0x0300, 0x0000, 2, "KLVDataStrongReferenceVector"},
    {"Mob", "UsageCode", 0x4408, 0x05010108, 0x0000, 0x0000, 7, "UsageType"},
    {"Mob", "Attributes", 0x4409, 0x03010210, 0x0700, 0x0000, 7, "TaggedValueStrongReferenceVector"},
    {"CompositionMob", "DefaultFadeLength", 0x4501, 0x07020201, 0x0105, 0x0100, 2, "LengthType"},
    {"CompositionMob", "DefFadeType", 0x4502, 0x05300201, 0x0000, 0x0000, 1, "FadeType"},
    {"CompositionMob", "DefFadeEditUnit", 0x4503, 0x05300403, 0x0000, 0x0000, 2, "Rational"},
    {"CompositionMob", "Rendering", 0x4504, 0x06010104, 0x010A, 0x0000, 8, "MobIDType"},
    {"SourceMob", "EssenceDescription", 0x4701, 0x06010104, 0x0203, 0x0000, 2, "EssenceDescriptorStrongReference"},
    {"MobSlot", "SlotID", 0x4801, 0x01070101, 0x0000, 0x0000, 2, "UInt32"},
    {"MobSlot", "SlotName", 0x4802, 0x01070102, 0x0100, 0x0000, 2, "String"},
    {"MobSlot", "Segment", 0x4803, 0x06010104, 0x0204, 0x0000, 2, "SegmentStrongReference"},
    {"MobSlot", "PhysicalTrackNumber", 0x4804, 0x01040103, 0x0000, 0x0000, 2, "UInt32"},
    {"EventMobSlot", "EditRate", 0x4901, 0x05300402, 0x0000, 0x0000, 2, "Rational"},
    {"TimelineMobSlot", "EditRate", 0x4b01, 0x05300405, 0x0000, 0x0000, 2, "Rational"},
    {"TimelineMobSlot", "Origin", 0x4b02, 0x07020103, 0x0103, 0x0000, 2, "PositionType"},
    {"TimelineMobSlot", "MarkIn", 0x4b03, 0x07020103, 0x010C, 0x0000, 7, "PositionType"},
    {"TimelineMobSlot", "MarkOut", 0x4b04, 0x07020103, 0x0203, 0x0000, 7, "PositionType"},
    {"TimelineMobSlot", "UserPos", 0x4b05, 0x07020103, 0x010D, 0x0000, 7, "PositionType"},
    {"Parameter", "Definition", 0x4c01, 0x06010104, 0x0104, 0x0000, 2, "AUID"},
    {"ConstantValue", "Value", 0x4d01, 0x05300507, 0x0000, 0x0000, 2, "Indirect"},
    {"VaryingValue", "Interpolation", 0x4e01, 0x06010104, 0x0105, 0x0000, 2, "InterpolationDefinitionWeakReference"},
    {"VaryingValue", "PointList", 0x4e02, 0x06010104, 0x0606, 0x0000, 2, "ControlPointStrongReferenceVector"},
    {"TaggedValue", "Name", 0x5001, 0x03020102, 0x0901, 0x0000, 2, "String"},
    {"TaggedValue", "Value", 0x5003, 0x03020102, 0x0A01, 0x0000, 2, "Indirect"},
    {"KLVData", "Value", 0x5101, 0x03010210, 0x0200, 0x0000, 2, "Opaque"},
    {"MetaDefinition", "Identification", 0x0005, 0x06010107, 0x1300, 0x0000, 2, "AUID"},
    {"MetaDefinition", "Name", 0x0006, 0x03020401, 0x0201, 0x0000, 2, "String"},
    {"MetaDefinition", "Description", 0x0007, 0x06010107, 0x1401, 0x0000, 2, "String"},
    {"ClassDefinition", "ParentClass", 0x0008, 0x06010107, 0x0100, 0x0000, 2, "ClassDefinitionWeakReference"},
    {"ClassDefinition", "Properties", 0x0009, 0x06010107, 0x0200, 0x0000, 2, "PropertyDefinitionStrongReferenceSet"},
    {"ClassDefinition", "IsConcrete", 0x000a, 0x06010107, 0x0300, 0x0000, 2, "Boolean"},
    {"PropertyDefinition", "Type", 0x000b, 0x06010107, 0x0400, 0x0000, 2, "AUID"},
    {"PropertyDefinition", "IsOptional", 0x000c, 0x03010202, 0x0100, 0x0000, 2, "Boolean"},
    {"PropertyDefinition", "LocalIdentification", 0x000d, 0x06010107, 0x0500, 0x0000, 2, "UInt16"},
    {"PropertyDefinition", "IsUniqueIdentifier", 0x000e, 0x06010107, 0x0600, 0x0000, 2, "Boolean"},
    {"TypeDefinitionInteger", "Size", 0x000f, 0x03010203, 0x0100, 0x0000, 2, "UInt8"},
    {"TypeDefinitionInteger", "IsSigned", 0x0010, 0x03010203, 0x0200, 0x0000, 2, "Boolean"},
    {"TypeDefinitionStrongObjectReference", "ReferencedType", 0x0011, 0x06010107, 0x0900, 0x0000, 2, "ClassDefinitionWeakReference"},
    {"TypeDefinitionWeakObjectReference", "ReferencedType", 0x0012, 0x06010107, 0x0A00, 0x0000, 2, "ClassDefinitionWeakReference"},
    {"TypeDefinitionWeakObjectReference", "TargetSet", 0x0013, 0x03010203, 0x0B00, 0x0000, 2, "AUIDArray"},
    {"TypeDefinitionEnumeration", "ElementType", 0x0014, 0x06010107, 0x0B00, 0x0000, 2, "TypeDefinitionWeakReference"},
    {"TypeDefinitionEnumeration", "ElementNames", 0x0015, 0x03010203, 0x0400, 0x0000, 2, "StringArray"},
    {"TypeDefinitionEnumeration", "ElementValues", 0x0016, 0x03010203, 0x0500, 0x0000, 2, "Int64Array"},
    {"TypeDefinitionFixedArray", "ElementType", 0x0017, 0x06010107, 0x0C00, 0x0000, 2, "TypeDefinitionWeakReference"},
    {"TypeDefinitionFixedArray", "ElementCount", 0x0018, 0x03010203, 0x0300, 0x0000, 2, "UInt32"},
    {"TypeDefinitionVariableArray", "ElementType", 0x0019, 0x06010107, 0x0D00, 0x0000, 2, "TypeDefinitionWeakReference"},
    {"TypeDefinitionSet", "ElementType", 0x001a, 0x06010107, 0x0E00, 0x0000, 2, "TypeDefinitionWeakReference"},
    {"TypeDefinitionString", "ElementType", 0x001b, 0x06010107, 0x0F00, 0x0000, 2, "TypeDefinitionWeakReference"},
    {"TypeDefinitionRecord", "MemberTypes", 0x001c, 0x06010107, 0x1100, 0x0000, 2, "TypeDefinitionWeakReferenceVector"},
    {"TypeDefinitionRecord", "MemberNames", 0x001d, 0x03010203, 0x0600, 0x0000, 2, "StringArray"},
    {"TypeDefinitionRename", "RenamedType", 0x001e, 0x06010107, 0x1200, 0x0000, 2, "TypeDefinitionWeakReference"},
    {"TypeDefinitionExtendibleEnumeration", "ElementNames", 0x001f, 0x03010203, 0x0700, 0x0000, 2, "StringArray"},
    {"TypeDefinitionExtendibleEnumeration", "ElementValues", 0x0020, 0x03010203, 0x0800, 0x0000, 2, "AUIDArray"},
    {"MetaDictionary", "ClassDefinitions", 0x0003, 0x06010107, 0x0700, 0x0000, 2, "ClassDefinitionStrongReferenceSet"},
    {"MetaDictionary", "TypeDefinitions", 0x0004, 0x06010107, 0x0800, 0x0000, 2, "TypeDefinitionStrongReferenceSet"},
};

// Published type ids ({d1-0000-0000-060E-2B34-01040101}) of every type the
// properties above name, with the stored size of those of fixed size.
struct PublishedType {
    // Compared with the name the file stores for the type definition found under this row's id.
    const char* name;
    // First four bytes of the type id; TypeIdBytes zeroes the next four and appends the fixed
    // tail.
    std::uint32_t d1;
    // When not -1, each stored value of a property of this type must be exactly this many bytes.
    // For example, a PositionType value must occupy 8.
    int size;  // -1 for types of no fixed size
};
// Besides the types the properties name, the file must define no type absent from this list, so it
// also lists member and element types.
const std::vector<PublishedType> kTypes = {
    {"UInt8", 0x01010100, 1},
    {"UInt16", 0x01010200, 2},
    {"UInt32", 0x01010300, 4},
    {"Int8", 0x01010500, 1},
    {"Int16", 0x01010600, 2},
    {"Int32", 0x01010700, 4},
    {"Int64", 0x01010800, 8},
    {"Boolean", 0x01040100, 1},
    {"ProductReleaseType", 0x02010101, 1},
    {"EditHintType", 0x02010106, 1},
    {"FadeType", 0x02010107, 1},
    {"OperationCategoryType", 0x02020101, 16},
    {"PluginCategoryType", 0x02020103, 16},
    {"UsageType", 0x02020104, 16},
    {"UInt8Array8", 0x04010800, 8},
    {"UInt8Array12", 0x04010200, 12},
    {"UInt32Array", 0x04010900, -1},
    {"Int64Array", 0x04010400, -1},
    {"StringArray", 0x04010500, -1},
    {"AUIDArray", 0x04010600, -1},
    {"AUIDSet", 0x04030100, -1},
    {"Rational", 0x03010100, 8},
    {"AUID", 0x01030100, 16},
    {"MobIDType", 0x01030200, 32},
    {"ProductVersion", 0x03010200, 9},
    {"VersionType", 0x03010300, 2},
    {"DateStruct", 0x03010500, 4},
    {"TimeStruct", 0x03010600, 4},
    {"TimeStamp", 0x03010700, 8},
    {"PositionType", 0x01012001, 8},
    {"LengthType", 0x01012002, 8},
    {"Character", 0x01100100, 2},
    {"String", 0x01100200, -1},
    {"Stream", 0x04100200, -1},
    {"DataValue", 0x04100100, -1},
    {"Indirect", 0x04100300, -1},
    {"Opaque", 0x04100400, -1},
    {"ContentStorageStrongReference", 0x05020100, -1},
    {"DictionaryStrongReference", 0x05020200, -1},
    {"EssenceDescriptorStrongReference", 0x05020300, -1},
    {"NetworkLocatorStrongReference", 0x05020400, -1},
    {"OperationGroupStrongReference", 0x05020500, -1},
    {"SegmentStrongReference", 0x05020600, -1},
    {"SourceReferenceStrongReference", 0x05020800, -1},
    {"ClassDefinitionStrongReference", 0x05020900, -1},
    {"CodecDefinitionStrongReference", 0x05020A00, -1},
    {"ComponentStrongReference", 0x05020B00, -1},
    {"ContainerDefinitionStrongReference", 0x05020C00, -1},
    {"ControlPointStrongReference", 0x05020D00, -1},
    {"DataDefinitionStrongReference", 0x05020E00, -1},
    {"EssenceDataStrongReference", 0x05020F00, -1},
    {"IdentificationStrongReference", 0x05021000, -1},
    {"InterpolationDefinitionStrongReference", 0x05021100, -1},
    {"LocatorStrongReference", 0x05021200, -1},
    {"MobStrongReference", 0x05021300, -1},
    {"MobSlotStrongReference", 0x05021400, -1},
    {"OperationDefinitionStrongReference", 0x05021500, -1},
    {"ParameterStrongReference", 0x05021600, -1},
    {"ParameterDefinitionStrongReference", 0x05021700, -1},
    {"PluginDefinitionStrongReference", 0x05021800, -1},
    {"PropertyDefinitionStrongReference", 0x05021900, -1},
    {"TaggedValueStrongReference", 0x05021A00, -1},
    {"TypeDefinitionStrongReference", 0x05021B00, -1},
    {"KLVDataStrongReference", 0x05021C00, -1},
    {"KLVDataDefinitionStrongReference", 0x05022000, -1},
    {"TaggedValueDefinitionStrongReference", 0x05022100, -1},
    {"SubDescriptorStrongReference", 0x05022600, -1},
    {"ClassDefinitionStrongReferenceSet", 0x05050100, -1},
    {"CodecDefinitionStrongReferenceSet", 0x05050200, -1},
    {"ContainerDefinitionStrongReferenceSet", 0x05050300, -1},
    {"DataDefinitionStrongReferenceSet", 0x05050400, -1},
    {"EssenceDataStrongReferenceSet", 0x05050500, -1},
    {"InterpolationDefinitionStrongReferenceSet", 0x05050600, -1},
    {"MobStrongReferenceSet", 0x05050700, -1},
    {"OperationDefinitionStrongReferenceSet", 0x05050800, -1},
    {"ParameterDefinitionStrongReferenceSet", 0x05050900, -1},
    {"PluginDefinitionStrongReferenceSet", 0x05050A00, -1},
    {"PropertyDefinitionStrongReferenceSet", 0x05050B00, -1},
    {"TypeDefinitionStrongReferenceSet", 0x05050C00, -1},
    {"KLVDataDefinitionStrongReferenceSet", 0x05050D00, -1},
    {"TaggedValueDefinitionStrongReferenceSet", 0x05050E00, -1},
    {"ComponentStrongReferenceVector", 0x05060100, -1},
    {"ControlPointStrongReferenceVector", 0x05060200, -1},
    {"IdentificationStrongReferenceVector", 0x05060300, -1},
    {"LocatorStrongReferenceVector", 0x05060400, -1},
    {"MobSlotStrongReferenceVector", 0x05060500, -1},
    {"SegmentStrongReferenceVector", 0x05060600, -1},
    {"TaggedValueStrongReferenceVector", 0x05060800, -1},
    {"KLVDataStrongReferenceVector", 0x05060900, -1},
    {"ParameterStrongReferenceVector", 0x05060A00, -1},
    {"SubDescriptorStrongReferenceVector", 0x05060E00, -1},
    {"ClassDefinitionWeakReference", 0x05010100, -1},
    {"ContainerDefinitionWeakReference", 0x05010200, -1},
    {"DataDefinitionWeakReference", 0x05010300, -1},
    {"InterpolationDefinitionWeakReference", 0x05010500, -1},
    {"OperationDefinitionWeakReference", 0x05010700, -1},
    {"ParameterDefinitionWeakReference", 0x05010800, -1},
    {"TypeDefinitionWeakReference", 0x05010900, -1},
    {"CodecDefinitionWeakReference", 0x05010B00, -1},
    {"ParameterDefinitionWeakReferenceSet", 0x05030E00, -1},
    {"OperationDefinitionWeakReferenceVector", 0x05040100, -1},
    {"TypeDefinitionWeakReferenceVector", 0x05040200, -1},
    {"DataDefinitionWeakReferenceVector", 0x05040300, -1},
};

// Raw byte copy used to build std::string map keys from ids, so ids compare as plain byte strings.
std::string Bytes(const void* p, std::size_t n) { return std::string(static_cast<const char*>(p), n); }
// Lays out the in-memory bytes of Data1, Data2, Data3 and the eight Data4 bytes in that order,
// giving 16 bytes. The first three fields therefore come out in the host's byte order.
std::string AuidBytes(const aafUID_t& u) {
    return Bytes(&u.Data1, 4) + Bytes(&u.Data2, 2) + Bytes(&u.Data3, 2) + Bytes(u.Data4, 8);
}
// For example, 0x01010700 gives Data1's four bytes, four zero bytes for Data2 and Data3, then the
// 8-byte tail: 16 bytes in all, the key under which the file's Int32 definition is looked up.
std::string TypeIdBytes(std::uint32_t d1) {
    return AuidBytes({d1, 0, 0, {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x04, 0x01, 0x01}});
}
// Unlike TypeIdBytes, Data2 and Data3 come from the row, and the row's version replaces the tail's
// last byte.
std::string PropertyIdBytes(const PublishedProperty& p) {
    return AuidBytes({p.d1, p.d2, p.d3, {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, p.version}});
}

// Keeps each decoded UTF-16 unit below 0x80 as one char and turns any other into '?', so names
// compare against the ASCII names in the tables.
std::string Utf8(const std::string& utf16) {
    std::string out;
    for (char16_t c : test::aafr::DecodeUtf16(utf16)) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return out;
}

// Zero-terminated UTF-16 strings one after the other.
std::vector<std::string> StringArray(const std::string& bytes) {
    std::vector<std::string> out;
    std::string current;
    // The i + 1 bound skips a trailing odd byte rather than reading past the end.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const char16_t c = static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                                 static_cast<unsigned char>(bytes[i + 1]) << 8);
        // Each terminator closes one entry, so two zero units in a row yield an empty string
        // entry.
        if (c == 0) {
            out.push_back(current);
            current.clear();
        } else {
            // Same rule as Utf8: anything outside ASCII becomes '?'.
            current.push_back(c < 0x80 ? static_cast<char>(c) : '?');
        }
    }
    return out;
}

// An absent property and an empty stored value both come back as an empty string. Callers that
// need presence, such as the two-byte pid check, test the length instead.
std::string Value(const Object& o, std::uint16_t pid) {
    const Property* p = o.Find(pid);
    return p ? p->value : std::string();
}

// The file's own definitions, by AUID.
struct Definitions {
    // A property definition as the file states it. name is ASCII-folded, while type and id stay
    // raw 16-byte ids for comparison with TypeIdBytes and PropertyIdBytes.
    struct PropertyDef {
        std::string name, type, owner;
        // MetaDefinition Identification (pid 0x0005) of the property definition object.
        std::string id;  // the 16-byte property id
        // ReadDefinitions always overwrites this. It is true only when IsOptional is stored as the
        // single byte 1, so a missing or differently encoded flag makes the property required on
        // every object of the class.
        bool optional = true;
    };
    // Properties are keyed by the local pid the file assigns, which is how stored objects name
    // them.
    struct ClassDef {
        // parent is empty when the ParentClass reference did not resolve. AllProperties then fails
        // on this class because no class is keyed by the empty string.
        std::string name, parent;  // parent as AUID bytes
        std::map<std::uint16_t, PropertyDef> properties;
    };
    // kind is filled in a second pass once all classes are known. It stays empty when the type
    // object's class is undefined, and then no form or record check recognizes it.
    struct TypeDef {
        std::string name;
        std::string kind;  // the class name of the type definition
        // Points into the File passed to ReadDefinitions, so that File must outlive these
        // definitions.
        const Object* object = nullptr;
    };
    // Keyed by the class definition's own 16-byte id (pid 0x0005). A second definition with the
    // same id replaces the first.
    std::map<std::string, ClassDef> classes;
    // Keyed by the type's 16-byte id, the same bytes PropertyDef::type and the weak references to
    // types carry.
    std::map<std::string, TypeDef> types;
    // Each entry becomes a non-fatal test failure in the first test. Reading continues past a
    // problem.
    std::vector<std::string> problems;

    // Every property a class has, its ancestors' included; false when some
    // class in the chain is not defined.
    bool AllProperties(const std::string& classId, std::map<std::uint16_t, PropertyDef>& out) const {
        std::string id = classId;
        for (int depth = 0; depth < 32; ++depth) {
            const auto c = classes.find(id);
            if (c == classes.end()) return false;
            for (const auto& [pid, def] : c->second.properties) out.emplace(pid, def);
            if (c->second.parent == id) return true;
            id = c->second.parent;
        }
        return false;
    }
};

// Builds Definitions from the file alone. Root pid 0x0001 must hold exactly one meta-dictionary
// object. Its class set (0x0003) is read first, then its type set (0x0004), and last each type's
// kind is taken from the class of the object that defines it. That last step needs the classes
// already in place. Faults go into problems rather than stopping the read.
Definitions ReadDefinitions(const test::aafr::File& f) {
    Definitions d;
    const Property* metaRef = f.root.Find(0x0001);
    if (!metaRef || metaRef->objects.size() != 1) {
        d.problems.push_back("no meta-dictionary");
        return d;
    }
    const Object& meta = metaRef->objects.front();
    // An absent class set leaves classes empty. Every later lookup then fails and is reported by
    // the test.
    if (const Property* set = meta.Find(0x0003)) {
        for (const Object& c : set->objects) {
            Definitions::ClassDef def;
            def.name = Utf8(Value(c, 0x0006));
            // ParentClass is a weak reference. It is resolved through the file to the parent's
            // definition object, whose Identification becomes the parent key.
            const Property* parent = c.Find(0x0008);
            const Object* target =
                parent ? test::aafr::ResolveWeak(f, parent->tag, parent->keyPid, parent->keys.at(0)) : nullptr;
            if (!target) d.problems.push_back("class " + def.name + ": parent does not resolve");
            // An unresolved parent is stored as empty, which marks the chain as broken for
            // AllProperties.
            def.parent = target ? Value(*target, 0x0005) : std::string();
            if (const Property* props = c.Find(0x0009)) {
                for (const Object& p : props->objects) {
                    Definitions::PropertyDef pd;
                    pd.name = Utf8(Value(p, 0x0006));
                    pd.type = Value(p, 0x000b);
                    pd.id = Value(p, 0x0005);
                    pd.owner = def.name;
                    // IsOptional is a one-byte Boolean, so the stored value must be exactly the
                    // byte 1.
                    pd.optional = Value(p, 0x000c) == std::string(1, '\1');
                    const std::string pid = Value(p, 0x000d);
                    // LocalIdentification is a UInt16, so anything other than two stored bytes
                    // leaves the property unusable as a key. It is reported and left out of the
                    // class.
                    if (pid.size() != 2) {
                        d.problems.push_back(def.name + "::" + pd.name + " has no local identification");
                        continue;
                    }
                    // The two pid bytes are read low byte first. For example, bytes 01 3b give pid
                    // 0x3b01.
                    def.properties[static_cast<std::uint16_t>(static_cast<unsigned char>(pid[0]) |
                                                              static_cast<unsigned char>(pid[1]) << 8)] = pd;
                }
            }
            // The class is stored even when its parent did not resolve, so objects of it are still
            // checked property by property.
            d.classes[Value(c, 0x0005)] = def;
        }
    }
    if (const Property* set = meta.Find(0x0004)) {
        for (const Object& t : set->objects) {
            Definitions::TypeDef def;
            def.name = Utf8(Value(t, 0x0006));
            // Holds the type object itself so later checks can read its ElementType, MemberTypes,
            // MemberNames and element lists.
            def.object = &t;
            d.types[Value(t, 0x0005)] = def;
        }
    }
    // Runs after all classes are read. For example, a type defined by an object whose class id
    // maps to the class named "TypeDefinitionRecord" gets that name as its kind.
    for (auto& [id, t] : d.types) {
        // The object's class id is its first 16 bytes and is used as the key into classes.
        const std::string cls = Bytes(t.object->classId.data(), 16);
        const auto c = d.classes.find(cls);
        if (c == d.classes.end()) d.problems.push_back("type " + t.name + ": its class is not defined");
        else t.kind = c->second.name;
    }
    return d;
}

// The two tests share this fixture. Each writes into its own TempDir member and reads the result
// back.
class AAFMetaDictionaryTest : public ::testing::Test {
protected:
    // Sets the AAFRuntimeLibraryPath global to null before each test.
    void SetUp() override { AAFRuntimeLibraryPath = nullptr; }
    test::TempDir dir_;
};

// Every class the writer can produce: clips with fades and overlaps (dissolve
// transitions), gains and automation (operation groups with constant and
// varying values), markers (an event slot of comment markers).
AAFClipList RichSession() {
    // Four clips, i = 0..3. Essence paths alternate clip0.wav and clip1.wav, so two clips share
    // each file. Positions 0, 900, 1800 and 2700 with length 1000 make each clip overlap the next
    // by 100 units. i / 3 puts clips 0 to 2 on track 0 and clip 3 on track 1, so only the track-0
    // clips overlap.
    AAFClipList c;
    for (std::size_t i = 0; i < 4; ++i) {
        c.essencePaths.push_back("/audio/clip" + std::to_string(i % 2) + ".wav");
        c.clipNames.push_back("clip" + std::to_string(i));
        c.positions.push_back(static_cast<std::int64_t>(i) * 900);
        c.lengths.push_back(1000);
        // Source offsets are 0, 10, 20 and 30, each inside a source length of 48000.
        c.sourceOffsets.push_back(static_cast<std::int64_t>(i) * 10);
        c.sourceLengths.push_back(48000);
        c.tracks.push_back(static_cast<std::int32_t>(i / 3));
        // Only clip 3 gets fades: 200 units in and 200 out.
        c.fadeIns.push_back(i == 3 ? 200 : 0);
        c.fadeOuts.push_back(i == 3 ? 200 : 0);
        // Only clip 1 has a gain other than 1.0.
        c.gains.push_back(i == 1 ? 2.0f : 1.0f);
        ClipGainEnvelope envelope;
        // Only clip 2 carries an envelope, every point 0.5. The others push an envelope with
        // present false.
        envelope.present = i == 2;
        envelope.points.fill(0.5f);
        c.envelopes.push_back(envelope);
    }
    return c;
}

// Checks the meta-dictionary both ways against the tables. It then walks every stored object and
// checks it against the file's own definitions alone, and last checks record members and reference
// targets.
TEST_F(AAFMetaDictionaryTest, EveryObjectAndPropertyIsDefinedByTheFileItself) {
    const std::string path = dir_.file("rich.aaf");
    // The write must succeed before any check runs. ASSERT stops the test otherwise.
    ASSERT_TRUE(WriteAAFSessionShared(path, RichSession(), {"FX 1", "FX 2"}, 48000, {{0, "Start"}, {24000, "Hit"}}));
    const test::aafr::File f = test::aafr::Read(test::ReadBytes(path));
    // A file that does not parse stops the test with the reader's error.
    ASSERT_TRUE(f.ok) << f.error;
    const Definitions defs = ReadDefinitions(f);
    // Definition problems are reported one by one but do not stop the test, so the comparisons
    // below still run on what was read.
    for (const std::string& p : defs.problems) ADD_FAILURE() << p;

    // The published table, by owner and 16-byte id (a dynamic pid is the file's choice).
    std::map<std::pair<std::string, std::string>, const PublishedProperty*> published;
    // Keyed by owner and 16-byte id rather than pid, because rows with a dynamic pid carry 0 and
    // would collide.
    for (const PublishedProperty& p : kObjectModel) published[{p.owner, PropertyIdBytes(p)}] = &p;
    std::map<std::string, const PublishedType*> typeById;
    std::map<std::string, const PublishedType*> typeByName;
    for (const PublishedType& t : kTypes) {
        // typeById answers by id for the reverse check and the size check. typeByName answers by
        // name for the forward check.
        typeById[TypeIdBytes(t.d1)] = &t;
        typeByName[t.name] = &t;
    }
    // A precondition on the table itself. Without it, typeByName.at below would throw on an
    // unlisted type name.
    for (const PublishedProperty& p : kObjectModel)
        ASSERT_TRUE(typeByName.count(p.type)) << "the table names " << p.type << " without its id";

    // Every class of the table is defined, with every property the model
    // gives it, under the published 16-byte id, pid and type id; readers look
    // optional properties up by name even when no object holds them.
    std::map<std::string, const Definitions::ClassDef*> classByName;
    // If two class definitions share a name, the one whose id sorts later wins.
    for (const auto& [id, c] : defs.classes) classByName[c.name] = &c;
    // Forward direction: each published row must be found in its class, with name, id and type id
    // equal.
    for (const PublishedProperty& want : kObjectModel) {
        const std::string label = std::string(want.owner) + "::" + want.name;
        const auto c = classByName.find(want.owner);
        if (c == classByName.end()) {
            ADD_FAILURE() << want.owner << " is not defined";
            continue;
        }
        const auto& properties = c->second->properties;
        // A fixed pid is looked up directly. A dynamic one is found by scanning the class for the
        // published 16-byte id, since the file chooses that pid.
        const auto p = want.pid != 0 ? properties.find(want.pid)
                                     : std::find_if(properties.begin(), properties.end(), [&](const auto& defined) {
                                           return defined.second.id == PropertyIdBytes(want);
                                       });
        if (p == properties.end()) {
            ADD_FAILURE() << label << " is missing from its class definition";
            continue;
        }
        if (want.pid == 0) {
            // A dynamic pid must lie in 0x8000 and above.
            EXPECT_GE(p->first, 0x8000) << label << ": a dynamic pid";
        }
        EXPECT_EQ(p->second.name, want.name) << label;
        EXPECT_EQ(p->second.id, PropertyIdBytes(want)) << label << ": 16-byte id";
        // The type is compared as a 16-byte id, not by name, so a type defined under a different
        // id fails here even when it has the right name.
        EXPECT_EQ(p->second.type, TypeIdBytes(typeByName.at(want.type)->d1)) << label << ": type id";
    }
    // Every type of the table (those the properties name and their members
    // and elements) is defined under its published id, with its name, and
    // the file defines no other.
    for (const PublishedType& t : kTypes) {
        // Forward direction for types: each listed id must be defined, with the listed name.
        const auto defined = defs.types.find(TypeIdBytes(t.d1));
        if (defined == defs.types.end()) {
            ADD_FAILURE() << t.name << " is not defined under its published id";
            continue;
        }
        EXPECT_EQ(defined->second.name, t.name);
    }
    // Reverse direction for types: an extra type the file defines fails even if nothing uses it.
    for (const auto& [id, t] : defs.types)
        EXPECT_TRUE(typeById.count(id)) << "the file defines " << t.name << ", which the table does not name";

    // Every property definition the file holds is the published one.
    std::size_t propertyDefs = 0;
    // Reverse direction for properties: each defined property must be a published row of the same
    // owner.
    for (const auto& [id, c] : defs.classes) {
        for (const auto& [pid, p] : c.properties) {
            ++propertyDefs;
            // The lookup includes the owner, so a published property stored on a different class
            // counts as unpublished.
            const auto want = published.find({c.name, p.id});
            if (want == published.end()) {
                ADD_FAILURE() << c.name << "::" << p.name << " (pid 0x" << std::hex << pid << ") is not published";
                continue;
            }
            EXPECT_EQ(p.name, want->second->name) << c.name << " pid 0x" << std::hex << pid;
            const auto type = defs.types.find(p.type);
            // ASSERT here ends the test on the first property whose type is undefined.
            ASSERT_NE(type, defs.types.end()) << c.name << "::" << p.name << ": its type is not defined";
            EXPECT_EQ(type->second.name, want->second->type) << c.name << "::" << p.name;
        }
    }
    // Together with the lookups, the count catches repeats. For example, one published property
    // defined under two pids passes both lookups but makes the count one higher than the table.
    EXPECT_EQ(propertyDefs, kObjectModel.size());

    // Every object below the root: its class defined, each property named
    // and typed by that class, stored in the form its type calls for, and
    // no required property missing.
    std::set<std::string> classesSeen;
    std::size_t objects = 0;
    // Depth-first walk. Each entry holds an object and the label of the property that held it,
    // "root" at the top, for use in failure messages.
    std::vector<std::pair<const Object*, std::string>> stack;
    // Every root property is a starting point, so the meta-dictionary's own objects are walked and
    // checked too.
    for (const Property& p : f.root.properties)
        for (const Object& o : p.objects) stack.push_back({&o, "root"});
    while (!stack.empty()) {
        const auto [o, where] = stack.back();
        stack.pop_back();
        ++objects;
        // The object's class id keys into the file's classes, the way a reader that trusts the
        // file resolves it.
        const std::string cls = Bytes(o->classId.data(), 16);
        const auto c = defs.classes.find(cls);
        if (c == defs.classes.end()) {
            ADD_FAILURE() << "an object under " << where << " has a class the file does not define";
            continue;
        }
        classesSeen.insert(c->second.name);
        std::map<std::uint16_t, Definitions::PropertyDef> props;
        // A broken chain is reported, but the object is still checked against whatever pids were
        // gathered.
        if (!defs.AllProperties(cls, props)) ADD_FAILURE() << c->second.name << ": an ancestor is not defined";
        // Each stored property must be defined on the class or an ancestor.
        for (const Property& p : o->properties) {
            const auto def = props.find(p.pid);
            if (def == props.end()) {
                ADD_FAILURE() << c->second.name << " holds pid 0x" << std::hex << p.pid << " that its class does not define";
                continue;
            }
            const auto type = defs.types.find(def->second.type);
            if (type == defs.types.end()) continue;  // reported above
            const std::string& kind = type->second.kind;
            // Label of the form Class::Property, used in messages and as the where of child
            // objects.
            const std::string label = c->second.name + "::" + def->second.name;
            // Collections are sets or arrays whose elements are references.
            std::string elementKind;
            // For a set or variable array, the element type comes from ElementType (0x001a for
            // sets, 0x0019 for variable arrays). That weak reference resolves to the element type
            // object, whose id gives its kind.
            if (kind == "TypeDefinitionSet" || kind == "TypeDefinitionVariableArray") {
                const Property* element = type->second.object->Find(kind == "TypeDefinitionSet" ? 0x001a : 0x0019);
                const Object* e = element ? test::aafr::ResolveWeak(f, element->tag, element->keyPid, element->keys.at(0))
                                          : nullptr;
                // If the element does not resolve, elementKind stays empty and the property is
                // expected in plain data form.
                if (e) {
                    const auto et = defs.types.find(Value(*e, 0x0005));
                    if (et != defs.types.end()) elementKind = et->second.kind;
                }
            }
            // Plain data unless the type says otherwise. For example, a variable array whose
            // element is a strong object reference expects kStrongVector, while one of integers
            // keeps kData.
            std::uint16_t form = test::aafr::kData;
            if (kind == "TypeDefinitionStrongObjectReference") form = test::aafr::kStrong;
            if (kind == "TypeDefinitionWeakObjectReference") form = test::aafr::kWeak;
            if (elementKind == "TypeDefinitionStrongObjectReference")
                form = kind == "TypeDefinitionSet" ? test::aafr::kStrongSet : test::aafr::kStrongVector;
            if (elementKind == "TypeDefinitionWeakObjectReference")
                form = kind == "TypeDefinitionSet" ? test::aafr::kWeakSet : test::aafr::kWeakVector;
            EXPECT_EQ(p.form, form) << label;
            // Only types listed with a fixed size are checked. A type listed with -1, or an id
            // missing from the table, skips this check.
            if (const auto t = typeById.find(def->second.type); t != typeById.end() && t->second->size >= 0) {
                EXPECT_EQ(p.value.size(), static_cast<std::size_t>(t->second->size)) << label;
            }
            // Each key of a weak reference must resolve in the file, whether the property holds
            // one key or a collection of them.
            if (p.form == test::aafr::kWeak || p.form == test::aafr::kWeakSet || p.form == test::aafr::kWeakVector) {
                for (const std::string& key : p.keys)
                    EXPECT_NE(test::aafr::ResolveWeak(f, p.tag, p.keyPid, key), nullptr) << label << " resolves";
            }
            // Children are labelled with the property that holds them, so a failure deep down
            // names its parent property.
            for (const Object& child : p.objects) stack.push_back({&child, label});
        }
        // Required properties come from the merged map, so ancestors' required pids count too.
        for (const auto& [pid, def] : props)
            if (!def.optional) {
                EXPECT_NE(o->Find(pid), nullptr) << c->second.name << " lacks " << def.name;
            }
    }
    // A floor on the number of objects walked, the meta-dictionary's included.
    EXPECT_GT(objects, 100u);
    // The walk must have met each of these classes by its defined name, so the session exercises
    // all of them.
    for (const char* name : {"Header", "ContentStorage", "Dictionary", "Identification", "SourceMob", "MasterMob",
                             "CompositionMob", "WAVEDescriptor", "NetworkLocator", "TimelineMobSlot", "EventMobSlot",
                             "Sequence", "SourceClip", "Filler", "Transition", "OperationGroup", "ConstantValue",
                             "VaryingValue", "ControlPoint", "CommentMarker", "Timecode", "DataDefinition",
                             "OperationDefinition", "ParameterDefinition", "InterpolationDefinition",
                             "MetaDictionary", "ClassDefinition", "PropertyDefinition", "TypeDefinitionRecord"})
        EXPECT_TRUE(classesSeen.count(name)) << name;

    // Records with their members; references with their classes.
    for (const auto& [id, t] : defs.types) {
        // A record's MemberTypes (0x001c) must be a weak vector with one key per name in
        // MemberNames (0x001d). Each key must be a defined type, and the name list must not be
        // empty.
        if (t.kind == "TypeDefinitionRecord") {
            const Property* types = t.object->Find(0x001c);
            ASSERT_NE(types, nullptr) << t.name;
            const std::vector<std::string> names = StringArray(Value(*t.object, 0x001d));
            EXPECT_EQ(types->form, test::aafr::kWeakVector) << t.name;
            // ASSERT ends the whole test on the first record whose member counts disagree.
            ASSERT_EQ(types->keys.size(), names.size()) << t.name;
            EXPECT_FALSE(names.empty()) << t.name;
            for (const std::string& key : types->keys) EXPECT_TRUE(defs.types.count(key)) << t.name;
        }
        // 0x0011 and 0x0012 are ReferencedType on strong and weak reference types in the table.
        // Where present, each must resolve to a class definition object in the file.
        for (std::uint16_t pid : {0x0011, 0x0012}) {
            if (const Property* r = t.object->Find(pid)) {
                EXPECT_NE(test::aafr::ResolveWeak(f, r->tag, r->keyPid, r->keys.at(0)), nullptr) << t.name;
            }
        }
    }
    // The edit rate's type as published: two Int32 members.
    const auto rational = defs.types.find(TypeIdBytes(0x03010100));
    // The Rational type must be defined under its published id, the key TypeIdBytes builds from
    // 0x03010100.
    ASSERT_NE(rational, defs.types.end());
    EXPECT_EQ(rational->second.name, "Rational");
    // The names must match in order, so swapped members fail.
    EXPECT_EQ(StringArray(Value(*rational->second.object, 0x001d)), (std::vector<std::string>{"Numerator", "Denominator"}));
    // Find is used without a null check here. The record check above has already asserted that
    // each record holds MemberTypes.
    for (const std::string& key : rational->second.object->Find(0x001c)->keys)
        EXPECT_EQ(key, TypeIdBytes(0x01010700));  // Int32
}

// Timeline-interchange readers start from the top-level compositions: the
// composition mob's usage code, read by name through the file's own usage
// type, as such a reader does.
TEST_F(AAFMetaDictionaryTest, TheCompositionIsATopLevelComposition) {
    // Finds the usage code the way a reader knowing only names would. It gets the UsageCode type
    // through the Mob class definition, reads that type's name and value lists, and maps the
    // composition mob's stored 16 bytes back to a name.
    const std::string path = dir_.file("top.aaf");
    // Same session, but with an empty list in the last argument.
    ASSERT_TRUE(WriteAAFSessionShared(path, RichSession(), {"FX 1", "FX 2"}, 48000, {}));
    const test::aafr::File f = test::aafr::Read(test::ReadBytes(path));
    ASSERT_TRUE(f.ok) << f.error;
    // The definition problems are not reported in this test. The first test covers them.
    const Definitions defs = ReadDefinitions(f);

    // Usage_TopLevel as the object model publishes it.
    const std::string topLevel = AuidBytes({0x0D010102, 0x0101, 0x0700, {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x01}});
    // Fixed class ids used to find the Mob definition and to pick composition objects among the
    // stored mobs.
    const std::string compositionClass =
        AuidBytes({0x0D010101, 0x0101, 0x3500, {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x06, 0x01, 0x01}});
    const std::string mobClass = AuidBytes({0x0D010101, 0x0101, 0x3400, {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x06, 0x01, 0x01}});

    // The usage code's type, found through the Mob class by property name.
    const auto mob = defs.classes.find(mobClass);
    ASSERT_NE(mob, defs.classes.end());
    const Definitions::PropertyDef* usage = nullptr;
    // Found by name, not pid. If two properties shared the name, the last one wins.
    for (const auto& [pid, p] : mob->second.properties)
        if (p.name == "UsageCode") usage = &p;
    ASSERT_NE(usage, nullptr) << "Mob defines no UsageCode";
    const auto type = defs.types.find(usage->type);
    ASSERT_NE(type, defs.types.end());
    // The type must be an extendible enumeration, whose ElementNames (0x001f) and ElementValues
    // (0x0020) are read below.
    ASSERT_EQ(type->second.kind, "TypeDefinitionExtendibleEnumeration");
    const std::vector<std::string> names = StringArray(Value(*type->second.object, 0x001f));
    const std::string values = Value(*type->second.object, 0x0020);
    // Each name pairs with a 16-byte value. For example, 3 names require exactly 48 bytes.
    ASSERT_EQ(values.size(), names.size() * 16);

    const test::aafr::Object* composition = nullptr;
    std::size_t compositions = 0;
    // Root pid 0x0002 holds the header, the header's Content (0x3b03) holds content storage, and
    // its Mobs (0x1901) are scanned. Each Find result is dereferenced as it comes.
    const Object& header = f.root.Find(0x0002)->objects.front();
    const Object& content = header.Find(0x3b03)->objects.front();
    for (const Object& m : content.Find(0x1901)->objects) {
        // Objects are selected by exact class id, so subclasses of the composition class are not
        // counted.
        if (Bytes(m.classId.data(), 16) != compositionClass) continue;
        ++compositions;
        composition = &m;
    }
    // Exactly one composition. It also guarantees composition is not null below.
    ASSERT_EQ(compositions, 1u);
    // The raw 16 bytes stored in UsageCode (0x4408), compared with the published top-level id
    // first.
    const std::string stored = Value(*composition, 0x4408);
    ASSERT_EQ(stored, topLevel);
    std::string named;
    // Value k occupies bytes 16k to 16k+15. For example, k = 2 compares bytes 32 to 47. A later
    // match would overwrite an earlier one.
    for (std::size_t k = 0; k < names.size(); ++k)
        if (values.substr(k * 16, 16) == stored) named = names[k];
    // The name found through the file's own type must be the published one, so a reader matching
    // by name finds the composition.
    EXPECT_EQ(named, "Usage_TopLevel");
}

}  // namespace
}  // namespace korvel
