/* Data-type table: 220 built-in rows, replaced or extended by the rows of an
 * override file at module start. */
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "qorb_file.h"
#include "qorb_log.h"
#include "xqdt.h"

// Each row is {type, subtype, mime, ext_list, match_list}, the list fields holding extensions
// between semicolons or a lone *. Lookup returns the first row that fits, so a type's rows with a
// given subtype stand before its row with subtype -1, which takes every subtype: type 28 with
// subtype 1 finds the text/html row, and any other subtype finds the text/plain row after it. Row
// 0 is also what an unmatched lookup returns.
static const DataTypeRow builtin_rows[] = {
    {-2, -1, "unknown/unknown", "*", "*"},
    {1, 6, "application/vnd.ms-outlook", ";msg;", ";msg;"},
    {1, 7, "application/vnd.ms-publisher", ";pub;", ";pub;"},
    {1, -1, "application/msword", ";doc;dot;", ";doc;dot;"},
    {2, -1, "application/vnd.ms-powerpoint", ";ppt;pot;pps;ppa;", ";ppt;pot;pps;ppa;"},
    {3, -1, "application/octet-stream", "*", "*"},
    {4, -1, "application/vnd.ms-excel", ";xls;xlt;xla;", ";xls;xlt;xla;"},
    {5, -1, "application/com", ";com;", ";com;"},
    {-1, 11, "application/octet-stream", "*", ";com;"},
    {6, -1, "image/ico", ";ico;", ";ico;"},
    {7, -1, "application/octet-stream", "*", ";exe;com;"},
    {8, -1, "application/octet-stream", "*", "*"},
    {9, -1, "application/octet-stream", "*", "*"},
    {10, -1, "image/x-pcx", ";pcx;", ";pcx;"},
    {11, -1, "application/x-cpio", "*", "*"},
    {12, -1, "image/ppm", ";ppm;", ";ppm;"},
    {13, -1, "application/octet-stream", "*", "*"},
    {14, -1, "application/octet-stream", "*", "*"},
    {15, -1, "application/x-arc-compressed", ";arc;", ";arc;"},
    {16, -1, "application/octet-stream", "*", "*"},
    {17, -1, "application/octet-stream", "*", "*"},
    {18, -1, "text/plain", "*", ";txt;msg;"},
    {19, -1, "application/octet-stream", "*", "*"},
    {20, -1, "application/x-tar", ";tar;", ";tar;"},
    {21, -1, "application/octet-stream", "*", "*"},
    {22, -1, "video/x-fli", ";fli;", ";fli;"},
    {23, -1, "unknown/unknown", "*", "*"},
    {24, -1, "application/octet-stream", "*", "*"},
    {25, -1, "application/rar", ";rar;", ";rar;"},
    {26, -1, "application/msaccess", ";mdb;", ";mdb;"},
    {27, -1, "application/octet-stream", "*", "*"},
    {28, 1, "text/html", "*", ";dhtm;dhtml;htm;html;htx;sht;shtm;shtml;stml;xht;xhtm;xhtml;xml;txt;"},
    {28, -1, "text/plain", "*", ";txt;msg;"},
    {29, -1, "text/plain", "*", "*"},
    {30, -1, "application/msword", ";doc;dot;", ";doc;dot;"},
    {31, -1, "video/x-ms-asf", ";asf;wma;wmv;", ";asf;wma;wmv;"},
    {32, -1, "video/quicktime", ";heic;heics;heif;heifs;m4a;m4b;m4p;m4r;m4v;mov;movie;mp4;qt;", ";heic;heics;heif;heifs;m4a;m4b;m4p;m4r;m4v;mov;movie;mp4;qt;"},
    {33, -1, "video/mpeg", "*", "*"},
    {34, -1, "image/png", ";png;", ";png;"},
    {35, -1, "application/octet-stream", "*", "*"},
    {36, -1, "application/octet-stream", "*", "*"},
    {37, -1, "image/x-pict", ";pct;", ";pct;"},
    {38, -1, "application/octet-stream", "*", "*"},
    {39, -1, "application/postscript", ";ai;", ";ai;"},
    {40, -1, "audio/x-aiff", ";aiff;aif;aifc;", ";aiff;aif;aifc;"},
    {41, -1, "application/octet-stream", "*", "*"},
    {42, -1, "application/octet-stream", "*", "*"},
    {43, -1, "application/octet-stream", "*", "*"},
    {44, -1, "application/octet-stream", "*", "*"},
    {45, -1, "application/octet-stream", "*", "*"},
    {46, -1, "application/octet-stream", "*", "*"},
    {47, -1, "application/octet-stream", "*", "*"},
    {48, -1, "application/octet-stream", "*", "*"},
    {49, -1, "application/octet-stream", "*", "*"},
    {51, -1, "application/octet-stream", "*", "*"},
    {52, -1, "application/octet-stream", "*", "*"},
    {53, -1, "application/octet-stream", "*", "*"},
    {54, -1, "application/x-director", ";dcr;", ";dcr;"},
    {57, -1, "application/octet-stream", "*", "*"},
    {58, 0, "image/vnd.dwg", ";dwg;", ";dwg;"},
    {58, 1, "image/vnd.dwg", ";dwg;", ";dwg;"},
    {58, -1, "application/octet-stream", "*", "*"},
    {61, -1, "application/octet-stream", "*", "*"},
    {65, -1, "application/octet-stream", "*", "*"},
    {66, -1, "application/octet-stream", "*", "*"},
    {68, -1, "application/octet-stream", "*", "*"},
    {69, -1, "application/octet-stream", "*", "*"},
    {70, -1, "application/octet-stream", "*", "*"},
    {71, -1, "text/plain", "*", "*"},
    {72, -1, "application/octet-stream", "*", "*"},
    {74, -1, "application/octet-stream", "*", "*"},
    {75, -1, "application/octet-stream", "*", "*"},
    {76, -1, "application/octet-stream", "*", "*"},
    {78, -1, "application/octet-stream", "*", "*"},
    {79, -1, "application/octet-stream", "*", "*"},
    {80, -1, "application/octet-stream", "*", "*"},
    {81, -1, "application/octet-stream", "*", "*"},
    {83, -1, "application/octet-stream", "*", "*"},
    {84, -1, "application/octet-stream", "*", "*"},
    {85, -1, "application/octet-stream", "*", "*"},
    {86, -1, "application/octet-stream", "*", "*"},
    {87, -1, "audio/x-realaudio", ";ra;", ";ra;"},
    {90, -1, "application/octet-stream", "*", "*"},
    {92, -1, "application/octet-stream", "*", "*"},
    {94, -1, "video/x-scm", ";scm;", ";scm;"},
    {95, -1, "application/octet-stream", "*", "*"},
    {96, -1, "application/octet-stream", "*", "*"},
    {97, -1, "application/octet-stream", "*", "*"},
    {98, -1, "application/octet-stream", "*", "*"},
    {99, -1, "application/octet-stream", "*", "*"},
    {100, -1, "application/octet-stream", "*", "*"},
    {101, -1, "application/octet-stream", "*", "*"},
    {102, -1, "application/octet-stream", "*", "*"},
    {103, -1, "application/octet-stream", "*", "*"},
    {104, -1, "application/octet-stream", "*", "*"},
    {106, -1, "application/octet-stream", "*", "*"},
    {107, -1, "application/octet-stream", "*", "*"},
    {109, -1, "application/octet-stream", "*", "*"},
    {110, -1, "image/x-wmf", ";wmf;", ";wmf;"},
    {112, -1, "application/octet-stream", "*", "*"},
    {115, -1, "application/octet-stream", "*", "*"},
    {116, -1, "application/octet-stream", "*", "*"},
    {117, -1, "unknown/unknown", "*", "*"},
    {118, -1, "unknown/unknown", "*", "*"},
    {119, -1, "application/octet-stream", "*", "*"},
    {120, -1, "image/x-cpt", ";cpt;", ";cpt;"},
    {121, -1, "application/x-bzip2", "*", "*"},
    {122, -1, "application/octet-stream", "*", "*"},
    {123, -1, "application/octet-stream", "*", "*"},
    {124, -1, "application/octet-stream", "*", "*"},
    {125, -1, "application/octet-stream", "*", "*"},
    {126, -1, "application/octet-stream", "*", "*"},
    {127, -1, "application/octet-stream", "*", "*"},
    {128, -1, "application/octet-stream", "*", "*"},
    {129, -1, "application/octet-stream", "*", "*"},
    {200, -1, "application/octet-stream", "*", "*"},
    {201, -1, "application/octet-stream", "*", "*"},
    {202, -1, "application/octet-stream", "*", "*"},
    {203, -1, "application/octet-stream", "*", "*"},
    {4000, -1, "text/plain", "*", ";txt;msg;"},
    {4001, -1, "application/octet-stream", "*", "*"},
    {4002, -1, "image/jpeg", ";jpg;jpeg;jpe;jif;jfif;jfi;", ";jpg;jpeg;jpe;jif;jfif;jfi;"},
    {4003, 3, "application/x-silverlight-app", ";xap;", ";xap;"},
    {4004, -1, "audio/basic", ";snd;au;", ";snd;au;"},
    {4003, -1, "application/zip", ";zip;zipx;", ";zip;zipx;"},
    {4005, -1, "application/x-java-class", ";class;", ";class;"},
    {4006, -1, "application/octet-stream", "*", "*"},
    {4007, -1, "application/octet-stream", "*", "*"},
    {4008, -1, "application/octet-stream", "*", "*"},
    {4009, -1, "application/octet-stream", "*", "*"},
    {4010, -1, "application/octet-stream", "*", "*"},
    {4011, -1, "application/octet-stream", "*", "*"},
    {4012, -1, "application/octet-stream", "*", "*"},
    {4013, -1, "application/octet-stream", "*", "*"},
    {4014, -1, "application/octet-stream", "*", "*"},
    {4015, -1, "application/octet-stream", "*", "*"},
    {4016, -1, "application/octet-stream", "*", "*"},
    {4017, -1, "application/octet-stream", "*", "*"},
    {4018, -1, "application/octet-stream", "*", "*"},
    {4019, -1, "application/octet-stream", "*", "*"},
    {4020, -1, "application/octet-stream", "*", "*"},
    {4021, -1, "image/msp", ";msp;", ";msp;"},
    {4022, -1, "image/msp", ";msp;", ";msp;"},
    {4023, -1, "application/octet-stream", "*", "*"},
    {4024, -1, "image/tiff", ";tif;tiff;", ";tif;tiff;"},
    {4025, -1, "application/wordperfect", ";wp;wp5;wp6;wpd;w60;w61;", ";wp;wp5;wp6;wpd;w60;w61;"},
    {4026, -1, "image/x-ras", ";ras;", ";ras;"},
    {4027, -1, "application/octet-stream", "*", "*"},
    {4028, -1, "audio/midi", ";mid;midi;rmi;mdi;kar;", ";mid;midi;rmi;mdi;kar;"},
    {4029, -1, "application/msword", ";doc;dot;", ";doc;dot;"},
    {4030, -1, "application/octet-stream", "*", "*"},
    {4031, -1, "audio/x-mpeg-3", ";mp3;", ";mp3;"},
    {4032, -1, "application/octet-stream", "*", "*"},
    {4033, -1, "application/octet-stream", "*", "*"},
    {4034, -1, "application/octet-stream", "*", "*"},
    {4035, -1, "application/octet-stream", "*", "*"},
    {4036, -1, "application/vnd.rn-realmedia", ";rm;", ";rm;"},
    {4037, -1, "font/ttf", ";dfont;otc;otf;ttc;tte;ttf;", ";dfont;otc;otf;ttc;tte;ttf;"},
    {4038, -1, "application/x-shockwave-flash", ";swf;", ";swf;"},
    {4039, -1, "application/octet-stream", "*", "*"},
    {4040, -1, "application/octet-stream", "*", "*"},
    {4041, -1, "application/octet-stream", "*", "*"},
    {4042, -1, "application/octet-stream", "*", "*"},
    {4043, -1, "application/postscript", ";ps;", ";ps;"},
    {4044, -1, "application/octet-stream", "*", "*"},
    {4045, 1, "application/vnd.openxmlformats-officedocument.wordprocessingml.document", ";docx;dotx;docm;dotm;", ";docx;dotx;docm;dotm;"},
    {4045, 2, "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", ";xlsx;xltx;xlsm;xltm;xlam;xlsb;", ";xlsx;xltx;xlsm;xltm;xlam;xlsb;"},
    {4045, 3, "application/vnd.openxmlformats-officedocument.presentationml.presentation", ";pptx;potx;ppsx;ppam;pptm;potm;ppsm;", ";pptx;potx;ppsx;ppam;pptm;potm;ppsm;"},
    {4045, -1, "application/octet-stream", "*", "*"},
    {4046, -1, "image/vnd.ms-modi", ";mdi;", ";mdi;"},
    {4047, -1, "video/x-flv", ";flv;", ";flv;"},
    {4048, -1, "application/vnd.oasis.opendocument", ";odf;", ";odf;"},
    {4049, -1, "application/java-archive", ";ear;jar;rar;sar;war;zip;", ";ear;jar;rar;sar;war;zip;"},
    {4050, -1, "application/octet-stream", "*", "*"},
    {6000, -1, "application/octet-stream", "*", "*"},
    {6001, -1, "application/octet-stream", "*", "*"},
    {6002, -1, "text/plain", "*", "*"},
    {6003, -1, "application/octet-stream", "*", "*"},
    {6004, -1, "application/octet-stream", "*", "*"},
    {6005, -1, "image/gif", ";gif;", ";gif;"},
    {6006, -1, "application/octet-stream", "*", "*"},
    {6007, -1, "application/postscript", ";ps;", ";ps;"},
    {6008, -1, "application/rtf", ";rtf;", ";rtf;"},
    {6010, -1, "text/plain", "*", "*"},
    {6011, -1, "application/octet-stream", "*", "*"},
    {6012, -1, "application/octet-stream", "*", "*"},
    {6013, -1, "application/octet-stream", "*", "*"},
    {6014, -1, "audio/x-voc", ";voc;", ";voc;"},
    {6015, -1, "application/pdf", ";pdf;", ";pdf;"},
    {6016, -1, "application/octet-stream", "*", "*"},
    {6017, -1, "application/octet-stream", "*", "*"},
    {6018, -1, "application/octet-stream", "*", "*"},
    {6019, -1, "application/octet-stream", "*", "*"},
    {2000, -1, "application/octet-stream", "*", "*"},
    {2001, -1, "image/bmp", ";bmp;", ";bmp;"},
    {2002, -1, "application/octet-stream", "*", "*"},
    {2003, -1, "application/x-gzip", "*", "*"},
    {2004, -1, "application/octet-stream", "*", "*"},
    {2005, -1, "application/octet-stream", "*", "*"},
    {1000, -1, "application/octet-stream", "*", "*"},
    {-1, 1, "application/javascript", ";js;jsxinc;jsx;ztl;", ";js;jsxinc;jsx;ztl;"},
    {-1, 2, "application/ecmascript", ";es;", ";es;"},
    {-1, 4, "application/sar", ";sar;", ";sar;"},
    {-1, 5, "application/x-alf", ";alf;", ";alf;"},
    {-1, 6, "application/x-otf", ";otf;", ";otf;"},
    {-1, 7, "application/x-kep", ";kep;", ";kep;"},
    {-1, 8, "application/x-sim", ";sim;", ";sim;"},
    {-1, 9, "application/x-sapshortcut", ";sap;sapc;", ";sap;sapc;"},
    {-1, 10, "text/xml", "*", ";dhtm;dhtml;htm;html;htx;sht;shtm;shtml;stml;xht;xhtm;xhtml;xml;txt;"},
    {1003, 1, "text/xml", "*", ";dhtm;dhtml;htm;html;htx;sht;shtm;shtml;stml;xht;xhtm;xhtml;xml;txt;"},
    {1003, 2, "text/xml", "*", ";dhtm;dhtml;htm;html;htx;sht;shtm;shtml;stml;xht;xhtm;xhtml;xml;txt;"},
    {1003, 3, "text/xml", "*", ";dhtm;dhtml;htm;html;htx;sht;shtm;shtml;stml;xht;xhtm;xhtml;xml;txt;"},
    {1003, -1, "text/xml", "*", ";dhtm;dhtml;htm;html;htx;sht;shtm;shtml;stml;xht;xhtm;xhtml;xml;txt;"},
    {-1, 12, "image/svg+xml", ";svg;", ";svg;"},
    {-1, 13, "text/xsl", ";xsl;", ";xsl;"},
    {-1, 14, "application/x-vbs", "*", "*"},
    {-1, 15, "application/xhtml+xml", "*", ";dhtm;dhtml;htm;html;htx;sht;shtm;shtml;stml;xht;xhtm;xhtml;xml;txt;"},
    {-1, 16, "text/csv", "*", ";csv;txt;"},
    {-1, 17, "application/hta", ";hta;", ";hta;"},
    {1006, -1, "font/ttf", ";dfont;otc;otf;ttc;tte;ttf;", ";dfont;otc;otf;ttc;tte;ttf;"},
};
// copy_builtin and ResetDataTypeTable use XQDT_BUILTIN_ROWS as the row count, so adding or
// removing a row needs the constant changed with it.
static_assert(sizeof builtin_rows / sizeof builtin_rows[0] == XQDT_BUILTIN_ROWS, "220 built-in rows");

