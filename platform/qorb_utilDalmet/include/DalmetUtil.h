/* Metadata library stand-in (libqorb_utilDalmet): file hashes and data types
 * of a file read through the engine's I/O plug-in. */
#ifndef DALMET_UTIL_H
#define DALMET_UTIL_H

#include <stddef.h>
#include <stdint.h>

#include "urvo.h"

/* Query flags of MetaUtilQueryOption_t.query_flags. */
#define DALMET_QUERY_MD5       0x010u
#define DALMET_QUERY_SHA1      0x020u   /* the file's and its path's SHA-1 */
#define DALMET_QUERY_SHA256    0x040u
#define DALMET_QUERY_FILETYPE  0x100u

/* Error codes (0 success). */
#define DALMET_E_PARAM     1
#define DALMET_E_IO        2
#define DALMET_E_NOT_ASKED 3
#define DALMET_E_SMALL     4
#define DALMET_E_CRYPTO    5
#define DALMET_E_CHANGED   6   /* the file read on past its measured size: it changed */

typedef struct MetaUtilUserData_t {
    KXIOPlugIn *plugin;
    KXHANDLE *engine;           /* needed for the file-type query */
} MetaUtilUserData_t;

/* 64 bytes, zeroed before use. */
typedef struct MetaUtilQueryOption_t {
    int32_t reserved;
    uint32_t query_flags;       /* DALMET_QUERY_* */
    int32_t scope;              /* hashes: 3; file type: 1 the whole file, 0 a member */
    void *result;               /* the caller's scan result, not read */
    const char *path;           /* hashed for the path SHA-1 */
    uint64_t size;
    int64_t mtime_ns;
    uint64_t reserved2[2];
} MetaUtilQueryOption_t;

#ifdef __cplusplus
static_assert(sizeof(MetaUtilQueryOption_t) == 64, "query option record is 64 bytes");
extern "C" {
#endif

/* Scan-result hash bits (1 MD5, 2 SHA-1, 4 SHA-256) to query flags. */
uint32_t AMHashFlagToDalmetHashFlag(uint32_t am_flags);

#ifdef __cplusplus
}

class DalmetUtil {
public:
    DalmetUtil();
    ~DalmetUtil();
    DalmetUtil(const DalmetUtil &) = delete;
    DalmetUtil &operator=(const DalmetUtil &) = delete;

    void SetPrivateUserData(const MetaUtilUserData_t *data);
    void SetQueryOption(const MetaUtilQueryOption_t *option);
    /* Reads the file once for every asked value; 0 or a DALMET_E_* code. */
    int QueryMeta();

    int GetFileType(int &type, int &subtype) const;
    int GetFileMD5String(char *out, size_t size) const;        /* 33 */
    int GetFileSHA1(uint8_t *out, size_t size) const;          /* 20 */
    int GetFilePathSHA1(uint8_t *out, size_t size) const;      /* 20 */
    int GetFileSHA1String(char *out, size_t size) const;       /* 41 */
    int GetFilePathSHA1String(char *out, size_t size) const;   /* 41 */
    int GetFileSHA256String(char *out, size_t size) const;     /* 65 */

private:
    MetaUtilUserData_t user_;
    MetaUtilQueryOption_t option_;
    uint32_t done_;
    int type_, subtype_;
    uint8_t md5_[16], sha1_[20], path_sha1_[20], sha256_[32];
};
#endif

#endif
