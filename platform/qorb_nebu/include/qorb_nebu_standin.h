/* What the file-reputation stand-in offers tests beyond the module's table:
 * the calls it has seen and refusals on demand. */
#ifndef QORB_NEBU_STANDIN_H
#define QORB_NEBU_STANDIN_H

#include <stdint.h>

#include "qorb_nebu.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct qorb_nebu_calls {
    int inits;
    int finis;
    int start_checks;
    int stop_checks;
    int new_handles;
    int applies;
    int query_errors;          /* sum of the counts reported */
    int purges;                /* purge callbacks made */
    int last_purge_result;
    int32_t try_update;        /* of the last init record */
    int32_t ipresolve_mode;
    int checking;              /* 1 while the server check runs */
    int servers;               /* servers of the last applied configuration */
    int live_handles;          /* module handles not yet finished */
} qorb_nebu_calls;

/* Refusals, as bits. */
#define QORB_NEBU_REFUSE_TABLE  0x1u   /* get_nebu_operations gives NULL */
#define QORB_NEBU_REFUSE_INIT   0x2u   /* init gives NULL */
#define QORB_NEBU_REFUSE_CONFIG 0x4u   /* apply_config gives QORB_NEBU_REFUSED */

#define QORB_NEBU_REFUSED 5

void qorb_nebu_standin_calls(qorb_nebu_calls *out);
void qorb_nebu_standin_refuse(unsigned what);
/* Clears the counts and the refusals. */
void qorb_nebu_standin_reset(void);

#ifdef __cplusplus
}
#endif

#endif /* QORB_NEBU_STANDIN_H */
