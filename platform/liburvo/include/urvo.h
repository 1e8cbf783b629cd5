/* Scan engine stand-in (liburvo).  Handles are opaque 64-bit values; every
 * call returns a signed int, negative on failure unless its comment says
 * otherwise.  Signatures come from pattern files named base name plus three
 * digits ("mox$gar.123"); their text format is described in
 * platform/liburvo/PATTERNS.md. */
#ifndef URVO_H
#define URVO_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint64_t KXHANDLE;

/* The I/O plug-in through which the engine reads a resource. */
typedef struct KXIOPlugIn {
    void *reserved;                                   /* leading word, not used by the module */
    void *handle;
    int (*cf_GetSize)(void *h, int32_t *size);        /* 32-bit size; qorb_ioplugin adds a 64-bit query */
    int (*cf_Seek)(void *h, int64_t offset, int64_t *pos, int whence);  /* whence 0 start, 2 end */
    int (*cf_Read)(void *h, void *buf, uint32_t len, uint32_t *count);  /* count 0 ends the data */
    int (*cf_Write)(void *h, const void *buf, uint32_t len, uint32_t *count);
    int (*cf_SetSize)(void *h, uint64_t size);
    int (*cf_Replace)(void *h, void *resource);       /* NULL removes the file */
} KXIOPlugIn;

/* Result and status codes. */
#define KX_RC_NO_ERROR            0
#define KX_RC_VIRUS_FOUND         1    /* status of an object with a detection */
#define KX_RC_ERROR              (-1)
#define KX_RC_NOT_FOUND          (-2)
#define KX_RC_INVALID_PARAM      (-3)
#define KX_RC_NO_MEMORY          (-4)
#define KX_RC_BAD_HANDLE         (-5)
#define KX_RC_OPEN_FAIL          (-6)
#define KX_RC_WRITE_FAIL         (-7)
#define KX_RC_BAD_PATTERN        (-8)
#define KX_RC_NOT_CLEANABLE      (-9)
#define KX_RC_BAD_BACKUP         (-10)
#define KX_RC_READ_FAIL          (-65) /* the plug-in's read failed: unscannable */
#define KX_RC_SEEK_FAIL          (-66) /* the plug-in's seek failed: unscannable */
#define KX_RC_CHANGED            (-67) /* more bytes than the size measured at the start
                                        * (and its margin) could be read: the file changed */
/* Bytes a resource may grow by while it is read; past them it is answered
 * KX_RC_CHANGED, so that a file that keeps growing or a pseudo-file that
 * reports one size and reads on cannot hold a scan. */
#define KX_READ_GROWTH_MARGIN    (1024 * 1024)
#define KX_RC_ZIP_CRC            (-70)
#define KX_RC_USER_BREAK         (-88) /* a callback asked to stop the scan */

/* Backup (quarantine) codes of KXEncBackupFile. */
#define KX_BK_OPEN_SOURCE        (-1)
#define KX_BK_CREATE_DEST        (-2)
#define KX_BK_WRITE_DEST         (-3)

/* Resource kinds of KXOpenResource and of a scan descriptor. */
#define KX_RES_PATH              0x00
#define KX_RES_PLUGIN            0x90

/* Configuration ids of KXSetConfig / KXGetConfig (32-bit values). */
#define KXCFG_GREY_FLAG                    0x1000001u
#define KXCFG_PRODUCT_ID                   0x1000002u
#define KXCFG_PETRAP_SENSITIVITY           0x1000003u
#define KXCFG_PTN_OPTION_FLAG              0x1000004u
#define KXCFG_MAILTRAP_FLAG                0x1000005u
#define KXCFG_AGGRESSIVE_FLAG              0x1000006u
#define KXCFG_POLICY_CATEGORY_FLAG         0x1000007u
#define KXCFG_TAVRIN_FLAG                  0x1000009u
#define KXCFG_ENABLE_MULTI_DETECTION_FLAG  0x100000Au
#define KXCFG_URVO_AGGRESSIVE_LEVEL        0x100000Bu
#define KXCFG_AFI_EVENT_ENABLE             0x100000Cu
#define KXCFG_PAGING_FLAG                  0x100000Du
#define KXCFG_SILENT_PTN_REPORT            0x100000Eu
#define KXCFG_ENGINE_TLM_CFG               0x2000001u  /* process-wide (handle 0) */
/* Pointer values of KXSetConfigEx / KXGetConfigEx. */
#define KXCFG_PLATFORM_INFO                0x1010001u  /* record whose first uint32 is its size */
#define KXCFG_RULE_EXCLUSION               0x1010008u  /* a signature name never reported; KXGetConfigEx
                                                         * answers the name at index *(int32_t *)extra
                                                         * (name order) into a KX_VIRUS_NAME_MAX buffer,
                                                         * KX_RC_NOT_FOUND past the end */
