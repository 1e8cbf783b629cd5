/* TEMPORARY STAND-IN, local to the daemon program: the runtime library does
 * not have the full module manager, the shared states, the agent version,
 * the dispatcher client and the scan-result cache yet.  These stand-ins do
 * the least the program needs and go away when the library has them. */
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <vector>

#include "main_log.h"
#include "main_runtime.h"
#include "module_mgr.h"
#include "qorb_feature_mgr.h"
#include "qorb_module.h"
#include "qorb_prefix.h"

// The mapped state file is 164 bytes, and the restart reason is the 4-byte int stored at byte 144
// of it.
#define STUB_STATES_SIZE 164
#define STUB_REASON_OFFSET 144

// Indexed by the reason value, 0 to 4.
static const char *stub_reason_names[] = {"None", "OOM", "IPC hang", "Change Thread Pool",
                                          "FD leaks"};

std::string qorb_main_default_workdir(void)
{
    return QORBPrefix::GetInstance()->GetWorkDir();
}

// The descriptor and the mapping are set together on a successful map and reset together by
// qorb_main_states_deinit; -1 and NULL mean nothing is mapped.
static int stub_states_fd = -1;
static unsigned char *stub_states_map;

static bool stub_states_map_file(int type)
{
    std::string path = QORBPrefix::GetInstance()->GetUnixSHMPath();
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    struct stat st;
    // A file shorter than 164 bytes makes print mode fail, because print never grows it, while the
    // other types extend it with ftruncate; a new empty file thus fails for -s but becomes 164
    // zero bytes for a monitor or worker.
    if (fstat(fd, &st) != 0 || (st.st_size < STUB_STATES_SIZE &&
                                (type == QORB_MAIN_STATES_PRINT ||
                                 ftruncate(fd, STUB_STATES_SIZE) != 0))) {
        close(fd);
        return false;
    }
    // MAP_SHARED makes writes reach the file, so other processes mapping it see the same reason.
    void *map = mmap(NULL, STUB_STATES_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) {
        close(fd);
        return false;
    }
    stub_states_fd = fd;
    stub_states_map = (unsigned char *)map;
    // Only the monitor zeroes the states; a worker keeps whatever the file already holds.
    if (type == QORB_MAIN_STATES_MONITOR)
        memset(stub_states_map, 0, STUB_STATES_SIZE);
    return true;
}

void qorb_main_print_states(const char *workdir)
{
    (void)workdir;
    // The file is opened without growing it, and only the raw reason int is printed.
    if (!stub_states_map_file(QORB_MAIN_STATES_PRINT)) {
        printf("Can not access shared memory\n");
        return;
    }
    int reason;
    memcpy(&reason, stub_states_map + STUB_REASON_OFFSET, 4);
    printf("Restart reason (%d) count:\n", reason);
    qorb_main_states_deinit();
}

bool qorb_main_states_init(int process_type, const char *workdir)
{
    (void)workdir;
    // workdir is ignored; the file path comes only from the prefix.
    return stub_states_map_file(process_type);
}

void qorb_main_states_deinit(void)
{
    // Both handles are reset to their unmapped values, so a second call does nothing.
    if (stub_states_map != NULL)
        munmap(stub_states_map, STUB_STATES_SIZE);
    stub_states_map = NULL;
    if (stub_states_fd >= 0)
        close(stub_states_fd);
    stub_states_fd = -1;
}

bool qorb_main_states_set_restart_reason(int reason)
{
    if (stub_states_map == NULL)
        return false;
    // The value is stored as given, as its 4 bytes at offset 144.
    memcpy(stub_states_map + STUB_REASON_OFFSET, &reason, 4);
    return true;
}

int qorb_main_states_take_restart_reason(void)
{
    int reason = 0, zero = 0;
    // With nothing mapped the result is 0, the same as no reason; otherwise the value is read and
    // then zeroed.
    if (stub_states_map == NULL)
        return 0;
    memcpy(&reason, stub_states_map + STUB_REASON_OFFSET, 4);
    memcpy(stub_states_map + STUB_REASON_OFFSET, &zero, 4);
    return reason;
}

const char *qorb_main_restart_reason_name(int reason)
{
    return stub_reason_names[reason];
}

void qorb_main_agent_version_read(void) {}

// One per module id: the shared object path and arguments from the feature map, the dlopen handle,
// the module's operations table, and whether it is registered with ModuleMgr.
struct stub_module {
    std::string path;
    std::string args;
    void *handle;
    qorb_module_operations *ops;
    bool started;
};
// std::map keeps ids ascending, and stop and release walk it in reverse.
static std::map<uint32_t, stub_module> stub_modules;

