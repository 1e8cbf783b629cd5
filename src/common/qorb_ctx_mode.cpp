/* Thread-pool mode: which set of pools the context builds, and its default
 * from the global configuration file in the working folder. */
#include <string.h>
#include <sys/stat.h>

#include <tinyxml2.h>

#include "qorb_ctx.h"
#include "qorb_log.h"

// Resolved against the working folder, so the result depends on where the process was started; an
// absent file simply yields mode 0.
static const char QORB_GLOBAL_CONFIG_FILE[] = "./amgblcfg.xml";
static const char QORB_GLOBAL_CONFIG_ROOT[] = "AmGlobalConfig";

// Mode 0 counts as valid here but means no mode chosen; only 1 and 2 pick a pool set.
extern "C" bool qorb_thread_pool_mode_valid(uint32_t mode)
{
    return mode <= 2;
}

extern "C" bool qorb_thread_pool_mode_set(uint32_t mode)
{
    return mode == 1 || mode == 2;
}

extern "C" bool qorb_thread_pool_mode_changed(int mode)
{
    // A mode of 1 or 2 from the ini setting pins the mode, so later requests never count as a
    // change.
    bool forced = qorb_thread_pool_mode_ini == 1 || qorb_thread_pool_mode_ini == 2;
    return !forced && (mode == 1 || mode == 2) && mode != qorb_thread_pool_mode;
}

extern "C" bool qorb_event_source_mode_valid(int mode)
{
    return mode >= -1 && mode <= 2;
}

static int qorb_thread_pool_mode_parse(tinyxml2::XMLDocument &doc)
{
    const tinyxml2::XMLElement *root = doc.RootElement();
    if (root == NULL || strncmp(root->Name(), QORB_GLOBAL_CONFIG_ROOT,
                                sizeof(QORB_GLOBAL_CONFIG_ROOT) - 1) != 0)
        return 0;
    int mode = 0;
    // A missing, non-integer, negative or above-2 attribute yields 0, which callers read as no
    // mode.
    if (root->QueryIntAttribute("threadPoolMode", &mode) != tinyxml2::XML_SUCCESS ||
        mode < 0 || !qorb_thread_pool_mode_valid((uint32_t)mode))
        return 0;
    return mode;
}

extern "C" int qorb_thread_pool_mode_get_from_config(void)
{
    struct stat st;
    // Checking existence first keeps a missing file from being logged as a load error.
    if (stat(QORB_GLOBAL_CONFIG_FILE, &st) != 0)
        return 0;
    int mode = 0;
    try {
        tinyxml2::XMLDocument doc(true);
        if (doc.LoadFile(QORB_GLOBAL_CONFIG_FILE) != tinyxml2::XML_SUCCESS) {
            QORB_LOG(QORB_LOG_ERR, "Failed to load %s", QORB_GLOBAL_CONFIG_FILE);
            return 0;
        }
        mode = qorb_thread_pool_mode_parse(doc);
    } catch (...) {
        QORB_LOG(QORB_LOG_ERR, "Failed to load %s", QORB_GLOBAL_CONFIG_FILE);
        return 0;
    }
    QORB_LOG(QORB_LOG_CRIT, "Thread pool mode from config is %d", mode);
    return mode;
}

extern "C" void qorb_thread_pool_mode_set_default(void)
{
    int from_config = qorb_thread_pool_mode_get_from_config();
    // Precedence runs ini, then the config file, then 1. For example, ini 0 and config 2 gives
    // mode 2, while ini 0 and config 0 falls back to 1.
    if (qorb_thread_pool_mode_set((uint32_t)qorb_thread_pool_mode_ini))
        qorb_thread_pool_mode = qorb_thread_pool_mode_ini;
    else if (qorb_thread_pool_mode_set((uint32_t)from_config))
        qorb_thread_pool_mode = from_config;
    else
        qorb_thread_pool_mode = 1;
}