#define KXCFG_NEBU_HANDLE                  0xff000010u /* the reputation service's handle */

/* Pattern properties of KXGetPatternProperty. */
#define KXPP_QUERY_VERSION   0x3000001u   /* out uint32: major*100000 + minor*100 + build */
#define KXPP_QUERY_MAJOR     0x3000002u   /* out KXMAJOR_QUERY */
#define KXPP_QUERY_COUNT     0x3000003u   /* out uint32: signatures of the family, or of all with no name */
/* Virus properties of KXGetVirusPropertyByName. */
#define KXVPN_QUERY_MAJOR    1

#define KX_MAX_LAYER         20
#define KX_PATTERN_NAME_MAX  256
#define KX_VIRUS_NAME_MAX    64
#define KX_TYPE_NAME_MAX     18
#define KX_BACKUP_NAME_MAX   1024  /* a backup keeps at most 1023 characters of the path */
#define KX_BACKUP_HEADER_SIZE 1164 /* a backup is this much larger than the file it holds */
/* A pattern file longer than this, or holding more signatures, is refused
 * whole by the loader (KX_RC_BAD_PATTERN). */
#define KX_PATTERN_FILE_MAX  (64u << 20)
#define KX_PATTERN_SIGS_MAX  1000000u

/* Answer of KXGetLastPattern. */
typedef struct KXPATTERN_FILE {
    char name[KX_PATTERN_NAME_MAX];
    int32_t number;     /* the three digits */
    int32_t status;     /* 0 sound; KX_RC_BAD_PATTERN when validation failed */
} KXPATTERN_FILE;

/* Malware major types: entries of KX_MAJOR_ENTRY_SIZE bytes, a little-endian
 * int32 id followed by the NUL-terminated name at byte 4. */
#define KX_MAJOR_ENTRY_SIZE 22

typedef struct KXMAJOR_QUERY {
    int32_t count;          /* in: entries the buffer holds; out: the number of types */
    void *buffer;           /* count * KX_MAJOR_ENTRY_SIZE bytes; NULL asks for the number only */
} KXMAJOR_QUERY;

/* Answer of KXGetVirusPropertyByName(KXVPN_QUERY_MAJOR): 22 bytes. */
typedef struct KXVIRUS_PROPERTY {
    int16_t action;         /* recommended first action */
    int16_t action2;        /* recommended second action */
    char type_name[KX_TYPE_NAME_MAX];
} KXVIRUS_PROPERTY;

/* Detection sources. */
#define KX_SRC_PATTERN   0
#define KX_SRC_CDF       1   /* suspicious-object list */
#define KX_SRC_UDF       2   /* user-defined list */

typedef struct KXDETECTION_ENTRY KXDETECTION_ENTRY;
struct KXDETECTION_ENTRY {
    uint32_t de_Valid;                  /* non-zero */
    int32_t de_Source;                  /* KX_SRC_* */
    const char *de_LongName;
    uint8_t de_SHA1[20];                /* the file's SHA-1 for list detections */
    uint16_t de_Action;                 /* the list's action; the signature's first action */
    KXDETECTION_ENTRY *de_Next;
};

