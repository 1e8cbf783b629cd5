/* A configuration engine on an engine manager of the working folder's
 * pattern files, and scans of bytes through a request plug-in. */
#ifndef SCAN_FIXTURE_H
#define SCAN_FIXTURE_H

#include <string.h>

#include "am_engine_manager.h"
#include "am_engine_scanfile.h"
#include "engine_fixture.h"
#include "qorb_am_config.h"
#include "qtn_test_plugin.h"
#include "scanctrl_am_config.h"

namespace enginetest {

// Holds at most one manager, info and engine at a time. MakeEngine drops any earlier set first,
// and TearDown drops whatever is left before the base fixture leaves the working folder.
class ScanTest : public EngineTest {
protected:
    am_engine_manager_t *manager = nullptr;
    scanctrl_am_config_info_t *info = nullptr;
    am_engine_t *engine = nullptr;

    void TearDown() override
    {
        DropEngine();
        EngineTest::TearDown();
    }

    /* A manager of the working folder's patterns and an engine of a
     * configuration edited by edit. */
    template <typename Edit>
    void MakeEngine(Edit edit)
    {
        // Dropping first lets a test call MakeEngine again, for instance with a second
        // configuration, without keeping the earlier manager or info alive.
        DropEngine();
        manager = am_engine_manager_new(0, nullptr);
        ASSERT_NE(manager, nullptr);
        qorb_am_config *config = qorb_event_new_am_config();
        ASSERT_NE(config, nullptr);
        edit(config);
        info = am_config_info_new(config);
        ASSERT_NE(info, nullptr);
        am_config_info_ref_inc(info);    /* the test's own */
        engine = am_engine_new(manager, info);
        ASSERT_NE(engine, nullptr);
    }
    void MakeEngine()
    {
        MakeEngine([](qorb_am_config *) {});
    }
    void DropEngine()
    {
        // The engine is never freed on its own here. Its pointer is only cleared after the manager
        // is deleted, so it must not be used past this point.
        if (manager)
            am_engine_manager_delete(manager);
        manager = nullptr;
        engine = nullptr;
        // The test's own reference is returned before the info is deleted. Any result made by
        // Result holds a further reference, so results must be freed first;
        // ListHitsThroughTheEngine keeps its results in an inner block for this.
        if (info) {
            am_config_info_ref_dec(info);
            am_config_info_delete(info);
        }
        info = nullptr;
    }

    /* A scan result as the per-file decision prepares it. */
    qorb_scan_result *Result(const std::string &target, uint32_t flags)
    {
        // Copies every action setting of the configuration into the result. The scan id is fixed
        // at 0x77, and bit 0x1 is always added to the caller's flags.
        qorb_scan_result *r = qorb_event_new_scan_result();
        const qorb_am_config *c = info->config;
        r->target = strdup(target.c_str());
        r->scan_id = 0x77;
        r->scan_flags = flags | 0x1;
        r->active_action_enable = c->active_action_enable;
        r->action_1st = (uint8_t)c->action_1st;
        r->action_2nd = (uint8_t)c->action_2nd;
        r->action_other = (uint8_t)c->action_other;
        memcpy(r->action_by_type, c->action_by_type, sizeof r->action_by_type);
        memcpy(r->action2_by_type, c->action2_by_type, sizeof r->action2_by_type);
        memcpy(r->action_urvo_level, c->action_urvo_level, sizeof r->action_urvo_level);
        memcpy(r->action2_urvo_level, c->action2_urvo_level, sizeof r->action2_urvo_level);
        r->overwrite_cdf_act = c->overwrite_cdf_act;
        r->overwrite_udf_act = c->overwrite_udf_act;
        // name and ext come back as offsets into target, and the extension is copied from one past
        // ext. For "/scan/file.bin" with ext at the dot, that gives "bin". An ext before name,
        // such as the starting -1, leaves extension unset.
        int name = 0, ext = -1;
        scanctrl_get_fname_offset(target.c_str(), &name, &ext, nullptr);
        if (ext >= name)
            r->extension = strdup(target.c_str() + ext + 1);
        // Each result takes a reference of its own on info. The callback, given config_ref, drops
        // that reference again.
        am_config_info_ref_inc(info);
        r->config_ref = info;
        r->config_ref_release = [](void *ref) { am_config_info_ref_dec((scanctrl_am_config_info_t *)ref); };
        return r;
    }

    // Frees its result when it goes out of scope. Declaring it in an inner block makes it go
    // before DropEngine.
    struct Scanned {
        qorb_scan_result *r = nullptr;
        int rc = 0;
        ~Scanned() { qorb_event_free_scan_result(r); }
    };

    void Scan(Scanned &out, const std::string &content, const std::string &target = "/scan/file.bin",
              uint32_t flags = 0x1)
    {
        // The plug-in serves content as the file's bytes. size_ex and target_size are both set to
        // its length. The scan's return code goes to rc, and every verdict goes into r.
        TestPlugin p(content);
        p.size_ex = (int64_t)content.size();
        out.r = Result(target, flags);
        out.r->target_size = content.size();
        out.rc = am_engine_scanfile_local(p.plugin(), engine, target.c_str(), out.r);
    }
};

}  // namespace enginetest

#endif /* SCAN_FIXTURE_H */
