/* A small daemon module for the module manager's tests.  Every operation
 * logs one "[TESTMOD]" line, so that a test reads the order of the calls
 * from the log.  Compile-time switches make the faulty variants. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "qorb_log.h"
#include "qorb_module.h"
#include "test_module.h"

#define TESTMOD_MAGIC 0x51a7c0deu

typedef struct testmod_ctx {
    unsigned magic;
} testmod_ctx;

static void *testmod_init(const char *args)
{
    QORB_LOG(QORB_LOG_NOTICE, "[TESTMOD] 0x%08x init args_len=%zu", TESTMOD_ID, strlen(args));
#ifdef TESTMOD_INIT_FAILS
    return NULL;
#else
    testmod_ctx *ctx = (testmod_ctx *)calloc(1, sizeof(*ctx));
    if (ctx != NULL)
        ctx->magic = TESTMOD_MAGIC;
    return ctx;
#endif
}

static void testmod_destroy(void *context)
{
    testmod_ctx *ctx = (testmod_ctx *)context;
    QORB_LOG(QORB_LOG_NOTICE, "[TESTMOD] 0x%08x destroy magic_ok=%d", TESTMOD_ID,
             ctx->magic == TESTMOD_MAGIC);
    ctx->magic = 0;
    free(ctx);
}

static int testmod_start(void *context)
{
    QORB_LOG(QORB_LOG_NOTICE, "[TESTMOD] 0x%08x start", TESTMOD_ID);
    return 0;
}

static void testmod_stop(void *context)
{
    QORB_LOG(QORB_LOG_NOTICE, "[TESTMOD] 0x%08x stop", TESTMOD_ID);
}

static int testmod_notify_stop(void *context)
{
    QORB_LOG(QORB_LOG_NOTICE, "[TESTMOD] 0x%08x notify_stop", TESTMOD_ID);
    return 0;
}

static QORB_MODULE_ID testmod_id(void)
{
    return TESTMOD_ID;
}

/* Replies with the text "0x<module ID>:0x<event ID>". */
__attribute__((unused)) static int testmod_receive(void *context, qorb_event *ev, void **reply, uint64_t *reply_size)
{
    testmod_ctx *ctx = (testmod_ctx *)context;
    QORB_LOG(QORB_LOG_NOTICE, "[TESTMOD] 0x%08x receive 0x%08x sync=%d", TESTMOD_ID,
             ev->event_id, ev->sync);
    if (ev->event_id == TESTMOD_CALL_EVENT(TESTMOD_ID) && ev->payload != NULL &&
        ev->payload_size == sizeof(testmod_call)) {
        const testmod_call *call = (const testmod_call *)ev->payload;
        call->fn(call->arg);
        if (!call->touch_after)
            return 0;   /* the call may have unloaded this module */
    }
    QORB_LOG(QORB_LOG_NOTICE, "[TESTMOD] 0x%08x receive done magic_ok=%d", TESTMOD_ID,
             ctx->magic == TESTMOD_MAGIC);
    char *text = (char *)malloc(24);
    if (text == NULL)
        return -1;
    snprintf(text, 24, "0x%08x:0x%08x", TESTMOD_ID, ev->event_id);
    *reply = text;
    *reply_size = strlen(text) + 1;
    return 0;
}

__attribute__((unused)) static qorb_module_operations testmod_operations = {
    testmod_init, testmod_destroy, testmod_start, testmod_stop, NULL,
#ifdef TESTMOD_NO_RECEIVE
    NULL,
#else
    testmod_receive,
#endif
    testmod_id, NULL, testmod_notify_stop};

#ifndef TESTMOD_NO_SYMBOL
__attribute__((visibility("default"))) qorb_module_operations *get_qorb_operations(void)
{
#ifdef TESTMOD_NULL_TABLE
    return NULL;
#else
    return &testmod_operations;
#endif
}
#else
/* Keeps the table referenced in the variant without the symbol. */
__attribute__((visibility("default"))) qorb_module_operations *qorb_testmod_table(void)
{
    return &testmod_operations;
}
#endif
