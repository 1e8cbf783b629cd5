/* Machine, global and real-time scan configuration records. */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "qorb_global_config.h"
#include "qorb_rtscan_config.h"
#include "qorb_vm_config.h"

namespace {

TEST(VmConfig, IdentifierIsCutToFitItsField)
{
    // The field keeps at most 47 characters. Longer identifiers, such as those of 48 or 300
    // characters, are cut to 47, and the last byte of the field is always the terminator.
    struct {
        std::string given;
        std::string kept;
    } cases[] = {
        {"vm-1", "vm-1"},
        {std::string(47, 'a'), std::string(47, 'a')},
        {std::string(48, 'b'), std::string(47, 'b')},
        {std::string(300, 'c'), std::string(47, 'c')},
        {"", ""},
    };
    for (const auto &tc : cases) {
        qorb_vm_config *c = qorb_event_new_vm_config(tc.given.c_str(), 1);
        ASSERT_NE(nullptr, c);
        EXPECT_EQ(tc.kept, std::string(c->vm_uuid)) << tc.given.size();
        EXPECT_EQ('\0', c->vm_uuid[QORB_VM_UUID_LEN - 1]);
        qorb_event_free_vm_config(c);
    }
    // A null identifier is expected to give an empty vm_uuid rather than a failure.
    qorb_vm_config *c = qorb_event_new_vm_config(nullptr, 0);
    ASSERT_NE(nullptr, c);
    EXPECT_STREQ("", c->vm_uuid);
    qorb_event_free_vm_config(c);
}

TEST(VmConfig, EmptyConfigurationAssignsNothing)
{
    // With count 0 there is no configuration array. Every assignment index, meaning the schedule
    // index, the manual index and each hour of the week, is -1 for "none assigned".
    qorb_vm_config *c = qorb_event_new_vm_config("vm", 0);
    ASSERT_NE(nullptr, c);
    EXPECT_EQ(nullptr, c->am_config);
    EXPECT_EQ(0, c->n_am_config);
    EXPECT_EQ(-1, c->assignment.schedule_scan_index);
    EXPECT_EQ(-1, c->assignment.manual_scan_index);
    for (int h = 0; h < QORB_HOURS_PER_WEEK; h++)
        EXPECT_EQ(-1, c->assignment.realtime_scan_index[h]) << h;
    qorb_event_free_vm_config(c);
    // A negative configuration count makes the constructor return nullptr.
    EXPECT_EQ(nullptr, qorb_event_new_vm_config("vm", -1));
    qorb_event_free_vm_config(nullptr);
}

TEST(VmConfig, FreeReleasesConfigurationsSensorAndExclusions)
{
    // Three slots are allocated and slot 1 is left null, so the free must skip empty slots while
    // releasing the other two with their strings.
    qorb_vm_config *c = qorb_event_new_vm_config("vm", 3);
    ASSERT_NE(nullptr, c);
    c->am_config[0] = qorb_event_new_am_config();
    c->am_config[2] = qorb_event_new_am_config();   /* [1] stays empty */
    c->am_config[2]->scan_dir_list = strdup("/srv");
    c->sensor.filtering_rules_override = strdup("rules");
    c->kernel_exclude_folder = strdup("/a");
    c->kernel_exclude_file = strdup("/b");
    c->kernel_exclude_process = strdup("/c");
    c->kernel_exclude_folder_all = strdup("/d");
    c->kernel_exclude_file_all = strdup("/e");
    c->kernel_exclude_process_all = strdup("/f");
    qorb_event_free_vm_config(c);   /* ASan reports any leak */

    qorb_sensor_config s = {};
    s.filtering_rules_override = strdup("x");
    // Freeing a sensor config releases its rules string, sets the pointer back to nullptr, and
    // accepts nullptr.
    qorb_event_free_sensor_config(&s);
    EXPECT_EQ(nullptr, s.filtering_rules_override);
    qorb_event_free_sensor_config(nullptr);
}

TEST(GlobalConfig, FreeReleasesServersStringsAndProxies)
{
    // The count sets both n_nebu_server and the size of the server array, and the free releases
    // each server string.
    qorb_global_config *g = qorb_event_new_global_config(2);
    ASSERT_NE(nullptr, g);
    ASSERT_EQ(2, g->n_nebu_server);
    g->nebu_servers[0] = strdup("https://one");
    g->nebu_servers[1] = strdup("https://two");
    char **strings[] = {
        &g->nebu_global_server, &g->proxy_addr, &g->proxy_auth_user, &g->proxy_auth_pass, &g->zvm_guid,
        &g->agent_guid, &g->host_guid, &g->host_name, &g->tenant_guid, &g->tenant_name, &g->company_id,
        &g->pellam_server, &g->database_key, &g->agent_version, &g->agent_harden_password,
        &g->jqd_host_guid, &g->jqd_tenant_guid, &g->jqd_inv_url, &g->jqd_hardcode_device_key,
        &g->jqd_device_key, &g->jqd_backend_url, &g->jqd_device_id, &g->jqd_server_key,
        &g->fast_track_status, &g->skip_fs_types_rt, &g->cpu_usage, &g->sys_root_ca,
        &g->filter_driver_ver, &g->vfs_filter_driver_ver, &g->pellam_proxy.host, &g->pellam_proxy.user,
        &g->pellam_proxy.password, &g->zvm_proxy.host, &g->zvm_proxy.user, &g->zvm_proxy.password,
    };
    for (char **s : strings)
        *s = strdup("text");
    qorb_event_free_global_config(g);

    // A count of 0 gives no server array, and a negative count gives no config at all.
    qorb_global_config *empty = qorb_event_new_global_config(0);
    ASSERT_NE(nullptr, empty);
    EXPECT_EQ(nullptr, empty->nebu_servers);
    qorb_event_free_global_config(empty);
    qorb_event_free_global_config(nullptr);
    EXPECT_EQ(nullptr, qorb_event_new_global_config(-3));

    qorb_proxy_config p = {};
    p.host = strdup("h");
    p.password = strdup("p");
    // Proxy free releases the set fields and leaves them nullptr. user stays null from
    // zero-initialisation, and the free is expected to cope with that.
    qorb_event_free_proxy_config(&p);
    EXPECT_EQ(nullptr, p.host);
    EXPECT_EQ(nullptr, p.password);
}

// Builds a calloc'd array of strdup copies in list order. A null item stays a null entry.
char **strv(std::initializer_list<const char *> items)
{
    char **v = (char **)calloc(items.size(), sizeof(char *));
    size_t i = 0;
    for (const char *s : items)
        v[i++] = s != nullptr ? strdup(s) : nullptr;
    return v;
}

// Each count matches its array's length. The middle scan_dir entry is null so that copying an
// absent entry is tested.
qorb_rtscan_filter *sample_filter()
{
    qorb_rtscan_filter *f = (qorb_rtscan_filter *)calloc(1, sizeof(*f));
    f->n_ext_process = 2;
    f->ext_process = strv({"exe", "dll"});
    f->n_scan_dir = 3;
    f->scan_dir = strv({"/a", nullptr, "/c"});
    f->n_ext_exclude = 1;
    f->ext_exclude = strv({"log"});
    f->n_exception_dir = 1;
    f->exception_dir = strv({"/proc"});
    f->n_extra = 1;
    f->extra = strv({"extra"});
    f->skip_network = 1;
    return f;
}

// ASSERT failures return only from this helper, not from the calling test. Null entries must stay
// null, and other entries must be separate buffers with equal text.
void expect_same_list(int n_a, char **a, int n_b, char **b)
{
    ASSERT_EQ(n_a, n_b);
    if (n_a > 0) {
        ASSERT_NE(a, b);
    }
    for (int i = 0; i < n_a; i++) {
        if (a[i] == nullptr) {
            EXPECT_EQ(nullptr, b[i]) << i;
        } else {
            EXPECT_NE(a[i], b[i]) << i;
            EXPECT_STREQ(a[i], b[i]) << i;
        }
    }
}

TEST(RtscanFilter, CopyKeepsCountsAndAbsentEntries)
{
    qorb_rtscan_filter *f = sample_filter();
    qorb_rtscan_filter *c = qorb_event_copy_rtscan_filter(f);
    ASSERT_NE(nullptr, c);
    expect_same_list(f->n_ext_process, f->ext_process, c->n_ext_process, c->ext_process);
    expect_same_list(f->n_scan_dir, f->scan_dir, c->n_scan_dir, c->scan_dir);
    EXPECT_EQ(nullptr, c->scan_dir[1]);
    expect_same_list(f->n_ext_exclude, f->ext_exclude, c->n_ext_exclude, c->ext_exclude);
    expect_same_list(f->n_exception_dir, f->exception_dir, c->n_exception_dir, c->exception_dir);
    expect_same_list(f->n_extra, f->extra, c->n_extra, c->extra);
    EXPECT_EQ(1, c->skip_network);
    qorb_event_free_rtscan_filter(f);
    qorb_event_free_rtscan_filter(c);
    // Copying a null filter gives nullptr, and freeing nullptr is expected to be harmless.
    EXPECT_EQ(nullptr, qorb_event_copy_rtscan_filter(nullptr));
    qorb_event_free_rtscan_filter(nullptr);
}

TEST(RtscanFilter, ArrayCopyKeepsAbsentFiltersAndConfigFreesAll)
{
    // The null middle filter checks that array copy keeps absent slots as null.
    const qorb_rtscan_filter *arr[3] = {sample_filter(), nullptr, sample_filter()};
    qorb_rtscan_filter **copy = qorb_event_copy_rtscan_filters(arr, 3);
    ASSERT_NE(nullptr, copy);
    EXPECT_NE(nullptr, copy[0]);
    EXPECT_EQ(nullptr, copy[1]);
    EXPECT_NE(nullptr, copy[2]);
    EXPECT_EQ(nullptr, qorb_event_copy_rtscan_filters(arr, 0));

    // The config takes ownership of the copied array. Its free is expected to walk all n_filter
    // slots, skip the null one, and release the array itself.
    qorb_rtscan_config *cfg = (qorb_rtscan_config *)calloc(1, sizeof(*cfg));
    cfg->n_filter = 3;
    cfg->filters = copy;
    qorb_event_free_rtscan_config(cfg);
    // An all-null array of two is freed, and so is a null array with a nonzero count, which the
    // free must check before walking.
    qorb_event_free_rtscan_filters((qorb_rtscan_filter **)calloc(2, sizeof(qorb_rtscan_filter *)), 2);
    qorb_event_free_rtscan_filters(nullptr, 4);
    qorb_event_free_rtscan_config(nullptr);
    // The copies are independent, so the originals are freed separately. The casts drop const.
    qorb_event_free_rtscan_filter((qorb_rtscan_filter *)arr[0]);
    qorb_event_free_rtscan_filter((qorb_rtscan_filter *)arr[2]);
}

} // namespace
