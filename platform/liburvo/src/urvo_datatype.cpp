/* Data types from a file's first bytes, numbered as the engine's table. */
#include <string.h>
#include <strings.h>

#include "urvo_internal.h"
#include "urvo_resource.h"

namespace urvo {

// classify_data only ever sees up to this many leading bytes, because probe reads no more.
static const size_t DATATYPE_PROBE = 4096;

// A rule matches when len bytes at offset equal bytes. Its type and subtype are what classify_data
// reports, and the first matching rule in table order wins.
struct Magic {
    size_t offset;
    const char *bytes;
    size_t len;
    int16_t type, subtype;
};

// Every row has subtype -1. The tar rule sits at offset 257, so it can only match when at least
// 262 bytes were probed.
static const Magic MAGICS[] = {
    {0, "%PDF-", 5, 6015, -1},
    {0, "PK\x03\x04", 4, 4003, -1},
    {0, "\xff\xd8\xff", 3, 4002, -1},
    {0, "GIF87a", 6, 6005, -1},
    {0, "GIF89a", 6, 6005, -1},
    {0, "\x89PNG\r\n\x1a\n", 8, 34, -1},
    {0, "BM", 2, 2001, -1},
    {0, "MZ", 2, 7, -1},
    {0, "\x7f" "ELF", 4, 8, -1},
    {0, "\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1", 8, 1, -1},
    {0, "\x1f\x8b", 2, 2003, -1},
    {0, "BZh", 3, 121, -1},
    {0, "Rar!", 4, 25, -1},
    {0, "{\\rtf", 5, 6008, -1},
    {0, "%!PS", 4, 4043, -1},
    {0, "II*\0", 4, 4024, -1},
    {0, "MM\0*", 4, 4024, -1},
    {0, "ID3", 3, 4031, -1},
    {0, "\xca\xfe\xba\xbe", 4, 4005, -1},
    {257, "ustar", 5, 20, -1},
};

/* Engine types: a JAR, and what no rule of this table can type. */
static const int16_t TYPE_JAR = 4049;
static const int16_t TYPE_UNKNOWN = 117;

static uint16_t le16(const uint8_t *p)
{
    return (uint16_t)(p[0] | p[1] << 8);
}

/* A ZIP is a JAR when one of the local file headers within the probed bytes
 * names an entry under "META-INF/". */
static bool zip_has_manifest_folder(const uint8_t *p, size_t n)
{
    static const char SIG[] = "PK\x03\x04";
    static const char DIR[] = "META-INF/";
    const size_t header = 30, sig_len = 4, dir_len = sizeof DIR - 1;
    // A local header is 30 bytes, with the name length at 26 and the name right after. The search
    // resumes 4 bytes past each signature. Example: a header at 0 naming "META-INF/MANIFEST.MF"
    // matches once 39 bytes are probed, which is 30 plus the 9 bytes of "META-INF/".
    for (size_t at = 0; at + header <= n;) {
        const void *hit = memmem(p + at, n - at, SIG, sig_len);
        if (hit == nullptr)
            return false;
        size_t h = (size_t)((const uint8_t *)hit - p);
        if (h + header > n)
            return false;
        // The name must be at least 9 bytes long, and those 9 bytes must lie inside the probe.
        size_t name_len = le16(p + h + 26);
        if (name_len >= dir_len && h + header + dir_len <= n &&
            memcmp(p + h + header, DIR, dir_len) == 0)
            return true;
        at = h + sig_len;
    }
    return false;
}

static bool starts_ci(const uint8_t *p, size_t n, const char *s)
{
    size_t l = strlen(s);
    return n >= l && strncasecmp((const char *)p, s, l) == 0;
}

// Any byte below 0x20 other than tab, LF, CR, FF and ESC makes the data binary. Bytes 0x80 and up
// pass, so UTF-8 counts as text.
static bool looks_like_text(const uint8_t *p, size_t n)
{
    for (size_t i = 0; i < n; i++) {
        uint8_t c = p[i];
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != 0x1b)
            return false;
    }
    return true;
}

void classify_data(const uint8_t *p, size_t n, int16_t &type, int16_t &subtype)
{
    for (const Magic &m : MAGICS) {
        if (n >= m.offset + m.len && memcmp(p + m.offset, m.bytes, m.len) == 0) {
            // A ZIP becomes a JAR only when an entry under META-INF/ starts within the probed
            // bytes.
            type = m.type == 4003 && zip_has_manifest_folder(p, n) ? TYPE_JAR : m.type;
            subtype = m.subtype;
            return;
        }
    }
    /* Binary, empty and UTF-16 text: left to a closer look by whoever asks. */
    if (n == 0 || !looks_like_text(p, n)) {
        type = TYPE_UNKNOWN;
        subtype = -1;
        return;
    }
    // Leading whitespace is skipped first, then one UTF-8 byte-order mark. The HTML check ignores
    // case; any other text gets type 18.
    size_t i = 0;
    while (i < n && (p[i] == ' ' || p[i] == '\t' || p[i] == '\r' || p[i] == '\n')) i++;
    if (i + 3 <= n && p[i] == 0xef && p[i + 1] == 0xbb && p[i + 2] == 0xbf) i += 3;
    if (starts_ci(p + i, n - i, "<!doctype html") || starts_ci(p + i, n - i, "<html")) {
        type = 28;
        subtype = 1;
    } else {
        type = 18;
        subtype = -1;
    }
}

}  // namespace urvo

using namespace urvo;

static int probe(Resource *r, int16_t out[2])
{
    uint8_t buf[DATATYPE_PROBE];
    size_t have = 0;
    // The read loops because resource_read may return fewer bytes than asked. A read of 0 ends it
    // early for resources shorter than the probe.
    int rc = resource_rewind(r);
    while (rc == 0 && have < sizeof buf) {
        uint32_t n = 0;
        rc = resource_read(r, buf + have, (uint32_t)(sizeof buf - have), &n);
        if (rc != 0 || n == 0)
            break;
        have += n;
    }
    // On a read error nothing is classified and out is left as it was.
    if (rc != 0)
        return rc;
    classify_data(buf, have, out[0], out[1]);
    /* Leave the file where a fresh reader expects it. */
    return resource_rewind(r);
}

extern "C" int KXResourceDataType(KXHANDLE h, KXIOPlugIn *plugin, int type, int reserved1, int reserved2, int16_t out[2])
{
    if (!engine_get(h) || !plugin || !out || type != KX_RES_PLUGIN)
        return KX_RC_INVALID_PARAM;
    // A zeroed Resource wraps the caller's plugin only for this probe, with fd set to -1 rather
    // than left at 0.
    Resource r;
    memset(&r, 0, sizeof r);
    r.pub.r_Kind = KX_RES_PLUGIN;
    r.plugin = plugin;
    r.fd = -1;
    return probe(&r, out);
}

extern "C" int KXDataTypeFD(KXHANDLE h, RESOURCE *member, void *user_data, void *extra)
{
    if (!engine_get(h) || !member)
        return KX_RC_INVALID_PARAM;
    int16_t t[2];
    int rc = probe(resource_of(member), t);
    if (rc != 0)
        return rc;
    // The member's type fields change only when probing succeeded.
    member->r_Type = t[0];
    member->r_SubType = t[1];
    return 0;
}
