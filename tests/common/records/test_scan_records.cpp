/* Scan request and scan result records: free, list handling, duplication. */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "qorb_scan_request.h"
#include "qorb_scan_result.h"

namespace {

// Counts calls to cf_Release; reset before each measured free.
int g_plugin_releases;

// Frees the plug-in itself as well, so a plug-in with this callback is not leaked.
void count_release(qorb_ioplugin *p)
{
    g_plugin_releases++;
    free(p);
}

TEST(ScanRequest, FreeReleasesPluginAndKeepsBorrowedConfiguration)
{
    // The configuration is only lent to the request; the request's free must leave it alive.
    qorb_am_config *cfg = qorb_event_new_am_config();
    qorb_scan_request *r = qorb_event_new_scan_request();
    ASSERT_NE(nullptr, r);
    r->am_config = cfg;
    r->ioplugin = (qorb_ioplugin *)calloc(1, sizeof(qorb_ioplugin));
    // Freeing the request must call this exactly once.
    r->ioplugin->cf_Release = count_release;
    r->target = strdup("/srv/file");
    r->request_text = strdup("a");
    r->target_alt = strdup("b");
    r->process_image_path = strdup("/bin/sh");
    r->container_id = strdup("c1");
    r->request_text2 = strdup("d");
    r->request_text3 = strdup("e");
    g_plugin_releases = 0;
    qorb_event_free_scan_request(r);
    EXPECT_EQ(1, g_plugin_releases);
    // Reading the borrowed configuration after the request's free would be reported as
    // use-after-free if the free had released it. The value 3 is what qorb_event_new_am_config
    // leaves.
    EXPECT_EQ(3, cfg->scan_mode);   /* still readable: ASan would object */
    qorb_event_free_am_config(cfg);

    /* A plug-in without a release operation is freed plainly. */
    r = qorb_event_new_scan_request();
    // cf_Release stays null here, so the plug-in is freed without a callback.
    r->ioplugin = (qorb_ioplugin *)calloc(1, sizeof(qorb_ioplugin));
    qorb_event_free_scan_request(r);
    qorb_event_free_scan_request(nullptr);
}

// Appends at the tail and keeps head, tail and count in step. The name is an inline array that
// snprintf truncates; a null path or SHA-1 stays null.
void add_virus(qorb_scan_result *r, const char *name, const char *object_path, const char *sha1)
{
    qorb_scan_virus_info *v = (qorb_scan_virus_info *)calloc(1, sizeof(*v));
    snprintf(v->name, sizeof(v->name), "%s", name);
    v->object_path = object_path != nullptr ? strdup(object_path) : nullptr;
    v->detected_sha1 = sha1 != nullptr ? strdup(sha1) : nullptr;
    v->kind = 2;
    v->malware_type = 1;
    v->mtime = 12345;
    // When the tail is null the list is empty, so the new node becomes the head as well.
    if (r->virus_info_tail != nullptr)
        r->virus_info_tail->next = v;
    else
        r->virus_info = v;
    r->virus_info_tail = v;
    r->n_virus_info++;
}

void add_object(qorb_scan_result *r, const char *name)
{
    // Appends at the tail like add_virus, with three owned strings per node.
    qorb_scan_object_info *o = (qorb_scan_object_info *)calloc(1, sizeof(*o));
    o->name = strdup(name);
    o->type = 3;
    o->subtype = 4;
    o->type_name = strdup("ZIP");
    o->extension = strdup("zip");
    if (r->object_info_tail != nullptr)
        r->object_info_tail->next = o;
    else
        r->object_info = o;
    r->object_info_tail = o;
    r->n_object_info++;
}

void add_error(qorb_scan_result *r, const char *text, int code)
{
    // Appends one error node at the tail, with an owned text.
    qorb_scan_error_info *e = (qorb_scan_error_info *)calloc(1, sizeof(*e));
    e->text = strdup(text);
    e->code = code;
    if (r->error_info_tail != nullptr)
        r->error_info_tail->next = e;
    else
        r->error_info = e;
    r->error_info_tail = e;
    r->n_error_info++;
}

// Returns QORB_SHA1_RAW_LEN bytes counting up from seed; seed 2 gives 2, 3, 4 and so on. Distinct
// seeds make swapped raw fields show up in memcmp.
uint8_t *raw_sha1(uint8_t seed)
{
    uint8_t *b = (uint8_t *)malloc(QORB_SHA1_RAW_LEN);
    for (int i = 0; i < QORB_SHA1_RAW_LEN; i++)
        b[i] = (uint8_t)(seed + i);
    return b;
}

// Forty hex characters, the length of a hexadecimal SHA-1.
const char kSha1[] = "0123456789abcdef0123456789abcdef01234567";

int g_ref_releases;

// Counts calls to config_ref_release and frees the reference.
void count_ref_release(void *ref)
{
    g_ref_releases++;
    free(ref);
}

/* A result with every owned field and all three lists filled. */
qorb_scan_result *full_result()
{
    // Fills every owned string, every raw digest, every detection slot and all three lists, so the
    // duplicate and the free functions have everything to copy and release.
    qorb_scan_result *r = qorb_event_new_scan_result();
    snprintf(r->vm_uuid, sizeof(r->vm_uuid), "vm-7");
    r->profile = 1;
    r->target = strdup("/srv/a.zip");
    r->target_alt = strdup("/alt/a.zip");
    r->quarantine_file_id = strdup("q1");
    r->mime_type = strdup("application/zip");
    r->extension = strdup("zip");
    r->process_image_path = strdup("/usr/bin/unzip");
    r->container_id = strdup("ctr");
    r->file_md5 = strdup("d41d8cd98f00b204e9800998ecf8427e");
    r->file_sha1 = strdup(kSha1);
    r->file_sha256 = strdup("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    r->path_sha1 = strdup(kSha1);
    r->process_chain_json = strdup("[{\"pid\":1}]");
    r->result_text = strdup("text");
    r->sha1_raw = raw_sha1(1);
    r->file_sha1_raw = raw_sha1(2);
    r->path_sha1_raw = raw_sha1(3);
    // Every detection slot is filled, so the copy must cover all QORB_SCAN_DETECTION_SLOTS
    // entries.
    for (int i = 0; i < QORB_SCAN_DETECTION_SLOTS; i++) {
        r->detection[i].name = strdup("Eicar");
        r->detection[i].detail = strdup("detail");
        r->detection[i].malware_type_name = strdup(i == 0 ? "UDF_DETECTION" : "CDF_DETECTION");
        r->detection[i].detected_sha1 = strdup(kSha1);
        r->detection[i].level = -1;
    }
    r->virus_found = 2;
    r->config_id = 4;
    // A negative value checks that signed fields are copied as they are.
    r->aggressiveness_level = -100;
    snprintf(r->engine_version, sizeof(r->engine_version), "1.2.3.4");
    // The three viruses differ in which strings are null, so the copy must handle a null
    // object_path and a null detected_sha1.
    add_virus(r, "Eicar_test_file", "(inner.txt)", kSha1);
    add_virus(r, "Second", nullptr, nullptr);
    add_virus(r, "Third", "(x)", nullptr);
    add_object(r, "(inner.txt)");
    add_object(r, "(other.txt)");
    add_error(r, "corrupted", -5);
    return r;
}

/* Every heap block a result holds. */
std::set<const void *> heap_blocks(const qorb_scan_result *r)
{
    std::set<const void *> s;
    // Null fields are skipped, so two empty fields are not counted as a shared block.
    auto add = [&s](const void *p) {
        if (p != nullptr)
            s.insert(p);
    };
    // Also lists config_ref, timing and detected_sha1, which the duplicate is expected to leave
    // null, so they count as shared only if copied.
    const void *fields[] = {r->target, r->target_alt, r->quarantine_file_id, r->mime_type, r->extension,
                            r->process_image_path, r->container_id, r->file_md5, r->file_sha1,
                            r->file_sha256, r->path_sha1, r->process_chain_json, r->result_text,
                            r->sha1_raw, r->file_sha1_raw, r->path_sha1_raw, r->config_ref, r->timing,
                            r->detected_sha1};
    for (const void *p : fields)
        add(p);
    for (const qorb_scan_detection &d : r->detection) {
        add(d.name);
        add(d.detail);
        add(d.malware_type_name);
        add(d.detected_sha1);
    }
    for (const qorb_scan_virus_info *v = r->virus_info; v != nullptr; v = v->next) {
        add(v);
        add(v->object_path);
        add(v->detected_sha1);
    }
    for (const qorb_scan_object_info *o = r->object_info; o != nullptr; o = o->next) {
        add(o);
        add(o->name);
        add(o->type_name);
        add(o->extension);
    }
    for (const qorb_scan_error_info *e = r->error_info; e != nullptr; e = e->next) {
        add(e);
        add(e->text);
    }
    return s;
}

void expect_str(const char *a, const char *b, const char *what)
{
    if (a == nullptr) {
        EXPECT_EQ(nullptr, b) << what;
    } else {
        EXPECT_STREQ(a, b) << what;
    }
}

/* Same content: the copy's bytes equal the source's once every pointer is
 * compared by what it points at. */
void expect_same_result(const qorb_scan_result *src, const qorb_scan_result *dup)
{
    // image starts as a byte copy of dup. Each pointer field is checked by content and then
    // replaced with the source's pointer, so the final memcmp compares every non-pointer field,
    // including inline arrays and counts, byte for byte.
    qorb_scan_result image;
    memcpy(&image, dup, sizeof(image));
// Compares the two strings by content, then puts the source pointer into image.
#define SAME_STR(f)                    \
    expect_str(src->f, dup->f, #f);    \
    image.f = src->f;
    SAME_STR(target) SAME_STR(target_alt) SAME_STR(quarantine_file_id) SAME_STR(mime_type)
    SAME_STR(extension) SAME_STR(process_image_path) SAME_STR(container_id) SAME_STR(file_md5)
    SAME_STR(file_sha1) SAME_STR(file_sha256) SAME_STR(path_sha1) SAME_STR(process_chain_json)
    SAME_STR(result_text)
    for (int i = 0; i < QORB_SCAN_DETECTION_SLOTS; i++) {
        SAME_STR(detection[i].name) SAME_STR(detection[i].detail)
        SAME_STR(detection[i].malware_type_name) SAME_STR(detection[i].detected_sha1)
    }
#undef SAME_STR
// The raw digests must exist in the copy and match over QORB_SHA1_RAW_LEN bytes.
#define SAME_RAW(f)                                                  \
    ASSERT_NE(nullptr, dup->f);                                      \
    EXPECT_EQ(0, memcmp(src->f, dup->f, QORB_SHA1_RAW_LEN)) << #f;   \
    image.f = src->f;
    SAME_RAW(sha1_raw) SAME_RAW(file_sha1_raw) SAME_RAW(path_sha1_raw)
#undef SAME_RAW
    image.virus_info = src->virus_info;
    image.virus_info_tail = src->virus_info_tail;
    image.object_info = src->object_info;
    image.object_info_tail = src->object_info_tail;
    image.error_info = src->error_info;
    image.error_info_tail = src->error_info_tail;
    EXPECT_EQ(0, memcmp(&image, src, sizeof(image)));

    const qorb_scan_virus_info *a = src->virus_info, *b = dup->virus_info;
    for (; a != nullptr && b != nullptr; a = a->next, b = b->next) {
        EXPECT_STREQ(a->name, b->name);
        expect_str(a->object_path, b->object_path, "object_path");
        expect_str(a->detected_sha1, b->detected_sha1, "virus detected_sha1");
        EXPECT_EQ(a->kind, b->kind);
        EXPECT_EQ(a->mtime, b->mtime);
    }
    // Both lists must end together, so they have the same length.
    EXPECT_TRUE(a == nullptr && b == nullptr);
    const qorb_scan_object_info *oa = src->object_info, *ob = dup->object_info;
    for (; oa != nullptr && ob != nullptr; oa = oa->next, ob = ob->next) {
        EXPECT_STREQ(oa->name, ob->name);
        EXPECT_STREQ(oa->type_name, ob->type_name);
        EXPECT_EQ(oa->subtype, ob->subtype);
    }
    EXPECT_TRUE(oa == nullptr && ob == nullptr);
    ASSERT_NE(nullptr, dup->error_info);
    EXPECT_STREQ(src->error_info->text, dup->error_info->text);
    EXPECT_EQ(src->error_info->code, dup->error_info->code);
    // With a single error node, the copy's tail must be that same node in the copy's own list.
    EXPECT_EQ(dup->error_info, dup->error_info_tail);
}

TEST(ScanResult, DuplicateIsEqualAndSharesNoHeapBlock)
{
    qorb_scan_result *src = full_result();
    qorb_scan_result *dup = qorb_event_duplicate_scan_result(src);
    ASSERT_NE(nullptr, dup);
    EXPECT_EQ(3, dup->n_virus_info);
    EXPECT_EQ(2, dup->n_object_info);
    EXPECT_EQ(1, dup->n_error_info);
    expect_same_result(src, dup);

    // No block of the copy may also belong to the source; otherwise freeing one would break the
    // other.
    std::set<const void *> a = heap_blocks(src), b = heap_blocks(dup);
    for (const void *p : b)
        EXPECT_EQ(0u, a.count(p)) << "shared block " << p;

    /* Each copy lives on alone. */
    qorb_event_free_scan_result(src);
    EXPECT_STREQ(kSha1, dup->detection[QORB_SCAN_DETECTION_CDF].detected_sha1);
    EXPECT_STREQ("[{\"pid\":1}]", dup->process_chain_json);
    qorb_event_free_scan_result(dup);
}

TEST(ScanResult, DuplicateLeavesScanControlsBorrowedPointersBehind)
{
    qorb_scan_result *src = full_result();
    // detected_sha1 aliases a string owned by detection[0], which makes it a borrowed pointer.
    src->detected_sha1 = src->detection[0].detected_sha1;
    src->timing = malloc(8);
    src->config_ref = malloc(8);
    src->config_ref_release = count_ref_release;
    qorb_scan_result *dup = qorb_event_duplicate_scan_result(src);
    ASSERT_NE(nullptr, dup);
    // Borrowed and scan-time pointers are not carried into the copy, and neither is the release
    // callback.
    EXPECT_EQ(nullptr, dup->detected_sha1);
    EXPECT_EQ(nullptr, dup->timing);
    EXPECT_EQ(nullptr, dup->config_ref);
    EXPECT_EQ(nullptr, dup->config_ref_release);

    g_ref_releases = 0;
    // dup holds no config_ref, so the callback must not run.
    qorb_event_free_scan_result(dup);
    EXPECT_EQ(0, g_ref_releases);
    // timing is freed here and set to null before the result's free.
    free(src->timing);
    src->timing = nullptr;
    qorb_event_free_scan_result(src);
    // The reference is released once, through the callback, by the result that owns it.
    EXPECT_EQ(1, g_ref_releases);   /* released once, by its owner */
}

TEST(ScanResult, TopVirusInfoRemovalKeepsListConsistent)
{
    qorb_scan_result *r = qorb_event_new_scan_result();
    // Removing from an empty list does nothing.
    qorb_event_free_top_virus_info(r);   /* empty: nothing */
    add_virus(r, "only", "(p)", kSha1);
    // Removing the only node must clear head and tail and set the count to 0.
    qorb_event_free_top_virus_info(r);
    EXPECT_EQ(nullptr, r->virus_info);
    EXPECT_EQ(nullptr, r->virus_info_tail);
    EXPECT_EQ(0, r->n_virus_info);

    add_virus(r, "one", nullptr, nullptr);
    add_virus(r, "two", nullptr, nullptr);
    // With two nodes, the second becomes both head and tail.
    qorb_event_free_top_virus_info(r);
    ASSERT_NE(nullptr, r->virus_info);
    EXPECT_STREQ("two", r->virus_info->name);
    EXPECT_EQ(r->virus_info, r->virus_info_tail);
    EXPECT_EQ(1, r->n_virus_info);
    // Releases the whole remaining list and resets the count.
    qorb_event_free_virus_info(r);
    EXPECT_EQ(0, r->n_virus_info);
    qorb_event_free_scan_result(r);
    qorb_event_free_top_virus_info(nullptr);
    qorb_event_free_virus_info(nullptr);
    qorb_event_free_scan_result(nullptr);
    EXPECT_EQ(nullptr, qorb_event_duplicate_scan_result(nullptr));
}

TEST(ScanResult, EmptyResultDuplicatesToEmptyLists)
{
    qorb_scan_result *r = qorb_event_new_scan_result();
    qorb_scan_result *d = qorb_event_duplicate_scan_result(r);
    ASSERT_NE(nullptr, d);
    EXPECT_EQ(nullptr, d->virus_info);
    EXPECT_EQ(nullptr, d->object_info_tail);
    EXPECT_EQ(nullptr, d->sha1_raw);
    // Duplicating an empty result gives a struct equal byte for byte, since every pointer stays
    // null.
    EXPECT_EQ(0, memcmp(r, d, sizeof(*r)));
    qorb_event_free_scan_result(d);
    qorb_event_free_scan_result(r);
}

} // namespace
