/* Machine records and the machine table.  Every non-NULL slot holds one
 * reference on its configuration info; a replaced record keeps its address. */
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "qorb_log.h"
#include "scanctrl_am_vm.h"

// These tag arrays work like the configuration ones: identity of the address, not string equality.
extern "C" const char scanctrl_am_vm_t_str[] = "scanctrl_am_vm_t";
extern "C" const char scanctrl_am_vm_manager_t_str[] = "scanctrl_am_vm_manager_t";

extern "C" scanctrl_am_vm_manager_t *scanctrl_am_vm_manager_new(void)
{
    scanctrl_am_vm_manager_t *t = (scanctrl_am_vm_manager_t *)calloc(1, sizeof *t);
    if (!t) {
        QORB_LOG(QORB_LOG_ERR, "pvm_manager calloc() failed.");
        return NULL;
    }
    t->type = scanctrl_am_vm_manager_t_str;
    return t;
}

extern "C" const char *scanctrl_am_vm_manager_check(const scanctrl_am_vm_manager_t *t)
{
    return t && t->type == scanctrl_am_vm_manager_t_str ? t->type : NULL;
}

extern "C" const char *scanctrl_am_vm_check(const scanctrl_am_vm_t *vm)
{
    return vm && vm->type == scanctrl_am_vm_t_str ? vm->type : NULL;
}

extern "C" void scanctrl_am_vm_manager_delete(scanctrl_am_vm_manager_t *t)
{
    if (!scanctrl_am_vm_manager_check(t)) {
        QORB_LOG(QORB_LOG_ERR, "scanctrl_am_vm_manager_check() failed.");
        return;
    }
    // Deleting each record releases the references its slots hold.
    for (GList *l = t->list; l; l = l->next)
        scanctrl_am_vm_delete((scanctrl_am_vm_t *)l->data);
    g_list_free(t->list);
    free(t);
}

extern "C" scanctrl_am_vm_t *scanctrl_am_vm_new(void)
{
    // All 170 slots start NULL and the uuid starts zero-filled.
    scanctrl_am_vm_t *vm = (scanctrl_am_vm_t *)calloc(1, sizeof *vm);
    if (!vm) {
        QORB_LOG(QORB_LOG_ERR, "scanctrl_am_vm_new() calloc() failed.");
        return NULL;
    }
    vm->type = scanctrl_am_vm_t_str;
    return vm;
}

/* Order of release and reference: manual, scheduled, then the hours. */
static void for_each_slot(scanctrl_am_vm_t *vm, int32_t (*fn)(scanctrl_am_config_info_t *))
{
    if (vm->config[SCANCTRL_VM_SLOT_MANUAL])
        fn(vm->config[SCANCTRL_VM_SLOT_MANUAL]);
    if (vm->config[SCANCTRL_VM_SLOT_SCHEDULE])
        fn(vm->config[SCANCTRL_VM_SLOT_SCHEDULE]);
    // Slots 0 to 167 are the hours of the week, indexed as scanctrl_am_vm_slot computes them.
    for (int i = 0; i < SCANCTRL_VM_SLOT_MANUAL; i++)
        if (vm->config[i])
            fn(vm->config[i]);
}

// Releases one reference per non-NULL slot; the slot pointers themselves are left in place.
extern "C" void clear_vm_config(scanctrl_am_vm_t *vm)
{
    if (vm)
        for_each_slot(vm, am_config_info_ref_dec);
}

// Takes one reference per non-NULL slot; scanctrl_am_vm_add uses it on an incoming record before
// copying its slots into a stored one.
extern "C" void update_vm_config(scanctrl_am_vm_t *vm)
{
    if (vm)
        for_each_slot(vm, am_config_info_ref_inc);
}

extern "C" void scanctrl_am_vm_delete(scanctrl_am_vm_t *vm)
{
    if (!scanctrl_am_vm_check(vm)) {
        QORB_LOG(QORB_LOG_ERR, "ERROR scanctrl_am_vm_delete()");
        return;
    }
    // The slot references are released before the memory, since the record is their only holder.
    clear_vm_config(vm);
    free(vm);
}

