/* Global configuration record. */
#include "qorb_global_config.h"

#include <stddef.h>
#include <stdlib.h>

#include "qorb_rec_util.h"

/* Every owned string field apart from the server list and the proxies. */
static const size_t global_owned_strings[] = {
    offsetof(qorb_global_config, nebu_global_server),
    offsetof(qorb_global_config, proxy_addr),
    offsetof(qorb_global_config, proxy_auth_user),
    offsetof(qorb_global_config, proxy_auth_pass),
    offsetof(qorb_global_config, zvm_guid),
    offsetof(qorb_global_config, agent_guid),
    offsetof(qorb_global_config, host_guid),
    offsetof(qorb_global_config, host_name),
    offsetof(qorb_global_config, tenant_guid),
    offsetof(qorb_global_config, tenant_name),
    offsetof(qorb_global_config, company_id),
    offsetof(qorb_global_config, pellam_server),
    offsetof(qorb_global_config, database_key),
    offsetof(qorb_global_config, agent_version),
    offsetof(qorb_global_config, agent_harden_password),
    offsetof(qorb_global_config, jqd_host_guid),
    offsetof(qorb_global_config, jqd_tenant_guid),
    offsetof(qorb_global_config, jqd_inv_url),
    offsetof(qorb_global_config, jqd_hardcode_device_key),
    offsetof(qorb_global_config, jqd_device_key),
    offsetof(qorb_global_config, jqd_backend_url),
    offsetof(qorb_global_config, jqd_device_id),
    offsetof(qorb_global_config, jqd_server_key),
    offsetof(qorb_global_config, fast_track_status),
    offsetof(qorb_global_config, skip_fs_types_rt),
    offsetof(qorb_global_config, cpu_usage),
    offsetof(qorb_global_config, sys_root_ca),
    offsetof(qorb_global_config, filter_driver_ver),
    offsetof(qorb_global_config, vfs_filter_driver_ver),
};

extern "C" {

// Returns a zeroed record whose server list has room for count entries, or NULL when count is
// negative or memory runs out. Because calloc zeroes it, every string pointer starts as NULL, so
// qorb_event_free_global_config can release a partly filled record. With count 0 the list stays
// NULL and n_nebu_server stays 0. With count 3 it holds three NULL slots and n_nebu_server is 3.
qorb_global_config *qorb_event_new_global_config(int count)
{
    if (count < 0)
        return NULL;
    qorb_global_config *c = (qorb_global_config *)calloc(1, sizeof(*c));
    if (c == NULL)
        return NULL;
    if (count > 0) {
        c->nebu_servers = (char **)calloc((size_t)count, sizeof(char *));
        if (c->nebu_servers == NULL) {
            free(c);
            return NULL;
        }
        c->n_nebu_server = count;
    }
    return c;
}

// Frees only the three strings, not the struct itself: the proxies are embedded in the global
// record. Nulling them keeps a second call from freeing the same strings again.
void qorb_event_free_proxy_config(qorb_proxy_config *proxy)
{
    if (proxy == NULL)
        return;
    free(proxy->host);
    free(proxy->user);
    free(proxy->password);
    proxy->host = proxy->user = proxy->password = NULL;
}

void qorb_event_free_global_config(qorb_global_config *config)
{
    if (config == NULL)
        return;
    // The list is freed with its recorded count, so n_nebu_server must match the array that
    // nebu_servers points to.
    rec_free_strv(config->nebu_servers, config->n_nebu_server);
    // Each entry is the byte offset of a char * field: adding it to the record's address reaches
    // that pointer. An owned string missing from global_owned_strings is never freed here.
    for (size_t off : global_owned_strings)
        free(*(char **)((char *)config + off));
    qorb_event_free_proxy_config(&config->pellam_proxy);
    qorb_event_free_proxy_config(&config->zvm_proxy);
    free(config);
}

} /* extern "C" */
