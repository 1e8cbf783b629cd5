/* Shared pieces of the two binding programs: the purge callback they hand
 * over and a global configuration with reputation servers. */
#ifndef NEBU_BINDING_TEST_H
#define NEBU_BINDING_TEST_H

#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "qorb_global_config.h"

inline std::atomic<int> &Purges()
{
    static std::atomic<int> purges{0};
    return purges;
}

extern "C" inline int test_purge_cache(void *)
{
    Purges()++;
    return 7;
}

inline qorb_global_config *WithServers(int n, const char *first)
{
    qorb_global_config *g = qorb_event_new_global_config(n);
    g->nebu_enable = 1;
    g->n_nebu_server = n;
    for (int i = 0; i < n; i++)
        g->nebu_servers[i] = strdup(i == 0 ? first : "backup.example");
    return g;
}

#endif /* NEBU_BINDING_TEST_H */
