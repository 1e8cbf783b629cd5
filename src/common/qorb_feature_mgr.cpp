/* The feature manager: feature map, argument file and feature queries. */
#include "qorb_feature_mgr.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include <tinyxml2.h>

#include "qorb_content_mgr.h"
#include "qorb_log.h"
#include "qorb_path.h"
#include "qorb_prefix.h"

// Relative file name handed as it is to the ownership check and the decrypting reader.
const char *FeatureMgr::FeatureCfg = "feature_set_mapping.cfg";

// Function-local static: built on first use and shared by all callers for the process's lifetime.
FeatureMgr *FeatureMgr::GetInstance()
{
    static FeatureMgr instance;
    return &instance;
}

FeatureMgr::FeatureMgr() : m_hookSupport(false), m_platform(0) {}

// The module infos are owned raw pointers and are deleted here.
FeatureMgr::~FeatureMgr()
{
    ClearModuleInfoMap();
    ClearFeatureSetMap();
}

// Only stores the values. It must run before a map is loaded, since parsing keeps only the blocks
// of m_platform and ApplyHookSwitches reads both values.
bool FeatureMgr::Init(ZVA_RUNNING_PLATFORM platform, bool hookSupport)
{
    m_platform = platform;
    m_hookSupport = hookSupport;
    return true;
}

// Hexadecimal, with an optional 0x prefix, truncated to 32 bits. Trailing characters are logged as
// an error, but the value of the leading digits is still returned: 1A2z gives 0x1A.
uint32_t FeatureMgr::CovertModuleID(const char *text) const
{
    char *end = NULL;
    uint32_t id = (uint32_t)strtoull(text, &end, 16);

    QORB_LOG(QORB_LOG_DEBUG, "Covert module ID from %s to %u", text, id);
    if (end && *end != '\0')
        QORB_LOG(QORB_LOG_ERR, "Covert plugin ID failed: moduleIDString=%s", text);
    return id;
}

// Deletes each owned info, then empties the map.
static void feature_free_infos(std::map<uint32_t, QORBModuleInfo_t *> &infos)
{
    for (auto &entry : infos)
        delete entry.second;
    infos.clear();
}

bool FeatureMgr::LoadFeatureSetMappingFile()
{
    return LoadFeatureSetMappingFile(FeatureCfg);
}

bool FeatureMgr::LoadFeatureSetMappingFile(const char *path)
{
    char *xml = NULL;
    int len = 0;

    /* The map names the libraries a root daemon loads: only a map no one
     * else could have written or placed is read. */
    int own = qorb_path_own_file(path);
    // A missing file passes this check. The decrypting reader then decides whether the load fails.
    if (own != 0 && own != -ENOENT) {
        char cause[160];
        QORB_LOG(QORB_LOG_ERR, "Feature map %s refused: %s", path,
                 qorb_path_own_cause(own, cause, sizeof(cause)));
        return false;
    }
    // On success, xml is a heap buffer of len bytes. It is freed after parsing, whichever way
    // parsing goes.
    if (!ContentMgr::GetInstance()->DecryptFileToBuffer(path, &xml, len)) {
        QORB_LOG(QORB_LOG_ERR, "Decrypt file %s failed", path);
        return false;
    }
    QORB_LOG(QORB_LOG_INFO, "Decrypt file %s successfully, xmlBufferLen=%d", path, len);
    if (!xml) {
        QORB_LOG(QORB_LOG_ERR, "Invalid XML buffer");
        return false;
    }
    bool ok = ParseFeatureSetMapping(xml, (size_t)len);
    free(xml);
    return ok;
}

/* A plain file name: not empty, no "/", not "." or "..". */
static bool feature_module_name_ok(const char *name)
{
    // For example, libx.so passes, while an empty name, a/b, ../x, . and .. are refused.
    return *name != '\0' && strchr(name, '/') == NULL && strcmp(name, ".") != 0 &&
           strcmp(name, "..") != 0;
}

