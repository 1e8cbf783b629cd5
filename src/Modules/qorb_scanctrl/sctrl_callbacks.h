/* The engine's callbacks during a scan: what the engine reports for the
 * scanned file and every archive member becomes detections, object records
 * and error records of the scan result, and the engine is told what to do
 * with an infected member.  Every callback receives the scan's user data
 * {scan result, I/O plug-in} (sctrl_scan_userdata_t) and touches only that
 * scan result; none takes a lock. */
#ifndef SCTRL_CALLBACKS_H
#define SCTRL_CALLBACKS_H

#include <stdint.h>

#include "qorb_scan_result.h"
#include "urvo.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Malware types: indexes of qorb_scan_malware_type_table. */
#define SCTRL_MALWARE_TYPES            17
#define SCTRL_MALWARE_GENERIC          6
#define SCTRL_MALWARE_OTHER            7
#define SCTRL_MALWARE_ACTIVE_CONTENT   8
#define SCTRL_MALWARE_BLOCKED_TYPE     9
#define SCTRL_MALWARE_CVE_EXPLOIT      10
#define SCTRL_MALWARE_HEURISTIC        11
#define SCTRL_MALWARE_CDF              12
#define SCTRL_MALWARE_UDF              13
#define SCTRL_MALWARE_KXX              16   /* the "KXX_" detections' action entry */
#define SCTRL_MALWARE_UNLISTED         17   /* an engine type name of none of the 17 */

/* Status values of the scan result that the engine side sets. */
#define SCTRL_STATUS_NO_VIRUS          1
#define SCTRL_STATUS_VIRUS             2
#define SCTRL_STATUS_ERROR             3
#define SCTRL_STATUS_UNSCANNABLE       4
#define SCTRL_STATUS_NOT_SCANNED       8
#define SCTRL_STATUS_MIME_EXCLUDED     10
#define SCTRL_STATUS_MIME_BLOCKED      11
#define SCTRL_STATUS_ACTIVE_CONTENT    12
#define SCTRL_STATUS_BAD_EXTENSION     13

/* Flags of the scan result's scan_flags. */
#define SCTRL_SCAN_OBJECT_INFO    0x01u   /* object records for members and the file */
#define SCTRL_SCAN_CHECK_EXT      0x02u   /* the extension against the data type */
#define SCTRL_SCAN_ACTIVE         0x04u   /* active-content step and the office-macro rule */
#define SCTRL_SCAN_OLE_JS         0x08u   /* JavaScript embedded in OLE documents */
#define SCTRL_SCAN_ERROR_INFO     0x10u   /* error records */
#define SCTRL_SCAN_BLOCK_EXT      0x20u   /* block an extension unsuited to the data type */
#define SCTRL_SCAN_SHORT_LAYER    0x40u   /* short layer text */
#define SCTRL_SCAN_RECLASSIFY     0x80u   /* the active-content scanner re-classifies the type */

/* Engine statuses that mean the object could not be scanned. */
#define SCTRL_KX_ZIP_CRC          (-70)

#define SCTRL_LAYER_TEXT_MAX      4096    /* the text and its NUL */
#define SCTRL_ENGINE_ERROR        14      /* the callbacks' and the scan's error result */

/* Exported tables. */
extern const char *const qorb_scan_malware_type_table[SCTRL_MALWARE_TYPES];
extern const char *const qorb_scan_virus_detection_type_table[QORB_SCAN_DETECTION_SLOTS];
extern const char *const office_macros[9];

/* The engine's callbacks, registered on every configuration engine. */
int sctrl_process_file(void *handle, KXPFCB *pfcb, int time, int *action);
int sctrl_pre_exact_arch(void *handle, char *path, char *archive_name, void *user);
int sctrl_post_exact_arch(void *handle, RESOURCE *member, void *user, void *extra);
int sctrl_process_ole_embed(void *handle, KXOLE_EMBED_INFO *info, void *user);

/* What sctrl_process_file dispatches to at time 1: 0, or 14 after an
 * engine error; and 0. */
int sctrl_scan_callback(void *handle, KXPFCB *pfcb, int *action);
int sctrl_scan_error_callback(void *handle, KXPFCB *pfcb);

/* The layer text of an archive member into buffer (SCTRL_LAYER_TEXT_MAX
 * bytes, always NUL-terminated; empty for the scanned file itself). */
void sctrl_pfcb_layer_text(const KXPFCB *pfcb, char *buffer, int short_form);

/* Advanced file information: a chain of records the engine can hand out for
 * the scanned file.  Exported, not registered with the engine. */
enum {
    AFI_BASIC_ID = 1,
    AFI_PTN_ID = 6,
    AFI_LAYER_BGN_ID = 7,
    AFI_LAYER_END_ID = 8,
    AFI_SHA1_ID = 9,
    AFI_RULEMATCHED_ID = 14,
    AFI_CDMD_V1_ID = 22,
    AFI_PW_PROTECT_ID = 25
};

typedef struct _KXAFI_BASIC {
    uint32_t ulDataType;
    uint32_t ulSubType;
    const char *pFileName;
    uint32_t ulFileNameType;
} KXAFI_BASIC;

typedef struct _KXAFI_PTN {
    int32_t count;
    const char *const *names;           /* count pattern names */
} KXAFI_PTN;

typedef struct _KXAFI_RULEMATCHED {
    const char *rule;
    const char *category_name;
    int32_t level;
    int32_t category;
    int32_t detection_class;
} KXAFI_RULEMATCHED;

typedef struct _KXAFI_CDMD_V1 {
    uint32_t filterCRC;
    uint8_t sha1[20];
} KXAFI_CDMD_V1;

typedef struct _KXAFIH {
    uint32_t afi_Id;                    /* AFI_* */
    uint32_t afi_Size;                  /* bytes of afi_Data */
    uint32_t afi_Reserved1;
    uint32_t afi_Reserved2;
    const void *afi_Data;               /* the kind's record: KXAFI_BASIC, KXAFI_PTN,
                                         * 20 SHA-1 bytes, KXAFI_RULEMATCHED,
                                         * KXAFI_CDMD_V1, or a uint32 flag */
    const struct _KXAFIH *afi_Next;
} _KXAFIH;

#define AFI_PW_PROTECTED 0x1u

int sctrl_adv_file_info_callback(void *handle, const _KXAFIH *records, void *user);

#ifdef __cplusplus
}
#endif

#endif /* SCTRL_CALLBACKS_H */