/* The detection record of an object. */
typedef struct KXVIRUS_INFO {
    char vi_VirusName[KX_VIRUS_NAME_MAX];
    uint32_t vi_Size;                   /* sizeof(KXVIRUS_INFO): entries are valid from 28 on */
    int32_t vi_Level;                   /* advanced-engine level; 0 for plain patterns */
    KXDETECTION_ENTRY *vi_Entries;
} KXVIRUS_INFO;

/* A resource opened by KXOpenResource, or an extracted member. */
typedef struct RESOURCE {
    int32_t r_Kind;                     /* KX_RES_PLUGIN or KX_RES_PATH */
    void *r_Handle;                     /* the plug-in, or the engine's own reader */
    const char *r_Name;                 /* the member's or file's name */
    const char *r_Path;                 /* local path of a path resource, else NULL */
    int16_t r_Type;                     /* data type, -1 until known */
    int16_t r_SubType;
} RESOURCE;

/* What KXScanResource scans. */
typedef struct KXRESOURCE_DESC {
    const char *rd_Path;                /* local path, used when rd_Resource is NULL */
    const char *rd_Name;                /* name reported in callbacks */
    RESOURCE *rd_Resource;
    int32_t rd_Type;                    /* KX_RES_PLUGIN with a resource, else KX_RES_PATH */
} KXRESOURCE_DESC;

/* Process-file control block handed to the process-file callback. */
typedef struct KXPFCB {
    int32_t pfcb_Status;                /* 0 clean, KX_RC_VIRUS_FOUND, or a negative error */
    int32_t pfcb_CompressLayer;         /* 0 for the scanned file itself */
    void *pfcb_UserData;                /* the user data of KXScanResource */
    const char *pfcb_NameInArchive[KX_MAX_LAYER];
    int16_t pfcb_Type[KX_MAX_LAYER];
    int16_t pfcb_SubType[KX_MAX_LAYER];
    KXVIRUS_INFO *pfcb_VirusInfo;       /* NULL when nothing was found */
    const char *pfcb_FilePath;
    const char *pfcb_FileName;
    const char *pfcb_NewName;
} KXPFCB;

/* Information on an object embedded in an OLE document. */
typedef struct KXOLE_EMBED_INFO {
    int32_t oei_Layer;
    int32_t oei_HasResType;
    int32_t oei_ResType;
    int16_t oei_Type;
    int16_t oei_SubType;
    const char *oei_Name;
} KXOLE_EMBED_INFO;

/* Callbacks; the handle is the scanning handle as a pointer-sized value. */
/* time 1 after scanning an object (action -1 on entry), time 2 after the
 * engine's first action, time 3 after its second.  The callback may set
 * *action: 3 clean, 4 delete, 25 or -1 leave the object alone.  A return of
 * KX_RC_USER_BREAK stops the scan. */
typedef int (*KXProcessFileFunc)(void *handle, KXPFCB *pfcb, int time, int *action);
typedef int (*KXPreExtractArchFunc)(void *handle, char *path, char *archive_name, void *user);
typedef int (*KXPostExtractArchFunc)(void *handle, RESOURCE *member, void *user, void *extra);
typedef int (*KXOleEmbedFunc)(void *handle, KXOLE_EMBED_INFO *info, void *user);

/* Backup (quarantine) file information. */
typedef struct KXBACKUP_INFO {
    char FileName[KX_BACKUP_NAME_MAX];
    char PlatformName[64];
    uint32_t FileAttrib;                /* the source's mode bits */
    int32_t IsUnicode;                  /* 1: FileName is UTF-8 */
    int64_t backupTime;                 /* seconds since the epoch */
    uint64_t FileSize;
} KXBACKUP_INFO;

/* Generic-data descriptor of KXGetGenericData. */
typedef struct KXGENERIC_DATA {
    uint32_t length;                    /* out: bytes of text, without the NUL */
    uint32_t capacity;                  /* in: size of buffer */
    char *buffer;
} KXGENERIC_DATA;

