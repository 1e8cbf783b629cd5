/* The data-type table: engine data types to MIME names and extension lists,
 * with the system's own types under type -1 and overrides from "./dt.ini". */
#ifndef XQDT_H
#define XQDT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define XQDT_BUILTIN_ROWS 220
#define XQDT_LINE_MAX     4095

typedef struct DataTypeRow {
    int32_t type;            /* -1 the system's own types, -2 the fallback row */
    int32_t subtype;         /* -1: any subtype of the type */
    const char *mime;
    const char *ext_list;    /* "*" or ";ext;ext;" */
    const char *match_list;
} DataTypeRow;

/* The rows in force: the built-in constant rows, or a heap copy whose
 * strings the table owns.  Changed only at module init and destroy. */
extern DataTypeRow *DataTypeTable;
extern int32_t g_ulNumOfDtTable;

void InitDataTypeTable(const char *path);
void ResetDataTypeTable(void);
void DumpDataTypeTable(const char *path);

/* Index of the first row of type whose subtype equals subtype or is -1;
 * 0 (unknown/unknown) when none. */
int32_t DataTypeTableLookup(int32_t type, int32_t subtype);

#ifdef __cplusplus
}
#endif

#endif /* XQDT_H */
