/* The reputation module may be linked into the program (the weak entry then
 * resolves) or found by name at run time; the text of the log lines is the
 * module's own, typos included. */
#include <dlfcn.h>
#include <string.h>

#include <string>

#include "qorb_log.h"
#include "scanctrl_nebu.h"

#pragma weak get_nebu_operations

/* The library by name, through the loader's search; failing that, beside
 * this module's own library (where an installation puts both, and where a
 * sanitizer's dlopen, which searches as if called from the sanitizer
 * runtime, would not look). */
static void *open_library(const char *name)
{
    // A name that contains a slash is a path and is returned as dlopen left it; only a bare name
    // that the loader's search could not find is retried beside the library that holds
    // open_library, as dladdr reports it.
    void *library = dlopen(name, RTLD_NOW);
    Dl_info self;
    if (library || strchr(name, '/') || !dladdr((void *)open_library, &self) || !self.dli_fname)
        return library;
    // The directory keeps its trailing slash, so "/a/b/libself.so" and "libqorb_nebu.so" become
    // "/a/b/libqorb_nebu.so".
    const char *slash = strrchr(self.dli_fname, '/');
    if (!slash)
        return NULL;
    // The string building can throw bad_alloc; that is caught so no exception leaves this C entry,
    // and the failure reads as library not found.
    try {
        std::string beside = std::string(self.dli_fname, (size_t)(slash + 1 - self.dli_fname)) + name;
        return dlopen(beside.c_str(), RTLD_NOW);
    } catch (...) {
        return NULL;
    }
}

static const nebu_operations *open_by_name(sctrl_nebu_t *nebu, const char *name, bool *entry_found)
{
    // The handle stays in nebu even when the entry lookup below fails, so sctrl_nebu_unbind still
    // closes it.
    nebu->library = open_library(name);
    if (!nebu->library) {
        const char *why = dlerror();
        QORB_LOG(QORB_LOG_CRIT, "[SCAN] %s", why ? why : name);
        return NULL;
    }
    QORB_LOG(QORB_LOG_CRIT, "[SCAN] dlopen(%s) success %p", name, nebu->library);
    // Pending errors are cleared before dlsym because a NULL symbol value is no error in itself;
    // only the dlerror message after the call tells the two cases apart.
    dlerror();
    void *entry = dlsym(nebu->library, "get_nebu_operations");
    const char *why = dlerror();
    if (why) {
        QORB_LOG(QORB_LOG_CRIT, "%s", why);
        return NULL;
    }
    // A symbol that resolves to NULL gives no table and leaves entry_found false, so only "not
    // supported" is logged.
    if (!entry)
        return NULL;
    *entry_found = true;
    return ((const nebu_operations *(*)(void))entry)();
}

extern "C" int sctrl_nebu_bind(sctrl_nebu_t *nebu, const char *library_name, nebu_purge_cache_fn purge,
                               int32_t try_update, int32_t ipresolve_mode)
{
    if (!nebu)
        return -1;
    memset(nebu, 0, sizeof *nebu);
    // The weak symbol's address is NULL when the entry is not linked in; a linked entry takes
    // precedence over library_name, and library then stays NULL.
    nebu->ops = get_nebu_operations ? get_nebu_operations() : NULL;
    bool entry_found = false;
    if (!nebu->ops && library_name)
        nebu->ops = open_by_name(nebu, library_name, &entry_found);
    if (!nebu->ops) {
        if (entry_found)
            QORB_LOG(QORB_LOG_CRIT, "[SCAN] initialization Nebu module error");
        QORB_LOG(QORB_LOG_CRIT, "[SCAN] Nebu is not supporterd.");
        return -1;
    }
    nebu_init_record record = {purge, try_update, ipresolve_mode};
    nebu->handle = nebu->ops->init ? nebu->ops->init(&record) : NULL;
    // A failed init still returns 0: the table is kept with a NULL handle, the forwarding calls
    // below pass that NULL handle on to the table, and unbind skips fini.
    if (!nebu->handle)
        QORB_LOG(QORB_LOG_CRIT, "[SCAN] initialization Nebu module error");
    return 0;
}

extern "C" void sctrl_nebu_unbind(sctrl_nebu_t *nebu)
{
    if (!nebu)
        return;
    // fini is called before dlclose because the function lives in the library being closed.
    if (nebu->ops && nebu->handle && nebu->ops->fini)
        nebu->ops->fini(nebu->handle);
    if (nebu->library)
        dlclose(nebu->library);
    // Zeroing makes a second unbind do nothing and leaves no stale table for the forwarding calls.
    memset(nebu, 0, sizeof *nebu);
}

extern "C" void sctrl_nebu_start_server_check(const sctrl_nebu_t *nebu)
{
    if (nebu && nebu->ops && nebu->ops->start_server_check)
        nebu->ops->start_server_check(nebu->handle);
}

extern "C" void sctrl_nebu_stop_server_check(const sctrl_nebu_t *nebu)
{
    if (nebu && nebu->ops && nebu->ops->stop_server_check)
        nebu->ops->stop_server_check(nebu->handle);
}

extern "C" KX_NEBU_HANDLE sctrl_nebu_new_generation_handle(const sctrl_nebu_t *nebu)
{
    if (nebu && nebu->ops && nebu->ops->new_generation_handle)
        return nebu->ops->new_generation_handle(nebu->handle);
    return NULL;
}

extern "C" int sctrl_nebu_apply_config(const sctrl_nebu_t *nebu, const qorb_global_config *config)
{
    if (nebu && nebu->ops && nebu->ops->apply_config)
        return nebu->ops->apply_config(nebu->handle, config);
    return 0;
}

extern "C" void sctrl_nebu_report_query_error(const sctrl_nebu_t *nebu)
{
    if (nebu && nebu->ops && nebu->ops->report_query_error)
        nebu->ops->report_query_error(nebu->handle, 1);
}