bool FeatureMgr::ParseFeatureSetMapping(const char *xml, size_t len)
{
    // Whitespace is preserved, so attribute and text values are kept exactly as they appear in the
    // file.
    tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
    /* An empty buffer is an empty document (tinyxml2 would read its first byte). */
    tinyxml2::XMLError rc = len ? doc.Parse(xml, len) : tinyxml2::XML_ERROR_EMPTY_DOCUMENT;
    if (rc != tinyxml2::XML_SUCCESS) {
        QORB_LOG(QORB_LOG_ERR, "Parse XML buffer failed: rc=%d", (int)rc);
        return false;
    }
    const tinyxml2::XMLElement *root = doc.RootElement();
    if (!root) {
        QORB_LOG(QORB_LOG_ERR, "Parse XML buffer failed: rc=%d",
                 (int)tinyxml2::XML_ERROR_EMPTY_DOCUMENT);
        return false;
    }

    /* Built aside and taken over only when the whole map is sound, so that
     * a failed load leaves no partial module list behind. */
    ModuleInfoMap infos;
    FeatureSetMap features;
    std::string libDir = QORBPrefix::GetInstance()->GetLibDir();
    bool ok = true;

    for (const tinyxml2::XMLElement *block = root->FirstChildElement(); ok && block;
         block = block->NextSiblingElement()) {
        // Blocks of other platforms are skipped. A block with no platform attribute reads as
        // platform 0.
        if (block->IntAttribute("platform", 0) != m_platform)
            continue;
        for (const tinyxml2::XMLElement *feature = block->FirstChildElement(); ok && feature;
             feature = feature->NextSiblingElement()) {
            const char *fname = feature->Attribute("name");
            if (!fname) {
                QORB_LOG(QORB_LOG_CRIT, "product platform %d, can not find feature name",
                         m_platform);
                // Setting ok to false ends every loop, because the outer loop conditions test it
                // after each break.
                ok = false;
                break;
            }
            for (const tinyxml2::XMLElement *module = feature->FirstChildElement(); module;
                 module = module->NextSiblingElement()) {
                const char *id_text = module->Attribute("id");
                const char *name = module->Attribute("name");
                if (!id_text || !name) {
                    QORB_LOG(QORB_LOG_CRIT, "Invalid feature attributes");
                    ok = false;
                    break;
                }
                /* A name, never a path: the library folder is the only
                 * place modules are loaded from. */
                if (!feature_module_name_ok(name)) {
                    QORB_LOG(QORB_LOG_CRIT,
                             "Module name \"%.128s\" of the feature map is not a file name",
                             name);
                    ok = false;
                    break;
                }
                const char *args = module->Attribute("args");
                uint32_t id = CovertModuleID(id_text);
                // The first info for an ID wins, and IDs already loaded keep their info. The ID is
                // still listed under this feature, so one module can belong to several features.
                // Its name is stored as the full library path.
                if (m_moduleInfoMap.count(id) == 0 && infos.count(id) == 0)
                    infos[id] = new QORBModuleInfo_t{id, libDir + name, args ? args : ""};
                features[fname].push_back(id);
            }
        }
    }
    // An empty map is refused only when nothing was loaded before. A later load that adds nothing
    // still succeeds.
    if (ok && m_featureSetMap.empty() && features.empty()) {
        QORB_LOG(QORB_LOG_CRIT, "No features found from the XML content");
        ok = false;
    }
    if (!ok) {
        feature_free_infos(infos);
        return false;
    }
    // infos holds only IDs that are new, so insert adds them all. Feature lists are appended to,
    // and may repeat IDs; GetModuleIDByActiveFeatures removes the repeats.
    m_moduleInfoMap.insert(infos.begin(), infos.end());
    for (auto &f : features) {
        std::vector<uint32_t> &ids = m_featureSetMap[f.first];
        ids.insert(ids.end(), f.second.begin(), f.second.end());
    }
    // Runs after every successful load.
    ApplyHookSwitches();
    return true;
}

void FeatureMgr::ApplyHookSwitches()
{
    // Only platform 1 with hook support gets the hook arguments.
    if (m_platform != 1 || !m_hookSupport)
        return;
    QORBPrefix *prefix = QORBPrefix::GetInstance();
    std::string libDir = prefix->GetLibDir();
    UpdateModuleArgs(libDir + "libqorb_zva_rtscan.so", "rtscan_hook_enable=0");
    UpdateModuleArgs(libDir + "libqorb_bmadapter.so", "bm_hook_enable=1");
    UpdateModuleArgs(libDir + "libqorb_nhadapter.so",
                     prefix->GetProcessName() == "zv_am" ? "nh_hook_enable=-1" : "nh_hook_enable=1");
}

// Matches by the full stored path (libDir plus the file name), and only the first matching module
// is changed. New arguments are joined with a comma: a=1 then b=2 gives a=1,b=2. A path that
// matches no module changes nothing.
void FeatureMgr::UpdateModuleArgs(const std::string &libPath, const std::string &args)
{
    for (auto &entry : m_moduleInfoMap) {
        QORBModuleInfo_t *info = entry.second;
        if (info->name != libPath)
            continue;
        if (info->args.empty())
            info->args = args;
        else
            info->args += "," + args;
        return;
    }
}

