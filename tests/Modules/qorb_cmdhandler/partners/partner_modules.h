/* The partner fixture modules loaded into the test's own process and
 * registered with the module manager under their IDs, started, and taken
 * away again at the end of the test. */
#ifndef PARTNER_MODULES_H
#define PARTNER_MODULES_H

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "build_paths.h"
#include "module_mgr.h"
#include "partner_control.h"
#include "qorb_ids.h"
#include "qorb_module.h"

namespace partnertest {

struct ModuleSpec {
    const char *library;   /* file name in build/lib */
    QORB_MODULE_ID id;
    const char *args;
};

/* The control functions of one loaded partner. */
struct Partner {
    qorbtest_partner_set_reply_fn set_reply = nullptr;
    qorbtest_partner_received_fn received = nullptr;
    qorbtest_partner_reset_fn reset = nullptr;
};

class Modules {
public:
    explicit Modules(const std::vector<ModuleSpec> &specs)
    {
        ModuleMgr *mgr = ModuleMgr::GetInstance();
        for (const ModuleSpec &s : specs) {
            std::string path = qorbtest::BuildDir() + "/lib/" + s.library;
            void *h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
            EXPECT_NE(nullptr, h) << dlerror();
            if (h == nullptr)
                continue;
            handles_.push_back(h);
            auto get = (qorb_get_operations_fn)dlsym(h, "get_qorb_operations");
            EXPECT_NE(nullptr, get) << s.library;
            if (get != nullptr && mgr->RegisterModule(s.id, s.library, get(), s.args, false))
                ids_.push_back(s.id);
            else
                ADD_FAILURE() << "not registered: " << s.library;
        }
        for (QORB_MODULE_ID id : ids_)
            EXPECT_TRUE(mgr->StartModule(id));
    }
    ~Modules()
    {
        for (auto it = ids_.rbegin(); it != ids_.rend(); ++it)
            ModuleMgr::GetInstance()->UnregisterModule(*it);
        for (void *h : handles_)
            dlclose(h);
    }
    Modules(const Modules &) = delete;
    Modules &operator=(const Modules &) = delete;

    /* The control functions of the i-th module of the list. */
    Partner Control(size_t i) const
    {
        Partner p;
        if (i >= handles_.size())
            return p;
        p.set_reply = (qorbtest_partner_set_reply_fn)dlsym(handles_[i], "qorbtest_partner_set_reply");
        p.received = (qorbtest_partner_received_fn)dlsym(handles_[i], "qorbtest_partner_received");
        p.reset = (qorbtest_partner_reset_fn)dlsym(handles_[i], "qorbtest_partner_reset");
        return p;
    }

private:
    std::vector<void *> handles_;
    std::vector<QORB_MODULE_ID> ids_;
};

/* The three partners, in this order: application control, integrity
 * monitoring, the sensor. */
inline std::vector<ModuleSpec> AllPartners()
{
    return {{"libqorbtest_partner_ac.so", QORB_MODULE_AC, ""},
            {"libqorbtest_partner_im.so", QORB_MODULE_IM, ""},
            {"libqorbtest_partner_qsne.so", QORB_MODULE_QSNE, ""}};
}

} // namespace partnertest

#endif /* PARTNER_MODULES_H */