// Points at the built-in rows until InitDataTypeTable installs a heap copy; while it points at
// them nothing may write or free a row, which table_is_builtin lets the reset and the reader
// check.
DataTypeRow *DataTypeTable = const_cast<DataTypeRow *>(builtin_rows);
// The row count of whichever table DataTypeTable points at; the two always change together.
int32_t g_ulNumOfDtTable = XQDT_BUILTIN_ROWS;

static bool table_is_builtin() { return DataTypeTable == builtin_rows; }

// Only valid for rows of a heap table, whose strings are separate heap copies.
static void free_row_strings(DataTypeRow *row)
{
    free((void *)row->mime);
    free((void *)row->ext_list);
    free((void *)row->match_list);
}

// Frees a heap table with every row's strings and points back at the built-in rows; when the table
// is already built-in it only resets the two globals, so it may run any number of times.
extern "C" void ResetDataTypeTable(void)
{
    if (!table_is_builtin()) {
        for (int32_t i = 0; i < g_ulNumOfDtTable; i++)
            free_row_strings(&DataTypeTable[i]);
        free(DataTypeTable);
    }
    DataTypeTable = const_cast<DataTypeRow *>(builtin_rows);
    g_ulNumOfDtTable = XQDT_BUILTIN_ROWS;
}

// A linear scan returning the index of the first row with the same type whose subtype is equal or
// -1; with no match it returns 0, the same index a match on row 0 gives. Example: (58, 1) stops at
// the dwg row with subtype 1, (58, 9) at the octet-stream row after it, and (500, 0) returns 0.
extern "C" int32_t DataTypeTableLookup(int32_t type, int32_t subtype)
{
    for (int32_t i = 0; i < g_ulNumOfDtTable; i++)
        if (DataTypeTable[i].type == type && (DataTypeTable[i].subtype == subtype || DataTypeTable[i].subtype == -1))
            return i;
    return 0;
}