bool FeatureMgr::ParseArgumentFile(const char *path)
{
    /* The file steers a root daemon: only its own, as the daemon's own
     * reader takes it (which has bounded its size at start). */
    int own = qorb_path_own_file(path);
    // A missing file is no error: there is simply nothing to apply.
    if (own == -ENOENT)
        return true;
    if (own != 0) {
        char cause[160];
        QORB_LOG(QORB_LOG_ERR, "Argument file %s refused: %s", path,
                 qorb_path_own_cause(own, cause, sizeof(cause)));
        return false;
    }
    std::ifstream in(path);
    std::string line;

    // A file that cannot be opened is likewise treated as having nothing to apply.
    if (!in.is_open())
        return true;
    while (std::getline(in, line)) {
        // Each line is path=args, split at the first '=', so the args may contain '='. For
        // example, /lib/libx.so=a=1,b=2 gives the name /lib/libx.so and the args a=1,b=2. A line
        // with no '=', or with nothing after it, is skipped with a warning.
        size_t eq = line.find('=');
        if (eq == std::string::npos || eq + 1 == line.size()) {
            QORB_LOG(QORB_LOG_WARNING, "Parse argument line failed: \"%s\"", line.c_str());
            continue;
        }
        std::string name = line.substr(0, eq);
        std::string args = line.substr(eq + 1);
        UpdateModuleArgs(name, args);
        QORB_LOG(QORB_LOG_DEBUG, "pluginName=%s, pluginArgs=%s", name.c_str(), args.c_str());
    }
    return true;
}

// Appends copies of the infos. The list is not cleared first.
bool FeatureMgr::GetModuleInfoList(std::vector<QORBModuleInfo_t> &list) const
{
    for (const auto &entry : m_moduleInfoMap)
        list.push_back(*entry.second);
    return true;
}

bool FeatureMgr::GetModuleInfoByModuleID(uint32_t id, QORBModuleInfo_t &info) const
{
    auto it = m_moduleInfoMap.find(id);
    if (it == m_moduleInfoMap.end())
        return false;
    info = *it->second;
    return true;
}

// Adds CORE and TEST to the caller's features vector, so that vector is changed. Unknown feature
// names are skipped. IDs already in ids are kept, new ones are added once each, and the result is
// sorted ascending.
bool FeatureMgr::GetModuleIDByActiveFeatures(std::vector<std::string> &features,
                                             std::vector<uint32_t> &ids) const
{
    features.push_back("CORE");
    features.push_back("TEST");
    for (const std::string &name : features) {
        auto it = m_featureSetMap.find(name);
        if (it == m_featureSetMap.end())
            continue;
        for (uint32_t id : it->second)
            if (std::find(ids.begin(), ids.end(), id) == ids.end())
                ids.push_back(id);
    }
    std::sort(ids.begin(), ids.end());
    return true;
}

void FeatureMgr::Dump() const
{
    DumpFeatureSetMap();
    DumpModuleInfoMap();
}

void FeatureMgr::DumpFeatureSetMap() const
{
    QORB_LOG(QORB_LOG_DEBUG, ">>> %s(), m_featureSetMap.size()=%lu", "DumpFeatureSetMap",
             (unsigned long)m_featureSetMap.size());
    for (const auto &feature : m_featureSetMap) {
        QORB_LOG(QORB_LOG_DEBUG, "  Feature %s contains modules:", feature.first.c_str());
        for (uint32_t id : feature.second)
            QORB_LOG(QORB_LOG_DEBUG, "    Module ID: 0x%08x", id);
    }
    QORB_LOG(QORB_LOG_DEBUG, "<<< %s()", "DumpFeatureSetMap");
}

void FeatureMgr::DumpModuleInfoMap() const
{
    QORB_LOG(QORB_LOG_DEBUG, ">>> %s(), m_ModuleInfoMap.size()=%lu", "DumpModuleInfoMap",
             (unsigned long)m_moduleInfoMap.size());
    for (const auto &entry : m_moduleInfoMap)
        QORB_LOG(QORB_LOG_DEBUG, "  Module ID=0x%08x, Name=%s, Args=%s", entry.first,
                 entry.second->name.c_str(), entry.second->args.c_str());
    QORB_LOG(QORB_LOG_DEBUG, "<<< %s()", "DumpModuleInfoMap");
}

void FeatureMgr::ClearModuleInfoMap()
{
    QORB_LOG(QORB_LOG_DEBUG, "m_moduleInfoMap.size()=%lu", (unsigned long)m_moduleInfoMap.size());
    for (const auto &entry : m_moduleInfoMap)
        QORB_LOG(QORB_LOG_DEBUG, "Erasing module info key=0x%08x", entry.first);
    // Deletes the owned infos after logging their keys.
    feature_free_infos(m_moduleInfoMap);
}

void FeatureMgr::ClearFeatureSetMap()
{
    QORB_LOG(QORB_LOG_DEBUG, "m_featureSetMap.size()=%lu", (unsigned long)m_featureSetMap.size());
    for (const auto &feature : m_featureSetMap)
        QORB_LOG(QORB_LOG_DEBUG, "Erasing feature %s", feature.first.c_str());
    m_featureSetMap.clear();
}
