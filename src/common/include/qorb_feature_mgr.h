/* The feature manager: which module libraries the daemon hosts, under which
 * module IDs and with which arguments, read from the encrypted feature map,
 * and which module IDs belong to a set of active features. */
#ifndef QORB_FEATURE_MGR_H
#define QORB_FEATURE_MGR_H

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <string>
#include <vector>

typedef int ZVA_RUNNING_PLATFORM;

typedef struct QORBModuleInfo_t {
    uint32_t id;
    std::string name;   /* library path: library folder + the map's file name */
    std::string args;   /* comma-separated key=value pairs */
} QORBModuleInfo_t;

class FeatureMgr {
public:
    static FeatureMgr *GetInstance();
    static const char *FeatureCfg;   /* "feature_set_mapping.cfg", in the working folder */

    FeatureMgr();
    virtual ~FeatureMgr();
    FeatureMgr(const FeatureMgr &) = delete;
    FeatureMgr &operator=(const FeatureMgr &) = delete;

    bool Init(ZVA_RUNNING_PLATFORM platform, bool hookSupport);

    /* Decrypts and parses the feature map.  On failure nothing of it is
     * kept: the maps stay as they were before the call. */
    bool LoadFeatureSetMappingFile();
    bool LoadFeatureSetMappingFile(const char *path);
    /* The parse step alone, over already decrypted content. */
    bool ParseFeatureSetMapping(const char *xml, size_t len);

    bool ParseArgumentFile(const char *path);
    void Dump() const;

    bool GetModuleInfoList(std::vector<QORBModuleInfo_t> &list) const;
    bool GetModuleInfoByModuleID(uint32_t id, QORBModuleInfo_t &info) const;
    /* Appends "CORE" and "TEST" to features; ids: sorted, without repeats. */
    bool GetModuleIDByActiveFeatures(std::vector<std::string> &features,
                                     std::vector<uint32_t> &ids) const;
    void UpdateModuleArgs(const std::string &libPath, const std::string &args);
    uint32_t CovertModuleID(const char *text) const;

    void ClearModuleInfoMap();
    void ClearFeatureSetMap();

private:
    typedef std::map<uint32_t, QORBModuleInfo_t *> ModuleInfoMap;
    typedef std::map<std::string, std::vector<uint32_t>> FeatureSetMap;

    void DumpFeatureSetMap() const;
    void DumpModuleInfoMap() const;
    void ApplyHookSwitches();

    bool m_hookSupport;
    ZVA_RUNNING_PLATFORM m_platform;
    ModuleInfoMap m_moduleInfoMap;
    FeatureSetMap m_featureSetMap;
};

#endif /* QORB_FEATURE_MGR_H */
