/* File and path hashes of a scan result, computed through the metadata
 * library from the file read through the request's I/O plug-in. */
#ifndef SCANCTRL_HASH_VALUES_H
#define SCANCTRL_HASH_VALUES_H

#include <stdint.h>

#include "qorb_am_config.h"
#include "qorb_scan_result.h"
#include "urvo.h"

#ifdef __cplusplus
extern "C" {
#endif

#define HASH_VALUE_FILE_DEFAULT_SIZE_MB 128u
#define HASH_VALUE_FILE_MIN_SIZE_MB     64u
#define HASH_VALUE_FILE_MAX_SIZE_MB     512u

/* Result codes of the computation. */
#define SCTRL_HASH_OK           0
#define SCTRL_HASH_EPARAM       1
#define SCTRL_HASH_ETOO_LARGE   2
#define SCTRL_HASH_ENOMEM       3
#define SCTRL_HASH_EQUERY       4
#define SCTRL_HASH_EGET         5

/* hash_config: {enabled, largest file in bytes, wanted hashes}. */
void SctrlHashSetConfig(const qorb_am_config *config, uint32_t hash_config[3]);
int _SctrlCalculateFileHashes(KXIOPlugIn *plugin, qorb_scan_result *result, uint32_t wanted);
int SctrlCalculateFileHashes(KXIOPlugIn *plugin, qorb_scan_result *result);
int SctrlCalculateFileSHA1Hash(KXIOPlugIn *plugin, qorb_scan_result *result);

#ifdef __cplusplus
}
#endif

#endif /* SCANCTRL_HASH_VALUES_H */