/* A heap copy of the built-in rows; false when memory is short. */
static bool copy_builtin(DataTypeRow **out)
{
    // calloc zeroes the rows, so a failing row's unset strings are null and free ignores them when
    // rows 0 through i are cleaned up; later rows are never touched.
    DataTypeRow *rows = (DataTypeRow *)calloc(XQDT_BUILTIN_ROWS, sizeof *rows);
    if (!rows)
        return false;
    for (int i = 0; i < XQDT_BUILTIN_ROWS; i++) {
        rows[i].type = builtin_rows[i].type;
        rows[i].subtype = builtin_rows[i].subtype;
        rows[i].mime = strdup(builtin_rows[i].mime);
        rows[i].ext_list = strdup(builtin_rows[i].ext_list);
        rows[i].match_list = strdup(builtin_rows[i].match_list);
        if (!rows[i].mime || !rows[i].ext_list || !rows[i].match_list) {
            for (int k = 0; k <= i; k++)
                free_row_strings(&rows[k]);
            free(rows);
            *out = NULL;
            return false;
        }
    }
    *out = rows;
    return true;
}

/* Reads one line of at most XQDT_LINE_MAX characters; the rest of a longer
 * line is discarded so that it is never read as a line of its own. */
static bool read_line(FILE *f, char *buf, size_t size)
{
    // fgets stores at most size - 1 characters. When that fills without a newline and the file
    // goes on, the rest is read and dropped: with size 5, 'abcdefg\n' yields 'abcd' and 'efg\n' is
    // consumed. A line of exactly size - 1 characters leaves only its newline, which the loop
    // eats.
    if (!fgets(buf, (int)size, f))
        return false;
    size_t n = strlen(buf);
    if (n > 0 && buf[n - 1] != '\n' && !feof(f)) {
        int c;
        while ((c = fgetc(f)) != EOF && c != '\n') {
        }
    }
    // Cutting at the first CR or LF makes CRLF lines, such as DumpDataTypeTable writes, read the
    // same as LF lines.
    buf[strcspn(buf, "\r\n")] = '\0';
    return true;
}

