/* Machine table: replacement in place, reference bookkeeping and the slot of
 * each hour of the week. */
#include <gtest/gtest.h>
#include <string.h>
#include <time.h>

#include "scanctrl_am_vm.h"

class AmVm : public ::testing::Test {
protected:
    // Three separate infos. Each test checks that their ref fields are back to zero once the table
    // is gone, so a leaked or doubled reference shows up there.
    scanctrl_am_config_info_t *x = nullptr, *y = nullptr, *manual = nullptr;
    scanctrl_am_vm_manager_t *table = nullptr;

    void SetUp() override
    {
        x = am_config_info_new(qorb_event_new_am_config());
        y = am_config_info_new(qorb_event_new_am_config());
        manual = am_config_info_new(qorb_event_new_am_config());
        table = scanctrl_am_vm_manager_new();
    }
    void TearDown() override
    {
        // The table is deleted before the ref checks and before the infos are freed, because the
        // checks expect every reference held by the table to be released already.
        scanctrl_am_vm_manager_delete(table);
        /* Every reference the table took has been given back. */
        EXPECT_EQ(x->ref, 0);
        EXPECT_EQ(y->ref, 0);
        EXPECT_EQ(manual->ref, 0);
        am_config_info_delete(x);
        am_config_info_delete(y);
        am_config_info_delete(manual);
    }
    /* A record whose real-time slots all hold info, as the assignment
     * handler builds it. */
    scanctrl_am_vm_t *record(const char *uuid, scanctrl_am_config_info_t *info, scanctrl_am_config_info_t *man)
    {
        scanctrl_am_vm_t *vm = scanctrl_am_vm_new();
        snprintf(vm->vm_uuid, sizeof vm->vm_uuid, "%s", uuid);
        for (int i = 0; i < SCANCTRL_VM_SLOT_MANUAL; i++)
            vm->config[i] = info;
        vm->config[SCANCTRL_VM_SLOT_MANUAL] = man;
        // This runs only after every slot is set, and before the record goes to the table.
        update_vm_config(vm);
        return vm;
    }
};

TEST_F(AmVm, ReplacingAMachineMovesItsReferences)
{
    scanctrl_am_vm_t *first = record("abc", x, manual);
    // A record with a new uuid is stored as it is, and the add returns that same pointer.
    EXPECT_EQ(scanctrl_am_vm_add(table, first), first);
    EXPECT_EQ(x->ref, 168);
    EXPECT_EQ(manual->ref, 1);

    // "ABC" differs from "abc" only in case, yet the test expects the first record to be replaced,
    // so uuids are matched without regard to case.
    scanctrl_am_vm_t *second = record("ABC", y, NULL);
    scanctrl_am_vm_t *stored = scanctrl_am_vm_add(table, second);
    // The first record keeps its address but takes the second's contents. x and manual fall to 0,
    // y gains 168, the manual slot becomes null and the list still holds one entry.
    EXPECT_EQ(stored, first);          /* replaced in place */
    ASSERT_NE(stored, second);
    scanctrl_am_vm_delete(second);     /* the caller's own references */
    EXPECT_EQ(x->ref, 0);
    EXPECT_EQ(y->ref, 168);
    EXPECT_EQ(manual->ref, 0);
    EXPECT_EQ(stored->config[SCANCTRL_VM_SLOT_MANUAL], nullptr);
    EXPECT_STREQ(stored->vm_uuid, "ABC");
    EXPECT_EQ(g_list_length(table->list), 1u);

    // The copy matches byte for byte. It is released with plain free, not scanctrl_am_vm_delete,
    // so the ref counts checked in TearDown stay as they are.
    scanctrl_am_vm_t *copy = scanctrl_am_vm_copy(stored);
    EXPECT_EQ(memcmp(copy, stored, sizeof *copy), 0);
    free(copy);   /* shares the stored record's references */

    /* Objects of another kind are refused. */
    scanctrl_am_vm_delete((scanctrl_am_vm_t *)table);
    // A pointer of the wrong kind, a null record and a null check all give null.
    EXPECT_EQ(scanctrl_am_vm_add((scanctrl_am_vm_manager_t *)stored, stored), nullptr);
    EXPECT_EQ(scanctrl_am_vm_add(table, NULL), nullptr);
    EXPECT_EQ(scanctrl_am_vm_check(NULL), nullptr);
}

