/* Texts and look-ups shared by the configuration conversions. */
#include "cmd_config_text.h"

#include <locale.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "zva_core/xml_utf8.h"

/* The plain C locale carries nothing beyond ASCII. */
static bool cmd_locale_is_plain_c(void)
{
    // Passing NULL only queries the current LC_CTYPE name without changing it; a NULL name is
    // treated as plain C too.
    const char *name = setlocale(LC_CTYPE, NULL);
    return name == NULL || strcmp(name, "C") == 0 || strcmp(name, "POSIX") == 0;
}

std::string config_text_to_multibyte(const wxString &text, bool *ok)
{
    if (ok != nullptr)
        *ok = true;
    std::string out;
    const wchar_t *src = text.wc_str();
    // The shift state starts zeroed and is carried across all characters, so a stateful encoding
    // continues correctly from one character to the next.
    mbstate_t st;
    memset(&st, 0, sizeof(st));
    char buf[MB_LEN_MAX];
    for (size_t i = 0, n = text.length(); i < n; i++) {
        size_t k = wcrtomb(buf, src[i], &st);
        // wcrtomb gives (size_t)-1 for a character the locale cannot encode; the partial output is
        // then discarded.
        if (k == (size_t)-1) {
            if (cmd_locale_is_plain_c())
                return ZvaCore::ToUTF8(text);
            if (ok != nullptr)
                *ok = false;
            return std::string();
        }
        out.append(buf, k);
    }
    return out;
}

char *config_text_dup(const wxString &text)
{
    // A text that fails conversion comes back as an empty string, so this returns a copy of an
    // empty string rather than NULL.
    return strdup(config_text_to_multibyte(text).c_str());
}

int cmd_map_action(int32_t action)
{
    switch (action) {
    case 1: return 25;
    case 2: return 4;
    case 3: return 2;
    case 4: return 3;
    case 5: return 0;
    default: return 255;
    }
}

const ZvaCore::CIdObject *find_idobject(int32_t id, const ZvaCore::XMLObjectList &list)
{
    // The first matching child in list order wins; a later item with the same id is never
    // returned.
    for (const ZvaCore::XMLObject *item : list.Children()) {
        const ZvaCore::CIdObject *o = dynamic_cast<const ZvaCore::CIdObject *>(item);
        if (o != nullptr && o->m_id == id)
            return o;
    }
    return nullptr;
}

int get_idobject_index(int32_t id, const ZvaCore::XMLObjectList &list)
{
    int i = 0;
    // The index counts every child, including those that are not CIdObject, so it is the position
    // within Children().
    for (const ZvaCore::XMLObject *item : list.Children()) {
        const ZvaCore::CIdObject *o = dynamic_cast<const ZvaCore::CIdObject *>(item);
        if (o != nullptr && o->m_id == id)
            return i;
        i++;
    }
    return -1;
}

int count_idobject(const ZvaCore::XMLObjectList &list)
{
    return (int)list.Count();
}

bool find_items(int32_t id, const ZvaCore::XMLObjectList &list, std::string &items)
{
    // dynamic_cast of a null pointer gives null, so a missing id and an item of another type both
    // return false.
    const ZvaCore::CIdNameItemsObject *o =
        dynamic_cast<const ZvaCore::CIdNameItemsObject *>(find_idobject(id, list));
    if (o == nullptr)
        return false;
    items = ZvaCore::ToUTF8(o->m_items);
    return true;
}

bool find_dir_items(int32_t id, const ZvaCore::XMLObjectList &list, std::string &items)
{
    return find_items(id, list, items);
}

bool get_hour_of_week(int32_t id, const ZvaCore::CSchedules &schedules, std::string &hours)
{
    const ZvaCore::CSchedule *s = dynamic_cast<const ZvaCore::CSchedule *>(find_idobject(id, schedules));
    if (s == nullptr)
        return false;
    // Unlike find_items, this uses the locale's encoding; if conversion fails, hours is empty but
    // the result is still true.
    hours = config_text_to_multibyte(s->m_hoursOfWeek);
    return true;
}