/* ---- life and patterns ---- */
int KXInit(int flags, const char *product, KXHANDLE parent, KXHANDLE *out);
int KXQuit(KXHANDLE h);
int KXSetPatternPath(KXHANDLE h, const char *path);
int KXGetPatternPath(KXHANDLE h, char *out, size_t len);
int KXGetLastPattern(const char *path, const char *base, KXPATTERN_FILE *out, int validate);
int KXFindNewestPattern(KXHANDLE h, const char *path, const char *base, char *out_name);
int KXReadVirusPattern(KXHANDLE h, KXHANDLE source, const char *base, int32_t *out_count);
int KXGetPatternProperty(KXHANDLE h, uint32_t query, const char *base, void *out);
int KXLoadTavrinList(KXHANDLE h, uint32_t size, const void *block);
int KXGetVirusPropertyByName(KXHANDLE h, const char *name, int query, int reserved, KXVIRUS_PROPERTY *out);
int KXGetVirusCount(KXHANDLE h, int32_t *count);

/* ---- settings ---- */
int KXSetConfig(KXHANDLE h, uint32_t id, uint32_t value, void *extra);
int KXGetConfig(KXHANDLE h, uint32_t id, uint32_t *value, void *extra);
int KXSetConfigEx(KXHANDLE h, uint32_t id, const void *value, void *extra);
int KXGetConfigEx(KXHANDLE h, uint32_t id, void *value, void *extra);

#define KX_FLAG_FUNCS(name) \
    int KXSet##name##Flag(KXHANDLE h, int value); \
    int KXGet##name##Flag(KXHANDLE h);
KX_FLAG_FUNCS(ActiveScan)
KX_FLAG_FUNCS(BackupEncode)
KX_FLAG_FUNCS(CleanBackup)
KX_FLAG_FUNCS(CleanZip)
KX_FLAG_FUNCS(Decode)
KX_FLAG_FUNCS(EncryptTempFile)
KX_FLAG_FUNCS(ExpandLite)
KX_FLAG_FUNCS(ExtractAmg)
KX_FLAG_FUNCS(ExtractArchive)
KX_FLAG_FUNCS(KeepDecompressFile)
KX_FLAG_FUNCS(Log)
KX_FLAG_FUNCS(ProcessAllFile)
KX_FLAG_FUNCS(ProcessAllFileInArc)
KX_FLAG_FUNCS(RedAlert)
KX_FLAG_FUNCS(ScanBP)
KX_FLAG_FUNCS(ScanMemory)
KX_FLAG_FUNCS(SmartDecompress)
KX_FLAG_FUNCS(Vorlisk)
KX_FLAG_FUNCS(ScanMacro)
KX_FLAG_FUNCS(StripMacro)
#undef KX_FLAG_FUNCS

/* Getters of the flags above return 0 or 1, or a negative code. */
int KXSetDecompressLayer(KXHANDLE h, int layer);        /* 1 to 20 */
int KXGetDecompressLayer(KXHANDLE h);
int KXSetOleEmbedScanLayer(KXHANDLE h, int layer);      /* 0 to 20 */
int KXGetOleEmbedScanLayer(KXHANDLE h);
int KXSetMsgScanLayer(KXHANDLE h, int layer);
int KXGetMsgScanLayer(KXHANDLE h);
int KXSetRtfScanLayer(KXHANDLE h, int layer);
int KXGetRtfScanLayer(KXHANDLE h);
int KXSetExtractFileCountLimit(KXHANDLE h, int value, int *scratch);
int KXGetExtractFileCountLimit(KXHANDLE h);
int KXSetExtractFileRatioLimit(KXHANDLE h, int value, int *scratch);
int KXGetExtractFileRatioLimit(KXHANDLE h);
int KXSetExtractFileSizeLimit(KXHANDLE h, int value);
int KXGetExtractFileSizeLimit(KXHANDLE h);
int KXSetHeuristicLevel(KXHANDLE h, int level);
int KXGetHeuristicLevel(KXHANDLE h);
int KXSetMemoryDecompressSize(KXHANDLE h, int size);
int KXGetMemoryDecompressSize(KXHANDLE h);
int KXSetKXVerboseLevel(KXHANDLE h, int level);
int KXGetKXVerboseLevel(KXHANDLE h);
int KXSetVirusAction(KXHANDLE h, int action);           /* 0 unchanged 1 rename 2 move 3 clean 4 delete 5 ask */
int KXGetVirusAction(KXHANDLE h);
int KXSetVirusHospitalPath(KXHANDLE h, const char *path);
int KXGetVirusHospitalPath(KXHANDLE h, char *out, size_t len);
int KXSetTempPath(KXHANDLE h, const char *path);
int KXGetTempPath(KXHANDLE h, char *out, size_t len);