extern "C" int scanctrl_am_vm_equal(const scanctrl_am_vm_t *a, const scanctrl_am_vm_t *b)
{
    // The uuid is compared case-insensitively over at most 48 bytes; NULL on either side counts as
    // different.
    return a && b && strncasecmp(a->vm_uuid, b->vm_uuid, SCANCTRL_VM_UUID_LEN) == 0 ? 1 : 0;
}

extern "C" scanctrl_am_vm_t *scanctrl_am_vm_copy(const scanctrl_am_vm_t *vm)
{
    // A NULL record gives NULL.
    if (!vm)
        return NULL;
    scanctrl_am_vm_t *copy = (scanctrl_am_vm_t *)malloc(sizeof *copy);
    if (!copy) {
        QORB_LOG(QORB_LOG_ERR, "scanctrl_am_vm_copy() malloc() failed.");
        return NULL;
    }
    memcpy(copy, vm, sizeof *copy);   /* shares the references of vm */
    return copy;
}

extern "C" scanctrl_am_vm_t *scanctrl_am_vm_add(scanctrl_am_vm_manager_t *t, scanctrl_am_vm_t *vm)
{
    if (!scanctrl_am_vm_manager_check(t)) {
        QORB_LOG(QORB_LOG_ERR, "ERROR qorb_am_vm_add(): pvm_manager type error.\n");
        return NULL;
    }
    if (!vm) {
        QORB_LOG(QORB_LOG_ERR, "scanctrl_am_vm_t_add(): pvm_in is NULL.");
        return NULL;
    }
    for (GList *l = t->list; l; l = l->next) {
        scanctrl_am_vm_t *stored = (scanctrl_am_vm_t *)l->data;
        if (scanctrl_am_vm_equal(stored, vm)) {
            /* The stored record takes references of its own on the new
             * slots; the caller's record keeps its own and is deleted by
             * the caller. */
            clear_vm_config(stored);
            update_vm_config(vm);
            // The whole struct is overwritten in place, so pointers to the stored record stay
            // valid, and it now holds the references just taken on the new slots.
            memcpy(stored, vm, sizeof *stored);
            return stored;
        }
    }
    // A new machine's record is stored as is; the table takes over vm and its references. The
    // caller tells the two cases apart by comparing the returned pointer with vm.
    t->list = g_list_prepend(t->list, vm);
    return vm;
}

extern "C" int scanctrl_am_vm_slot(int profile, const struct tm *local)
{
    switch (profile) {
    case 1:
        // Tuesday (tm_wday 2) at 13:00 gives 2 * 24 + 13 = 61; Saturday at 23:00 gives 167, the
        // last hour slot.
        return local->tm_wday * 24 + local->tm_hour;
    case 2:
        return SCANCTRL_VM_SLOT_MANUAL;
    case 3:
        return SCANCTRL_VM_SLOT_SCHEDULE;
    }
    return -1;
}

extern "C" scanctrl_am_config_info_t *scanctrl_am_vm_lookup(scanctrl_am_vm_manager_t *t, const char vm_uuid[SCANCTRL_VM_UUID_LEN],
                                                            int profile, time_t when)
{
    if (!scanctrl_am_vm_manager_check(t) || !vm_uuid)
        return NULL;
    struct tm local;
    // If localtime_r fails, the result is NULL.
    if (!localtime_r(&when, &local))
        return NULL;
    int slot = scanctrl_am_vm_slot(profile, &local);
    if (slot < 0)
        return NULL;
    for (GList *l = t->list; l; l = l->next) {
        scanctrl_am_vm_t *vm = (scanctrl_am_vm_t *)l->data;
        // This compares all 48 bytes exactly, unlike the case-insensitive scanctrl_am_vm_equal, so
        // case and the zero padding after the terminator both matter.
        if (memcmp(vm->vm_uuid, vm_uuid, SCANCTRL_VM_UUID_LEN) == 0) {
            scanctrl_am_config_info_t *info = vm->config[slot];
            // An empty slot returns NULL; am_config_info_ref_inc does nothing for it.
            am_config_info_ref_inc(info);
            return info;
        }
    }
    return NULL;
}