static std::vector<uint32_t> stub_active_ids(void)
{
    // features is passed empty; only the ids output is used.
    std::vector<std::string> features;
    std::vector<uint32_t> ids;
    FeatureMgr::GetInstance()->GetModuleIDByActiveFeatures(features, ids);
    return ids;
}

bool qorb_main_modules_init(void)
{
    std::vector<QORBModuleInfo_t> infos;
    FeatureMgr::GetInstance()->GetModuleInfoList(infos);
    for (const auto &info : infos)
        stub_modules[info.id] = stub_module{info.name, info.args, NULL, NULL, false};
    return true;
}

bool qorb_main_modules_init_all(void)
{
    // Only active ids that the table holds are opened; the first failure returns false and leaves
    // the modules already opened as they are.
    for (uint32_t id : stub_active_ids()) {
        auto it = stub_modules.find(id);
        if (it == stub_modules.end())
            continue;
        stub_module &m = it->second;
        m.handle = dlopen(m.path.c_str(), RTLD_NOW);
        if (m.handle == NULL) {
            MAIN_LOG(2, "[MODULE] Open shared object %s failed: %s", m.path.c_str(), dlerror());
            return false;
        }
        // The module's getter supplies its operations table; a missing symbol leaves ops NULL and
        // fails the step.
        auto get = (qorb_get_operations_fn)dlsym(m.handle, QORB_GET_OPERATIONS_SYMBOL);
        m.ops = get != NULL ? get() : NULL;
        if (m.ops == NULL || m.ops->init == NULL || m.ops->destroy == NULL)
            return false;
        /* Registration below initialises again; this only finds a failing init. */
        void *probe = m.ops->init(m.args.c_str());
        if (probe == NULL)
            return false;
        m.ops->destroy(probe);
    }
    return true;
}

static void stub_write_dump(void)
{
    // The "e" flag opens with close-on-exec; the relative name puts the dump in the current
    // folder, and it lists every table entry, active or not.
    FILE *fp = fopen("modules.dmp", "we");
    if (fp == NULL)
        return;
    for (const auto &entry : stub_modules)
        fprintf(fp, "[%s] MID=0x%.08x\n", entry.second.started ? "STARTED" : "STOPPED",
                entry.first);
    fclose(fp);
}

bool qorb_main_modules_start_all(void)
{
    for (uint32_t id : stub_active_ids()) {
        auto it = stub_modules.find(id);
        // Modules that init_all never gave operations are skipped, and the first failed
        // registration returns false before the dump is written.
        if (it == stub_modules.end() || it->second.ops == NULL)
            continue;
        stub_module &m = it->second;
        if (!ModuleMgr::GetInstance()->RegisterModule(id, m.path.c_str(), m.ops, m.args.c_str(),
                                                      true))
            return false;
        m.started = true;
    }
    stub_write_dump();
    return true;
}

void qorb_main_modules_stop_all(void)
{
    // Stops in descending id order, the reverse of start, and only modules marked started.
    for (auto it = stub_modules.rbegin(); it != stub_modules.rend(); ++it) {
        if (!it->second.started)
            continue;
        ModuleMgr::GetInstance()->UnregisterModule(it->first);
        it->second.started = false;
    }
    stub_write_dump();
}

void qorb_main_modules_release_all(void)
{
    // ops is cleared along with the handle, so start_all and reload skip these modules afterwards.
    for (auto it = stub_modules.rbegin(); it != stub_modules.rend(); ++it) {
        if (it->second.handle != NULL)
            dlclose(it->second.handle);
        it->second.handle = NULL;
        it->second.ops = NULL;
    }
}

bool qorb_main_modules_reload(uint32_t id)
{
    auto it = stub_modules.find(id);
    if (it == stub_modules.end() || it->second.ops == NULL)
        return false;
    stub_module &m = it->second;
    // The module is unregistered even if it was not started, and started then reflects whether the
    // new registration succeeded.
    ModuleMgr::GetInstance()->UnregisterModule(id);
    m.started = ModuleMgr::GetInstance()->RegisterModule(id, m.path.c_str(), m.ops, m.args.c_str(),
                                                         true);
    if (m.started)
        MAIN_LOG(6, "[MODULE] Reload module(%s(%d)) done", m.path.c_str(), (int)id);
    return m.started;
}

// Neither the dispatcher dump nor the scan-cache flush does anything here.
void qorb_main_dispatch_dump(void) {}
void qorb_main_scancache_flush(void) {}
