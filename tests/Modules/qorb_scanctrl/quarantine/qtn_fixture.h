/* A sandbox for the quarantine: a temporary root holding the daemon's
 * working folder "am" (the current folder while a test runs, with
 * "./kxapi/tmp") and "guests/<machine>/quarantined" beside it, default
 * limits and an empty, armed usage state. */
#ifndef QTN_FIXTURE_H
#define QTN_FIXTURE_H

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "file_io.h"
#include "qorb_global_config.h"
#include "qorb_scan_result.h"
#include "qtn_test_plugin.h"
#include "quarantine.h"
#include "temp_dir.h"
#include "working_dir.h"

#define QTN_LOCAL "0000-0000-0000"

class QuarantineTest : public ::testing::Test {
protected:
    qorbtest::TempDir root{"qtn_test"};
    std::unique_ptr<qorbtest::WorkingDir> cwd;
    std::string am, guests;

    void SetUp() override
    {
        am = root.Path("am");
        guests = root.Path("guests");
        ASSERT_TRUE(qorbtest::MakeDirs(am + "/kxapi/tmp"));
        ASSERT_TRUE(qorbtest::MakeDirs(Folder(QTN_LOCAL)));
        ASSERT_TRUE(qorbtest::MakeDirs(root.Path("data")));
        cwd.reset(new qorbtest::WorkingDir(am));
        SetLimits(100000, 10, 0);
        quarantine_set_encoder(nullptr);
        quarantine_set_tick_interval_ms(10000);
        dedup_cache_ttl = 43200;
        quarantine_check_usage();
        quarantine_reset_status();
        quarantine_reset_status();
    }
    void TearDown() override
    {
        quarantine_set_encoder(nullptr);
        cwd.reset();
    }

    void SetLimits(int32_t max_file, int32_t total_mb, int32_t auto_purge)
    {
        qorb_global_config *g = qorb_event_new_global_config(0);
        g->max_quarantined_file_size_b = max_file;
        g->max_quarantined_space_mb = total_mb;
        g->max_guest_quarantined_space_mb = total_mb;
        g->enable_auto_purge_quarantined_folder = auto_purge;
        quarantine_set_config(g);
        qorb_event_free_global_config(g);
    }

    std::string Folder(const std::string &uuid) { return guests + "/" + uuid + "/quarantined"; }

    /* Names in a machine's folder. */
    std::set<std::string> Entries(const std::string &uuid)
    {
        std::vector<std::string> names = qorbtest::FolderNames(Folder(uuid));
        return std::set<std::string>(names.begin(), names.end());
    }

    static int64_t Size(const std::string &path)
    {
        struct stat st;
        return stat(path.c_str(), &st) == 0 ? (int64_t)st.st_size : -1;
    }

    static int64_t Used()
    {
        qtn_usage_t u;
        quarantine_get_usage(&u);
        return u.used_kb;
    }

    static int FullState()
    {
        qtn_usage_t u;
        quarantine_get_usage(&u);
        return u.full_state;
    }

    struct Stored {
        int rc;
        std::string qid;
        uint64_t size;
        bool removed;
    };
    /* Writes content to file on disk and quarantines it for the local host
     * through a plug-in bound to it. */
    Stored StoreLocalFile(const std::string &file, const std::string &content)
    {
        qorbtest::WriteFile(file, content);
        TestPlugin p;
        p.BindFile(file);
        return StoreThrough(p, QTN_LOCAL, file);
    }

    /* Quarantines bytes for a machine (a guest's remote file at target)
     * through a plug-in over them. */
    Stored StoreBytes(const std::string &uuid, const std::string &target, const std::string &bytes)
    {
        TestPlugin p(bytes);
        return StoreThrough(p, uuid, target);
    }

    Stored StoreThrough(TestPlugin &p, const std::string &uuid, const std::string &target)
    {
        qorb_scan_result *r = Result(uuid, target, p.data.size());
        char qid[QTN_ID_MAX] = "";
        uint64_t qsize = 0;
        Stored s{quarantine_file(p.plugin(), r, qid, &qsize, 0), qid, qsize, false};
        s.removed = p.removed;
        qorb_event_free_scan_result(r);
        return s;
    }

    /* A scan result for a file of `size` bytes at target on a machine. */
    static qorb_scan_result *Result(const std::string &uuid, const std::string &target, uint64_t size)
    {
        qorb_scan_result *r = qorb_event_new_scan_result();
        snprintf(r->vm_uuid, sizeof r->vm_uuid, "%s", uuid.c_str());
        r->target = strdup(target.c_str());
        r->target_size = size;
        r->hash_config[1] = UINT32_MAX;
        return r;
    }
};

#endif /* QTN_FIXTURE_H */
