/* The custom suspicious-object lists of the global configuration, written
 * as the two list files that scan control reads. */
#ifndef CMD_TAVRIN_LIST_H
#define CMD_TAVRIN_LIST_H

#include <vector>

#include "qorb_file.h"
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

/* One list file's pending change: a synced temporary to rename over it,
 * or its removal; neither when it stays as it is. */
struct tavrin_list_file {
    const char *path = nullptr;
    qorb_file_writer *writer = nullptr;
    bool remove = false;
    int records = 0;
};

/* Both list files of a document, made ready before the document is
 * stored and put in place with it, so that a failure leaves the stored
 * document and the lists as they were. */
struct tavrin_lists_update {
    tavrin_list_file cdf;
    tavrin_list_file udf;
};

/* Writes the changed lists to synced temporaries; 0, or minus the error
 * number (logged) with no temporary left. */
int tavrin_lists_prepare(const ZvaPluginAm::CAmSuspiciousObjects &list, tavrin_lists_update *u);
/* Puts the prepared lists in place; list_changed is set to 1 when one
 * changed.  A failure here is logged. */
void tavrin_lists_commit(tavrin_lists_update *u, int &list_changed);
/* Drops the prepared temporaries. */
void tavrin_lists_abort(tavrin_lists_update *u);

/* Both list files from the document's list, prepared and put in place at
 * once; list_changed is set to 1 when either changed. */
void convert_tavrin_lists(const ZvaPluginAm::CAmSuspiciousObjects &list, int &list_changed);

#endif /* CMD_TAVRIN_LIST_H */
