/* The daemon program's calls into the runtime library's module manager,
 * shared states, agent version, dispatcher client and scan-result cache,
 * each in one place. */
#ifndef QORB_MAIN_RUNTIME_H
#define QORB_MAIN_RUNTIME_H

#include <stdint.h>

#include <string>

/* Process types of the shared states. */
enum {
    QORB_MAIN_STATES_PRINT = 0,
    QORB_MAIN_STATES_MONITOR = 1,
    QORB_MAIN_STATES_WORKER = 2
};

std::string qorb_main_default_workdir(void);

/* Option -s: prints the state file, or why it cannot; the exit status,
 * 1 when it printed nothing. */
int qorb_main_print_states(const char *workdir);
bool qorb_main_states_init(int process_type, const char *workdir);
void qorb_main_states_deinit(void);
bool qorb_main_states_set_restart_reason(int reason);
/* The stored reason as the file holds it (any int), then cleared. */
int qorb_main_states_take_restart_reason(void);
/* Name of a reason 0 to 4. */
const char *qorb_main_restart_reason_name(int reason);

void qorb_main_agent_version_read(void);

/* Whether the feature map loaded names the module id. */
bool qorb_main_feature_map_has(uint32_t id);
bool qorb_main_modules_init(void);
bool qorb_main_modules_init_all(void);
bool qorb_main_modules_start_all(void);
void qorb_main_modules_stop_all(void);
void qorb_main_modules_release_all(void);
bool qorb_main_modules_reload(uint32_t id);
bool qorb_main_module_started(uint32_t id);

void qorb_main_dispatch_dump(void);
void qorb_main_scancache_flush(void);

#endif /* QORB_MAIN_RUNTIME_H */
