/* Archive members after the engine extracted them: each becomes an object
 * record with its data type and extension. */
#include <string.h>
#include <strings.h>

#include <algorithm>

#include "am_engine_scanfile.h"
#include "qorb_log.h"
#include "qorb_shown.h"
#include "scanctrl_am_config.h"
#include "scanctrl_engine_options.h"
#include "sctrl_callbacks_int.h"
#include "sctrl_scan_records.h"

using namespace sctrl;

namespace {

const size_t MEMBER_EXT_MAX = 31;
/* The member's first bytes are kept so that a reader can start over, as a
 * data-type query does; that is all a query needs. */
const size_t MEMBER_HEAD_MAX = 64 * 1024;

/* A read-only plug-in over an extracted member, which the engine only lets
 * us read once from its start. */
struct MemberReader {
    KXIOPlugIn io;
    RESOURCE *member;
    std::string head;       /* bytes read so far, while within MEMBER_HEAD_MAX */
    size_t pos = 0;
    bool head_only = true;  /* false once a read went past the kept bytes */

    explicit MemberReader(RESOURCE *m) : member(m)
    {
        memset(&io, 0, sizeof io);
        io.handle = this;
        io.cf_Seek = seek;
        io.cf_Read = read;
    }
    static int seek(void *h, int64_t offset, int64_t *out, int whence)
    {
        MemberReader *m = static_cast<MemberReader *>(h);
        if (whence != 0 || offset < 0 || (uint64_t)offset > m->head.size() || !m->head_only)
            return -1;
        m->pos = (size_t)offset;
        if (out)
            *out = offset;
        return 0;
    }
    static int read(void *h, void *buf, uint32_t len, uint32_t *count)
    {
        MemberReader *m = static_cast<MemberReader *>(h);
        if (m->pos < m->head.size()) {
            size_t n = std::min<size_t>(len, m->head.size() - m->pos);
            memcpy(buf, m->head.data() + m->pos, n);
            m->pos += n;
            *count = (uint32_t)n;
            return 0;
        }
        uint32_t n = 0;
        if (KXReadResource(m->member, buf, len, &n) != 0 || n > len)
            return -1;
        if (m->head_only && m->head.size() + n <= MEMBER_HEAD_MAX)
            m->head.append((const char *)buf, n);
        else
            m->head_only = false;
        m->pos += n;
        *count = n;
        return 0;
    }
};

/* The extension after the last dot of the member's file name, "" for none. */
std::string member_extension(const std::string &name)
{
    int name_offset = 0, ext_offset = -1;
    scanctrl_get_fname_offset(name.c_str(), &name_offset, &ext_offset, NULL);
    if (ext_offset < name_offset)
        return std::string();
    return name.substr((size_t)ext_offset + 1, MEMBER_EXT_MAX);
}

void member_type(void *handle, RESOURCE *member, void *user, void *extra, qorb_scan_result *r, int &type,
                 int &subtype)
{
    if (member->r_Type != -1) {
        type = member->r_Type;
        subtype = member->r_SubType;
    }
    KXHANDLE h = (KXHANDLE)(uintptr_t)handle;
    std::string name = bounded(member->r_Name);
    if (filetype_cache_enable) {
        MemberReader reader(member);
        am_engine_dalmet_filetype_query(h, &reader.io, r, name.c_str(), 0, &type, &subtype);
        return;
    }
    if (!member->r_Handle) {
        QORB_LOG(QORB_LOG_DEBUG, "[SCAN/%d] RESOURCE[%s(%d)]: no r_Handle", (int)r->scan_id, qorb_shown(name).c_str(),
                 member->r_Kind);
        return;
    }
    int rc = KXDataTypeFD(h, member, user, extra);
    if (rc < 0) {
        QORB_LOG(QORB_LOG_DEBUG, "[SCAN/%d] KXDataTypeFD() = %d Failed: RESOURCE[%s][%d]: dt(%d,%d)", (int)r->scan_id,
                 rc, qorb_shown(name).c_str(), member->r_Kind, type, subtype);
        return;
    }
    type = member->r_Type;
    subtype = member->r_SubType;
}

}  // namespace

extern "C" int sctrl_post_exact_arch(void *handle, RESOURCE *member, void *user, void *extra)
{
    static const char fn[] = "sctrl_post_exact_arch";
    if (!member) {
        QORB_LOG(QORB_LOG_ERR, "%s: NULL Res", fn);
        return 0;
    }
    qorb_scan_result *r = user_result(user);
    if (!r) {
        QORB_LOG(QORB_LOG_ERR, "%s: NULL sresult", fn);
        return 0;
    }
    if (!(r->scan_flags & SCTRL_SCAN_OBJECT_INFO))
        return 0;
    std::string name = bounded(member->r_Name);
    int type = -1, subtype = -1;
    member_type(handle, member, user, extra, r, type, subtype);
    std::string ext = member_extension(name);
    /* A COM type is only believed for a ".com" name. */
    if (type == 5 && !ext.empty() && strcasecmp(ext.c_str(), "com") != 0) {
        type = -1;
        subtype = 11;
    }
    sctrl_scan_add_object_info(r, name.c_str(), ext.empty() ? NULL : ext.c_str(), type, subtype, NULL);
    QORB_LOG(QORB_LOG_DEBUG, "[SCAN/%d] RESOURCE[%s][%d]: dt(%d,%d)", (int)r->scan_id, qorb_shown(name).c_str(),
             member->r_Kind,
             type, subtype);
    return 0;
}