/* Extension tables; a Get answers the index-th name, KX_RC_NOT_FOUND past the end. */
int KXClearProcessExcludeExtNameTable(KXHANDLE h);
int KXAddProcessExcludeExtName(KXHANDLE h, const char *ext);
int KXGetProcessExtName(KXHANDLE h, int index, char *out, size_t len);
int KXClearArchProcessExtNameTable(KXHANDLE h);
int KXAddArchProcessExtName(KXHANDLE h, const char *ext);
int KXGetArchProcessExtName(KXHANDLE h, int index, char *out, size_t len);
int KXClearArchProcessExcludeExtNameTable(KXHANDLE h);
int KXAddArchProcessExcludeExtName(KXHANDLE h, const char *ext);
int KXGetArchProcessExcludeExtName(KXHANDLE h, int index, char *out, size_t len);
int KXAddSpywareExcludeName(KXHANDLE h, const char *name);
int KXGetSpywareExcludeName(KXHANDLE h, int index, char *out, size_t len);

/* ---- callbacks ---- */
int KXSetProcessFileCallBackFunc(KXHANDLE h, KXProcessFileFunc fn);
int KXSetPreExtractArchFunc(KXHANDLE h, KXPreExtractArchFunc fn);
int KXSetPostExtractArchFunc(KXHANDLE h, KXPostExtractArchFunc fn);
int KXSetOleEmbedCallBackFunc(KXHANDLE h, KXOleEmbedFunc fn);

/* ---- scanning ---- */
int KXOpenResource(const void *source, int type, int flag, int reserved1, int reserved2, RESOURCE **out);
int KXCloseResource(RESOURCE *resource);
/* Reads a resource from its start (offset 0 on the first call after open). */
int KXReadResource(RESOURCE *resource, void *buf, uint32_t len, uint32_t *count);
int KXScanResource(KXHANDLE h, KXRESOURCE_DESC *desc, void *user_data);
int KXResourceDataType(KXHANDLE h, KXIOPlugIn *plugin, int type, int reserved1, int reserved2, int16_t out[2]);
int KXDataTypeFD(KXHANDLE h, RESOURCE *member, void *user_data, void *extra);

/* ---- actions ---- */
int KXCleanVirus(KXHANDLE h, const char *path, int reserved1, int reserved2, int reserved3);
int KXEncBackupFile(const char *source, const char *destination);
int KXGetBackupFileInfo(const char *backup, KXBACKUP_INFO *info);
int KXRestoreFile(const char *backup, const char *target);
/* Restores backup as name in the folder open at dir, owned by uid:gid
 * ((uid_t)-1 and (gid_t)-1 keep the caller's).  The bytes go first to
 * tmp_name in that folder, created there with mode 0600 and given its owner
 * before its mode, so that the restored mode never stands with another
 * owner; the caller names it so that it can note the name before anything
 * is written.  Nothing at name is replaced.  On failure errno tells why and
 * tmp_name is gone. */
int KXRestoreFileAt(const char *backup, int dir, const char *name, const char *tmp_name, uid_t uid, gid_t gid);

/* ---- versions and telemetry ---- */
int KXGetVersion(uint32_t out[4]);
int KXStartService(int thread_count, int enable);      /* >0: worker threads */
int KXStopService(int timeout);
int KXGetGenericData(int kind, int reserved, KXGENERIC_DATA *data, void *extra);  /* 1 metrics, 2 telemetry */

#ifdef __cplusplus
}
#endif

#endif /* URVO_H */
