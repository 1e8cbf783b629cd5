/* The module reads the runtime library's process settings: the FIPS switch
 * set by the program drops MD5 from the hashes a configuration asks for. */
#include <gtest/gtest.h>

#include "qorb_globals.h"
#include "scanctrl_hash_values.h"

TEST(RuntimeSettings, TheFipsSwitchReachesTheModule)
{
    qorb_am_config *c = qorb_event_new_am_config();
    c->file_hash_flags = 0x0f;
    c->file_hash_max_mb = 64;
    uint32_t hc[3];
    qorb_fips_mode_on = 0;
    SctrlHashSetConfig(c, hc);
    EXPECT_EQ(hc[2], QORB_SCAN_HASH_MD5 | QORB_SCAN_HASH_SHA1 | QORB_SCAN_HASH_SHA256);
    qorb_fips_mode_on = 1;
    SctrlHashSetConfig(c, hc);
    EXPECT_EQ(hc[2], QORB_SCAN_HASH_SHA1 | QORB_SCAN_HASH_SHA256);
    qorb_fips_mode_on = 0;
    qorb_event_free_am_config(c);
}

TEST(RuntimeSettings, DefaultsLiveInTheRuntimeLibrary)
{
    EXPECT_EQ(qorb_mem_limit, 536870912);
    EXPECT_EQ(qorb_running_on_zvva, 0);
    EXPECT_EQ(qorb_started_time_us, 0u);
}
