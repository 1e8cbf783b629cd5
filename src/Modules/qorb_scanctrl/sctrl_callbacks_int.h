/* What the engine callbacks share inside scan control: the way from a
 * control block to its scan result, and the bounds put on every length and
 * text the engine hands over. */
#ifndef SCTRL_CALLBACKS_INT_H
#define SCTRL_CALLBACKS_INT_H

#include <string.h>

#include <string>

#include "am_engine_action.h"
#include "sctrl_callbacks.h"

namespace sctrl {

/* Longest engine-given text read (names, long names): longer ones are cut. */
const size_t ENGINE_TEXT_MAX = 4095;

inline qorb_scan_result *pfcb_result(const KXPFCB *pfcb)
{
    const sctrl_scan_userdata_t *ud = pfcb ? (const sctrl_scan_userdata_t *)pfcb->pfcb_UserData : NULL;
    return ud ? ud->result : NULL;
}

inline qorb_scan_result *user_result(const void *user)
{
    return user ? ((const sctrl_scan_userdata_t *)user)->result : NULL;
}

/* The layer of an object, within the 20 entries of the member arrays: a
 * negative layer is the file itself, one past the arrays the deepest. */
inline int pfcb_layer(const KXPFCB *pfcb)
{
    int layer = pfcb->pfcb_CompressLayer;
    if (layer < 0)
        return 0;
    return layer < KX_MAX_LAYER ? layer : KX_MAX_LAYER - 1;
}

/* An engine text, never read past max bytes; "" for none. */
inline std::string bounded(const char *text, size_t max = ENGINE_TEXT_MAX)
{
    return text ? std::string(text, strnlen(text, max)) : std::string();
}

/* The name of member layer of the object ("" for none). */
inline std::string member_name(const KXPFCB *pfcb, int layer)
{
    return bounded(pfcb->pfcb_NameInArchive[layer]);
}

inline const char *target_of(const qorb_scan_result *r)
{
    return r->target ? r->target : "";
}

}  // namespace sctrl

#endif /* SCTRL_CALLBACKS_INT_H */
