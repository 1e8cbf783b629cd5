/* What the module manager's tests and their test modules share. */
#ifndef QORB_TEST_MODULE_H
#define QORB_TEST_MODULE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Module IDs of the test modules. */
#define TESTMOD_ALPHA 0x700400u
#define TESTMOD_BETA 0x701000u
#define TESTMOD_GAMMA 0x701400u

/* An event whose ID is the module's ID + 1 and whose payload is this record
 * makes the receiver call fn(arg) inside its receive operation. */
#define TESTMOD_CALL_EVENT(id) ((id) + 1u)

typedef struct testmod_call {
    void (*fn)(void *arg);
    void *arg;
    int touch_after;   /* read the module's context after fn returns */
} testmod_call;

#ifdef __cplusplus
}
#endif

#endif /* QORB_TEST_MODULE_H */
