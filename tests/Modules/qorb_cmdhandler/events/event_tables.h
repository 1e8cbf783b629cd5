/* The event documents' classes as the plugin's vocabulary defines them:
 * element names, item elements of the lists, attributes in document order
 * with type, default and key flag, and children. */
#ifndef EVENT_TABLES_H
#define EVENT_TABLES_H

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "am_ac_im_event.h"
#include "am_adc_event.h"
#include "am_brivon_event.h"
#include "am_event.h"
#include "zva_core/xml_object.h"

namespace event_tables {

using ZvaCore::XMLAttributeType;
using ZvaCore::XML_ATTR_BOOL;
using ZvaCore::XML_ATTR_INT32;
using ZvaCore::XML_ATTR_INT64;
using ZvaCore::XML_ATTR_STRING;

// One attribute of a class. defaultText is the default in text form: "0" or "-1" for integers, ""
// for strings, "false" for the bool. Across these tables, key is true only for eventId and itemId.
struct AttrRow {
    const char *name;
    XMLAttributeType type;
    const char *defaultText;
    bool key;
};

// These rows lead every single-event class except the ADC item, since Concat puts them first. Each
// such class therefore begins with eventId, then recordTime.
inline const std::vector<AttrRow> kAmObjectRows = {
    {"eventId", XML_ATTR_INT64, "0", true},
    {"recordTime", XML_ATTR_INT64, "0", false},
};

// Row order is document order, so moving a row changes the expected attribute order. Four integer
// rows default to -1 rather than 0: virusMajorType, infectedFileTrueType, infectedFileSubTrueType
// and objProcessIntegrityLevel.
inline const std::vector<AttrRow> kAmEventRows = {
    {"amConfigId", XML_ATTR_INT32, "0", false},
    {"uuid", XML_ATTR_STRING, "", false},
    {"malwareName", XML_ATTR_STRING, "", false},
    {"infectedFilePath", XML_ATTR_STRING, "", false},
    {"infectedFileInCompressedFile", XML_ATTR_STRING, "", false},
    {"containerId", XML_ATTR_STRING, "", false},
    {"scanType", XML_ATTR_INT32, "0", false},
    {"scanResultAction1", XML_ATTR_INT32, "0", false},
    {"scanResultAction2", XML_ATTR_INT32, "0", false},
    {"errorCode", XML_ATTR_INT32, "0", false},
    {"quarantineFileId", XML_ATTR_STRING, "", false},
    {"quarantineFileSizeBytes", XML_ATTR_INT64, "0", false},
    {"scanAction1", XML_ATTR_INT32, "0", false},
    {"scanAction2", XML_ATTR_INT32, "0", false},
    {"virusMajorType", XML_ATTR_INT32, "-1", false},
    {"engineType", XML_ATTR_INT64, "0", false},
    {"engineVersion", XML_ATTR_STRING, "", false},
    {"patternVersion", XML_ATTR_STRING, "", false},
    {"urvoDetectionLevel", XML_ATTR_INT32, "0", false},
    {"fileSHA1", XML_ATTR_STRING, "", false},
    {"quarantineType", XML_ATTR_INT32, "0", false},
    {"creationTime", XML_ATTR_INT64, "0", false},
    {"modificationTime", XML_ATTR_INT64, "0", false},
    {"detectedSHA1", XML_ATTR_STRING, "", false},
    {"userSid", XML_ATTR_STRING, "", false},
    {"fileMD5", XML_ATTR_STRING, "", false},
    {"fileSHA256", XML_ATTR_STRING, "", false},
    {"filterCRC", XML_ATTR_STRING, "", false},
    {"detectionConfidence", XML_ATTR_INT32, "0", false},
    {"relevantDetectionNames", XML_ATTR_STRING, "", false},
    {"processPid", XML_ATTR_INT32, "0", false},
    {"processImagePath", XML_ATTR_STRING, "", false},
    {"processChainInfo", XML_ATTR_STRING, "", false},
    {"infectedFileBaseName", XML_ATTR_STRING, "", false},
    {"infectedFileSize", XML_ATTR_INT64, "0", false},
    {"infectedFileTrueType", XML_ATTR_INT32, "-1", false},
    {"infectedFileSubTrueType", XML_ATTR_INT32, "-1", false},
    {"infectedFileSignerInfoList", XML_ATTR_STRING, "", false},
    {"objProcessPid", XML_ATTR_INT32, "0", false},
    {"objCommandLine", XML_ATTR_STRING, "", false},
    {"objProcessIntegrityLevel", XML_ATTR_INT32, "-1", false},
    {"objProcessUserName", XML_ATTR_STRING, "", false},
    {"objProcessUserDomain", XML_ATTR_STRING, "", false},
    {"objProcessLaunchTime", XML_ATTR_INT64, "0", false},
    {"operation", XML_ATTR_STRING, "", false},
    {"remoteAccess", XML_ATTR_BOOL, "false", false},
    {"detectionTime", XML_ATTR_INT64, "0", false},
    {"detectionAggressivenessLevel", XML_ATTR_STRING, "", false},
    {"eventGuid", XML_ATTR_STRING, "", false},
    {"extraInfo", XML_ATTR_STRING, "", false},
};

// Shares many names with kAmEventRows, but in a different order. It has a single scanAction and
// scanResultAction where the anti-malware event has numbered pairs, and it adds target and process
// fields.
inline const std::vector<AttrRow> kBrivonEventRows = {
    {"amConfigId", XML_ATTR_INT32, "0", false},
    {"malwareName", XML_ATTR_STRING, "", false},
    {"infectedFilePath", XML_ATTR_STRING, "", false},
    {"scanType", XML_ATTR_INT32, "0", false},
    {"scanAction", XML_ATTR_INT32, "0", false},
    {"scanResultAction", XML_ATTR_INT32, "0", false},
    {"errorCode", XML_ATTR_INT32, "0", false},
    {"engineType", XML_ATTR_INT64, "0", false},
    {"engineVersion", XML_ATTR_STRING, "", false},
    {"patternVersion", XML_ATTR_STRING, "", false},
    {"target", XML_ATTR_STRING, "", false},
    {"targetType", XML_ATTR_INT32, "0", false},
    {"sectionId", XML_ATTR_STRING, "", false},
    {"policyId", XML_ATTR_STRING, "", false},
    {"userSid", XML_ATTR_STRING, "", false},
    {"fileSHA1", XML_ATTR_STRING, "", false},
    {"fileMD5", XML_ATTR_STRING, "", false},
    {"fileSHA256", XML_ATTR_STRING, "", false},
    {"processName", XML_ATTR_STRING, "", false},
    {"commandLine", XML_ATTR_STRING, "", false},
    {"userName", XML_ATTR_STRING, "", false},
    {"groupName", XML_ATTR_STRING, "", false},
    {"groupId", XML_ATTR_STRING, "", false},
    {"cve", XML_ATTR_STRING, "", false},
    {"mitre", XML_ATTR_STRING, "", false},
    {"processChainInfo", XML_ATTR_STRING, "", false},
    {"targetFileBaseName", XML_ATTR_STRING, "", false},
    {"targetFileSize", XML_ATTR_INT64, "0", false},
    {"targetFileTrueType", XML_ATTR_INT32, "-1", false},
    {"targetFileSubTrueType", XML_ATTR_INT32, "-1", false},
    {"targetFileSignerInfoList", XML_ATTR_STRING, "", false},
    {"modificationTime", XML_ATTR_INT64, "0", false},
    {"objProcessPid", XML_ATTR_INT32, "0", false},
    {"objCommandLine", XML_ATTR_STRING, "", false},
    {"objProcessIntegrityLevel", XML_ATTR_INT32, "-1", false},
    {"objProcessUserName", XML_ATTR_STRING, "", false},
    {"objProcessUserDomain", XML_ATTR_STRING, "", false},
    {"objProcessLaunchTime", XML_ATTR_INT64, "0", false},
    {"operation", XML_ATTR_STRING, "", false},
    {"remoteAccess", XML_ATTR_BOOL, "false", false},
    {"detectionTime", XML_ATTR_INT64, "0", false},
    {"targetSHA1", XML_ATTR_STRING, "", false},
    {"targetMD5", XML_ATTR_STRING, "", false},
    {"targetSHA256", XML_ATTR_STRING, "", false},
    {"virusMajorType", XML_ATTR_INT32, "-1", false},
    {"detectionAggressivenessLevel", XML_ATTR_STRING, "", false},
    {"eventGuid", XML_ATTR_STRING, "", false},
    {"extraInfo", XML_ATTR_STRING, "", false},
};

// The ADC item is keyed by itemId and carries eventId as a plain attribute. It has no AmObject
// prefix, so it has no recordTime either.
inline const std::vector<AttrRow> kAdcItemRows = {
    {"itemId", XML_ATTR_INT64, "0", true},
    {"eventId", XML_ATTR_INT64, "0", false},
    {"attackingProgram", XML_ATTR_STRING, "", false},
    {"target", XML_ATTR_STRING, "", false},
    {"restoreResult", XML_ATTR_INT32, "0", false},
    {"needRebootRestore", XML_ATTR_INT32, "0", false},
    {"fileSHA1", XML_ATTR_STRING, "", false},
    {"fileMD5", XML_ATTR_STRING, "", false},
    {"fileSHA256", XML_ATTR_STRING, "", false},
};

// The identity fields procUid, procGid, uid and gid are strings here. isAuthorized is an int32,
// not a bool.
inline const std::vector<AttrRow> kAcEventRows = {
    {"operationType", XML_ATTR_STRING, "", false},
    {"source", XML_ATTR_INT32, "0", false},
    {"blockReason", XML_ATTR_INT32, "0", false},
    {"ruleset", XML_ATTR_STRING, "", false},
    {"processId", XML_ATTR_INT32, "0", false},
    {"fileSize", XML_ATTR_INT64, "0", false},
    {"lastModificationTime", XML_ATTR_INT64, "0", false},
    {"createdTime", XML_ATTR_INT64, "0", false},
    {"isAuthorized", XML_ATTR_INT32, "0", false},
    {"md5", XML_ATTR_STRING, "", false},
    {"sha1", XML_ATTR_STRING, "", false},
    {"sha256", XML_ATTR_STRING, "", false},
    {"filePath", XML_ATTR_STRING, "", false},
    {"processName", XML_ATTR_STRING, "", false},
    {"procUser", XML_ATTR_STRING, "", false},
    {"procGroup", XML_ATTR_STRING, "", false},
    {"procUid", XML_ATTR_STRING, "", false},
    {"procGid", XML_ATTR_STRING, "", false},
    {"uid", XML_ATTR_STRING, "", false},
    {"gid", XML_ATTR_STRING, "", false},
    {"user", XML_ATTR_STRING, "", false},
    {"group", XML_ATTR_STRING, "", false},
    {"fileVersion", XML_ATTR_STRING, "", false},
    {"productName", XML_ATTR_STRING, "", false},
    {"companyName", XML_ATTR_STRING, "", false},
    {"fileDescription", XML_ATTR_STRING, "", false},
    {"fileSignerInfo", XML_ATTR_STRING, "", false},
    {"processSignerInfo", XML_ATTR_STRING, "", false},
};

// All five rows are strings, so eventId and recordTime are the integration-monitoring event's only
// numeric attributes.
inline const std::vector<AttrRow> kImEventRows = {
    {"operationType", XML_ATTR_STRING, "", false},
    {"filePath", XML_ATTR_STRING, "", false},
    {"user", XML_ATTR_STRING, "", false},
    {"process", XML_ATTR_STRING, "", false},
    {"oldFilePath", XML_ATTR_STRING, "", false},
};
// Copies a and then appends b, so a's rows come first in document order. Neither input changes.
// For example, Concat(kAmObjectRows, kImEventRows) yields seven rows, starting eventId,
// recordTime, operationType.
inline std::vector<AttrRow> Concat(const std::vector<AttrRow> &a, const std::vector<AttrRow> &b)
{
    std::vector<AttrRow> all(a);
    all.insert(all.end(), b.begin(), b.end());
    return all;
}

// One class of the vocabulary: how to build it, its element name, its list item element, its
// attributes and its child elements.
struct ClassRow {
    // Returns a new default instance owned by the caller, so a test can parse into it or write it
    // without sharing state.
    std::unique_ptr<ZvaCore::XMLObject> (*make)();
    const char *element;
    const char *itemElement;   /* lists only */
    // List classes leave this empty; their content is only item elements.
    std::vector<AttrRow> attrs;
    // Names of nested child elements. In the table only AntiMalwareAdcEvent has one:
    // AntiMalwareAdcEventItems.
    std::vector<const char *> children;
};

// T must be default-constructible and convertible to XMLObject. Each instantiation matches the
// make field's signature, so it fills that field directly.
template <class T> std::unique_ptr<ZvaCore::XMLObject> Make()
{
    return std::unique_ptr<ZvaCore::XMLObject>(new T);
}

// The table is a function-local static, built once on first use. Its Concat calls run a single
// time, and returned references stay valid for the rest of the program.
inline const std::vector<ClassRow> &EventClasses()
{
    using namespace ZvaPluginAm;
    // Thirteen classes, six of them lists. The ADC event reuses the Brivon attribute rows and
    // differs only by its item-list child.
    static const std::vector<ClassRow> table = {
        {Make<CAmObject>, "AmObject", nullptr, kAmObjectRows, {}},
        {Make<CSqlAmEvent>, "AntiMalwareEvent", nullptr, Concat(kAmObjectRows, kAmEventRows), {}},
        {Make<CSqlAmEvents>, "AntiMalwareEvents", "AntiMalwareEvent", {}, {}},
        {Make<CSqlBrivonEvent>, "AntiMalwareBrivonEvent", nullptr, Concat(kAmObjectRows, kBrivonEventRows), {}},
        {Make<CSqlBrivonEvents>, "AntiMalwareBrivonEvents", "AntiMalwareBrivonEvent", {}, {}},
        {Make<CSqlAdcEvent>, "AntiMalwareAdcEvent", nullptr, Concat(kAmObjectRows, kBrivonEventRows),
         {"AntiMalwareAdcEventItems"}},
        {Make<CSqlAdcEventItem>, "AntiMalwareAdcEventItem", nullptr, kAdcItemRows, {}},
        {Make<CSqlAdcEventItems>, "AntiMalwareAdcEventItems", "AntiMalwareAdcEventItem", {}, {}},
        {Make<CSqlAdcEvents>, "AntiMalwareAdcEvents", "AntiMalwareAdcEvent", {}, {}},
        {Make<CSqlAcEvent>, "ApplicationControlEvent", nullptr, Concat(kAmObjectRows, kAcEventRows), {}},
        {Make<CSqlAcEvents>, "ApplicationControlEvents", "ApplicationControlEvent", {}, {}},
        {Make<CSqlImEvent>, "IntegrityMonitoringEvent", nullptr, Concat(kAmObjectRows, kImEventRows), {}},
        {Make<CSqlImEvents>, "IntegrityMonitoringEvents", "IntegrityMonitoringEvent", {}, {}},
    };
    return table;
}

/* The row of the class named `element`. */
inline const ClassRow &EventClass(const char *element)
{
    // A linear search comparing exact element names; the first match is returned. For example,
    // "AntiMalwareEvent" yields the second row.
    for (const ClassRow &row : EventClasses())
        if (std::string(row.element) == element)
            return row;
    // An unknown name ends the test process, since no row reference could be returned.
    abort();
}

} // namespace event_tables

#endif