TEST_F(AmVm, EveryHourOfTheWeekFindsItsSlot)
{
    scanctrl_am_vm_t *vm = scanctrl_am_vm_new();
    snprintf(vm->vm_uuid, sizeof vm->vm_uuid, "%s", SCANCTRL_LOCAL_HOST_UUID);
    /* A distinct info per slot: the lookup must hit exactly its hour. */
    std::vector<scanctrl_am_config_info_t *> hours;
    // Each hour slot gets its own info, so a lookup that picks the wrong hour returns a different
    // pointer and the assert names that hour.
    for (int i = 0; i < SCANCTRL_VM_SLOT_MANUAL; i++) {
        hours.push_back(am_config_info_new(qorb_event_new_am_config()));
        vm->config[i] = hours.back();
    }
    vm->config[SCANCTRL_VM_SLOT_MANUAL] = manual;
    // The schedule slot holds y, which lookup kind 3 returns.
    vm->config[SCANCTRL_VM_SLOT_SCHEDULE] = y;
    update_vm_config(vm);
    ASSERT_EQ(scanctrl_am_vm_add(table, vm), vm);

    char uuid[SCANCTRL_VM_UUID_LEN] = {0};
    strcpy(uuid, SCANCTRL_LOCAL_HOST_UUID);
    /* Local noon of some Sunday, then every hour of that week. */
    struct tm t = {};
    // tm_year counts from 1900, so 126 is 2026, and tm_mon is zero-based, so 0 is January.
    t.tm_year = 126;
    t.tm_mon = 0;
    t.tm_mday = 4;   /* 4 January 2026 is a Sunday */
    t.tm_hour = 0;
    // Minute 30 keeps each computed time well inside its hour. tm_isdst -1 lets mktime decide
    // daylight saving.
    t.tm_min = 30;
    t.tm_isdst = -1;
    for (int h = 0; h < 168; h++) {
        struct tm at = t;
        // mktime normalises a tm_mday past the day's range. For h = 30, day 4 + 1 = 5 at 06:30 is
        // Monday, and the expected slot is 1·24 + 6 = 30, counted from Sunday 00:00.
        at.tm_mday += h / 24;
        at.tm_hour = h % 24;
        at.tm_isdst = -1;
        time_t when = mktime(&at);
        scanctrl_am_config_info_t *info = scanctrl_am_vm_lookup(table, uuid, 1, when);
        ASSERT_EQ(info, hours[(size_t)h]) << "hour " << h;
        am_config_info_ref_dec(info);
    }
    time_t now = time(NULL);
    // Kind 2 returns the manual info. Its ref of 2 is one from the table's slot plus one from this
    // lookup.
    scanctrl_am_config_info_t *m = scanctrl_am_vm_lookup(table, uuid, 2, now);
    EXPECT_EQ(m, manual);
    EXPECT_EQ(manual->ref, 2);
    am_config_info_ref_dec(m);
    scanctrl_am_config_info_t *s = scanctrl_am_vm_lookup(table, uuid, 3, now);
    EXPECT_EQ(s, y);
    am_config_info_ref_dec(s);
    // Kind 4 has no slot and an unknown uuid finds no machine, so both give null.
    EXPECT_EQ(scanctrl_am_vm_lookup(table, uuid, 4, now), nullptr);
    char other[SCANCTRL_VM_UUID_LEN] = "0000-0000-0001";
    EXPECT_EQ(scanctrl_am_vm_lookup(table, other, 2, now), nullptr);

    struct tm sat = {};
    sat.tm_wday = 6;
    sat.tm_hour = 23;
    // Only tm_wday and tm_hour are set, and they give 6·24 + 23 = 167, the last hour slot.
    EXPECT_EQ(scanctrl_am_vm_slot(1, &sat), 167);

    // The table is dropped first so that the per-hour infos reach zero before they are freed. A
    // fresh table is left for TearDown to delete.
    scanctrl_am_vm_manager_delete(table);
    table = scanctrl_am_vm_manager_new();
    for (auto *info : hours) {
        EXPECT_EQ(info->ref, 0);
        am_config_info_delete(info);
    }
}
