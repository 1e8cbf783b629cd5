/* The custom suspicious-object lists of the global configuration, written
 * as the two list files that scan control reads. */
#ifndef CMD_TAVRIN_LIST_H
#define CMD_TAVRIN_LIST_H

#include <vector>

#include "qorb_tavrin_config.h"

#include "am_global_config.h"

/* One record from one item of the document. */
void tavrin_config_from_item(const ZvaPluginAm::CAmSuspiciousObject &item, tavrin_config *rec);

/* Replaces list_path with the records when its bytes differ (removes it
 * when there are none) and then sets *changed to 1; an equal file is left
 * untouched.  0, or minus the error number of a failed write, the old file
 * then kept.  tmp_path is the list's temporary name, of which no copy is
 * left behind. */
int write_tavrin_list_data(const char *tmp_path, const char *list_path,
                           const std::vector<tavrin_config> &records, int &changed);

/* Both list files from the document's list; list_changed is set to 1 when
 * either changed. */
void convert_tavrin_lists(const ZvaPluginAm::CAmSuspiciousObjects &list, int &list_changed);

#endif /* CMD_TAVRIN_LIST_H */
