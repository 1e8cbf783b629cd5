/* Engine reports built by hand: a control block with its detection record,
 * handed to the module's callbacks as the engine hands it. */
#ifndef CALLBACK_FIXTURE_H
#define CALLBACK_FIXTURE_H

#include <string.h>

#include <deque>
#include <string>
#include <vector>

#include "am_engine_action.h"
#include "qorb_scan_result.h"
#include "sctrl_callbacks.h"
#include "urvo.h"

namespace enginetest {

/* One object as the engine reports it. */
struct Report {
    KXPFCB pfcb;
    KXVIRUS_INFO vi;
    std::vector<KXDETECTION_ENTRY> entries;
    std::deque<std::string> texts;      /* keeps the names alive */
    sctrl_scan_userdata_t user;

    Report(qorb_scan_result *r, int status, int layer = 0, const std::vector<std::string> &members = {})
    {
        memset(&pfcb, 0, sizeof pfcb);
        memset(&vi, 0, sizeof vi);
        user.result = r;
        user.plugin = nullptr;
        pfcb.pfcb_Status = status;
        pfcb.pfcb_CompressLayer = layer;
        pfcb.pfcb_UserData = &user;
        pfcb.pfcb_FilePath = Keep("/scan/outer.zip");
        for (size_t i = 0; i < members.size() && i < KX_MAX_LAYER; i++)
            pfcb.pfcb_NameInArchive[i] = Keep(members[i]);
        pfcb.pfcb_FileName = members.empty() ? Keep("outer.zip") : Keep(members.back());
        vi.vi_Size = sizeof(KXVIRUS_INFO);
    }
    Report(const Report &) = delete;

    const char *Keep(const std::string &s)
    {
        texts.push_back(s);
        return texts.back().c_str();
    }
    /* The record's virus name and level, and its size word. */
    Report &Virus(const std::string &name, int level = 0, uint32_t size = sizeof(KXVIRUS_INFO))
    {
        snprintf(vi.vi_VirusName, sizeof vi.vi_VirusName, "%s", name.c_str());
        vi.vi_Level = level;
        vi.vi_Size = size;
        pfcb.pfcb_VirusInfo = &vi;
        return *this;
    }
    Report &Entry(int source, const std::string &long_name, uint16_t action = 3, uint8_t sha_byte = 0xAB)
    {
        KXDETECTION_ENTRY e;
        memset(&e, 0, sizeof e);
        e.de_Valid = 1;
        e.de_Source = source;
        e.de_LongName = Keep(long_name);
        memset(e.de_SHA1, sha_byte, sizeof e.de_SHA1);
        e.de_Action = action;
        entries.push_back(e);
        for (size_t i = 0; i < entries.size(); i++)
            entries[i].de_Next = i + 1 < entries.size() ? &entries[i + 1] : nullptr;
        vi.vi_Entries = &entries[0];
        if (!pfcb.pfcb_VirusInfo)
            pfcb.pfcb_VirusInfo = &vi;
        return *this;
    }
    /* Dispatches as the engine does; *action_out gets the answer. */
    int Send(KXHANDLE handle = 0, int time = 1, int action = -1, int *action_out = nullptr)
    {
        int rc = sctrl_process_file((void *)(uintptr_t)handle, &pfcb, time, &action);
        if (action_out)
            *action_out = action;
        return rc;
    }
};

/* A scan result with the actions of a configuration: every type and level
 * entry a distinct pair, so a test sees which one was taken. */
inline qorb_scan_result *NewResult(uint32_t flags = 0x1)
{
    qorb_scan_result *r = qorb_event_new_scan_result();
    r->target = strdup("/scan/outer.zip");
    r->scan_id = 0x51;
    r->scan_flags = flags;
    for (int i = 0; i < QORB_AM_VIRUS_TYPES; i++) {
        r->action_by_type[i] = (uint8_t)(100 + i);
        r->action2_by_type[i] = (uint8_t)(150 + i);
    }
    for (int i = 0; i < QORB_AM_URVO_LEVELS; i++) {
        r->action_urvo_level[i] = (uint8_t)(200 + i);
        r->action2_urvo_level[i] = (uint8_t)(210 + i);
    }
    r->overwrite_cdf_act = 255;
    r->overwrite_udf_act = 255;
    r->true_type = -2;
    r->true_subtype = -2;
    return r;
}

}  // namespace enginetest

#endif /* CALLBACK_FIXTURE_H */