// Returns NULL when strdup fails, which the loop guards against; lowering goes through unsigned
// char so bytes above 127 are valid tolower input.
static char *lower_dup(const char *s)
{
    char *d = strdup(s);
    for (char *p = d; p && *p; p++)
        *p = (char)tolower((unsigned char)*p);
    return d;
}

/* Applies one row line; false when reading must stop. */
static bool apply_row(char *line)
{
    char *fields[5] = {NULL, NULL, NULL, NULL, NULL};
    int n = 0;
    char *save = NULL;
    // strtok_r treats a run of tabs as one separator, so an empty field cannot be given: 'a\t\tb'
    // is two fields. The fifth field ends at the next tab and anything after it is ignored.
    for (char *tok = strtok_r(line, "\t", &save); tok && n < 5; tok = strtok_r(NULL, "\t", &save))
        fields[n++] = tok;
    // Fewer than five fields stops the whole read; rows applied by earlier lines stay in the
    // table.
    if (n < 5) {
        QORB_LOG(QORB_LOG_NOTICE, "Invalid line: '%s','%s','%s','%s','%s'\n", fields[0] ? fields[0] : "",
                 fields[1] ? fields[1] : "", fields[2] ? fields[2] : "", fields[3] ? fields[3] : "",
                 fields[4] ? fields[4] : "");
        return false;
    }
    // The numbers are not checked: text that is not a number reads as 0.
    int32_t type = (int32_t)strtol(fields[0], NULL, 10);
    int32_t subtype = (int32_t)strtol(fields[1], NULL, 10);
    char *mime = strdup(fields[2]);
    // Both list fields are lowered; the MIME text is copied as written.
    char *ext = lower_dup(fields[3]);
    char *match = lower_dup(fields[4]);
    int32_t i;
    // Only an exact type and subtype pair matches here, unlike the lookup: a line for 28 and -1
    // replaces the text/plain row of type 28, while one for 28 and 2 is appended at the end, where
    // the lookup reaches it only if no earlier row, such as that 28/-1 row, fits first.
    for (i = 0; i < g_ulNumOfDtTable; i++)
        if (DataTypeTable[i].type == type && DataTypeTable[i].subtype == subtype)
            break;
    // A failed copy logs, frees whatever was copied, puts the built-in table back and stops the
    // read, so none of the file's rows survive; the two messages differ by whether a row matched.
    if (!mime || !ext || !match) {
        if (i < g_ulNumOfDtTable)
            QORB_LOG(QORB_LOG_NOTICE, "SetupDataTypeTable(): DataTypeTable[%d] = '%s','%s','%s' failed\n", i, fields[2],
                     fields[3], fields[4]);
        else
            QORB_LOG(QORB_LOG_NOTICE, "SetupDataTypeTable(): DataTypeTable[%d] = '%s','%s' failed\n", i, fields[3],
                     fields[4]);
        free(mime);
        free(ext);
        free(match);
        ResetDataTypeTable();
        return false;
    }
    if (i < g_ulNumOfDtTable) {
        // Replacing frees the old strings, which are heap copies because reading always runs on a
        // heap table.
        free_row_strings(&DataTypeTable[i]);
    } else {
        DataTypeRow *grown = (DataTypeRow *)realloc(DataTypeTable, ((size_t)g_ulNumOfDtTable + 1) * sizeof *grown);
        // On realloc failure the old table is still valid and reading goes on with the next line.
        if (!grown) {
            free(mime);
            free(ext);
            free(match);
            return true;   /* the line stays unapplied */
        }
        DataTypeTable = grown;
        g_ulNumOfDtTable++;
        // type and subtype are set only for a new row; a replaced row keeps its own, which are
        // equal.
        DataTypeTable[i].type = type;
        DataTypeTable[i].subtype = subtype;
    }
    DataTypeTable[i].mime = mime;
    DataTypeTable[i].ext_list = ext;
    DataTypeTable[i].match_list = match;
    return true;
}

