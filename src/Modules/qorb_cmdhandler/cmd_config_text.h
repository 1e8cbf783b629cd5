/* What the conversions of the configuration documents share: texts in the
 * process's multibyte encoding, the plugin's action numbers, and the
 * look-ups of identified items in the documents' lists. */
#ifndef CMD_CONFIG_TEXT_H
#define CMD_CONFIG_TEXT_H

#include <stdint.h>

#include <string>

#include <wx/string.h>

#include "zva_core/xml_classes.h"
#include "zva_core/xml_object.h"

/* The text in the process's multibyte encoding.  A text that the encoding
 * cannot carry is empty, except under the plain C locale, where its UTF-8
 * bytes are taken so that non-ASCII paths are not dropped.  *ok (when
 * given) is false for a text that became empty that way. */
std::string config_text_to_multibyte(const wxString &text, bool *ok = nullptr);
/* A malloc'ed copy of config_text_to_multibyte; NULL when memory is short. */
char *config_text_dup(const wxString &text);

/* The plugin's actions 1 to 5 as the daemon's codes 25, 4, 2, 3, 0; any
 * other number 255. */
int cmd_map_action(int32_t action);

/* Look-ups over a list of identified items ("id"). */
const ZvaCore::CIdObject *find_idobject(int32_t id, const ZvaCore::XMLObjectList &list);
int get_idobject_index(int32_t id, const ZvaCore::XMLObjectList &list);
int count_idobject(const ZvaCore::XMLObjectList &list);
/* The "items" text (UTF-8) of the file or extension list with that id;
 * false when there is none. */
bool find_items(int32_t id, const ZvaCore::XMLObjectList &list, std::string &items);
/* The same for a directory list. */
bool find_dir_items(int32_t id, const ZvaCore::XMLObjectList &list, std::string &items);
/* The hour-of-week text of the schedule with that id, in the multibyte
 * encoding; false when no schedule has that id. */
bool get_hour_of_week(int32_t id, const ZvaCore::CSchedules &schedules, std::string &hours);

#endif /* CMD_CONFIG_TEXT_H */