extern "C" void InitDataTypeTable(const char *path)
{
    // Each call starts from the built-in table, so an earlier file's rows never carry over; with
    // no path, no openable regular file or no memory for the copy, the built-in table stays.
    ResetDataTypeTable();
    if (!path)
        return;
    FILE *f = qorb_file_open_regular(path);   /* never waits on a FIFO */
    if (!f)
        return;
    DataTypeRow *rows;
    if (!copy_builtin(&rows)) {
        fclose(f);
        return;
    }
    // The heap copy is installed before any line is read, so apply_row can free, replace and
    // realloc rows.
    DataTypeTable = rows;
    // XQDT_LINE_MAX characters plus the terminator, the size read_line passes to fgets.
    char line[XQDT_LINE_MAX + 1];
    bool in_rows = false;
    while (read_line(f, line, sizeof line)) {
        if (line[0] == '\0')
            continue;
        // Section headers compare without case; only lines after [DataTypeTable] and before
        // [KxaObjectTypeTable] are rows, the rest are skipped, and a section may open again later.
        if (strcasecmp(line, "[DataTypeTable]") == 0) {
            in_rows = true;
            continue;
        }
        if (strcasecmp(line, "[KxaObjectTypeTable]") == 0) {
            in_rows = false;
            continue;
        }
        if (in_rows && !apply_row(line))
            break;
        if (table_is_builtin())
            break;   /* reset after a failed copy */
    }
    fclose(f);
}

extern "C" void DumpDataTypeTable(const char *path)
{
    if (!path)
        return;
    char *text = NULL;
    size_t size = 0;
    // The whole text is built in memory first, so the file is replaced only by a complete table: a
    // header line, then each row as five tab-separated fields, with CRLF endings that read_line
    // strips.
    FILE *f = open_memstream(&text, &size);
    if (!f)
        return;
    bool ok = fprintf(f, "[DataTypeTable]\r\n") > 0;
    // Writing stops at the first failed fprintf.
    for (int32_t i = 0; ok && i < g_ulNumOfDtTable; i++) {
        const DataTypeRow *r = &DataTypeTable[i];
        ok = fprintf(f, "%d\t%d\t%s\t%s\t%s\r\n", r->type, r->subtype, r->mime, r->ext_list, r->match_list) > 0;
    }
    // fclose stands first so it runs even after a failed write; it also fixes text and size, which
    // are only valid after it.
    ok = fclose(f) == 0 && ok;
    if (ok)
        qorb_file_replace(path, text, size);   /* a failure leaves the old table */
    // open_memstream leaves the buffer to the caller, so it is freed here after any replace.
    free(text);
}
