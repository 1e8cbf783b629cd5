/* Behaviour objects, events and reports. */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "log_capture.h"
#include "qorb_behavior_event.h"
#include "qorb_behavior_object.h"
#include "qorb_behavior_report.h"

namespace {

// Returns a heap buffer of len bytes that count up from seed and wrap at 256. For example, seed
// 0xa0 with 16 bytes gives a0 through af, which is the md5 text the dump test looks for. The
// caller owns the buffer; here it passes to the file object that receives it.
uint8_t *digest(size_t len, uint8_t seed)
{
    uint8_t *d = (uint8_t *)malloc(len);
    for (size_t i = 0; i < len; i++)
        d[i] = (uint8_t)(seed + i);
    return d;
}

// Fills every pointer field of a file object with heap data, so a Free that skips a field leaves a
// leak for the leak checker to report. Each digest length comes from the library's constant, and
// each digest gets its own seed so the dumps can be told apart.
qorb_object_file_t *full_file(const char *path)
{
    qorb_object_file_t *f = QORBObjectFileAlloc();
    f->path = strdup(path);
    f->username = strdup("root");
    f->groupname = strdup("wheel");
    f->md5 = digest(QORB_MD5_RAW_LEN, 0xa0);
    f->sha1 = digest(QORB_SHA1_DIGEST_LEN, 1);
    f->sha256 = digest(QORB_SHA256_RAW_LEN, 2);
    return f;
}

qorb_object_process_t *full_process(int pid)
{
    qorb_object_process_t *p = QORBObjectProcessAlloc();
    p->pid = pid;
    // Copies QORB_PROCESS_NAME_LEN bytes of this sixteen-character literal, and no terminator is
    // added. The process dump test expects exactly these sixteen characters followed by a comma.
    memcpy(p->name, "0123456789abcdef", QORB_PROCESS_NAME_LEN);   /* fills the field */
    p->cid = strdup("cid");
    p->cmdline = strdup("sh -c true");
    p->rusername = strdup("r");
    p->rgroupname = strdup("rg");
    p->eusername = strdup("e");
    p->egroupname = strdup("eg");
    p->image = full_file("/bin/sh");
    return p;
}

// Builds one unlinked tag whose string fields are all strdup copies, so QORBObjectTagFree has to
// release every one of them.
qorb_object_tag *tag(uint32_t id, const char *name)
{
    qorb_object_tag *t = QORBObjectTagAlloc();
    t->evtID = id;
    t->evtName = strdup(name);
    t->provider = strdup("p");
    t->cves = strdup("CVE-1");
    t->mitreTactics = strdup("TA1");
    t->mitreTechniques = strdup("T1");
    t->extraData = strdup("{}");
    t->behaviorType = strdup("b");
    return t;
}

// Prepends tags from n-1 down to 0, so the list reads tag0, tag1, … in order; n=3 gives
// tag0→tag1→tag2, and n<=0 returns nullptr. The temporary name string lasts until tag has copied
// it with strdup.
qorb_object_tag *tag_chain(int n)
{
    qorb_object_tag *head = nullptr;
    for (int i = n - 1; i >= 0; i--) {
        qorb_object_tag *t = tag((uint32_t)i, ("tag" + std::to_string(i)).c_str());
        t->next = head;
        head = t;
    }
    return head;
}

// Counts calls to the two release callbacks below. Each test sets it to zero just before the Free
// it measures.
int g_releases;

// Installed as a plug-in's cf_Release. It counts the call, then frees the calloc'd plug-in so no
// leak remains.
void count_plugin_release(qorb_ioplugin *p)
{
    g_releases++;
    free(p);
}

// Installed as an event header's data_release. It counts the call and frees the buffer that was
// handed over.
void count_data_release(void *d)
{
    g_releases++;
    free(d);
}

// Checks that each Alloc sets the object's version and that each Free releases the nested strings,
// digests and objects set below.
TEST(BehaviorObjects, AllocSetsVersionAndFreeTakesEverything)
{
    qorb_object_file_t *f = full_file("/etc/passwd");
    EXPECT_EQ(1, f->version);
    QORBObjectFileFree(f);
    qorb_object_process_t *p = full_process(4);
    EXPECT_EQ(1, p->version);
    QORBObjectProcessFree(p);

    qorb_object_netconn_t *n = QORBObjectNetConnAlloc();
    EXPECT_EQ(1, n->version);
    n->localAddr = strdup("127.0.0.1");
    n->remoteAddr = strdup("10.0.0.1");
    QORBObjectNetConnFree(n);

    qorb_object_dnsquery_t *d = QORBObjectDNSQueryAlloc();
    EXPECT_EQ(1, d->version);
    d->queryPath = strdup("example.org");
    QORBObjectDNSQueryFree(d);

    qorb_object_memory_t *m = QORBObjectMemoryAlloc();
    EXPECT_EQ(1, m->version);
    m->file = full_file("/lib/x.so");
    QORBObjectMemoryFree(m);

    qorb_object_apicall_t *a = QORBObjectAPICallAlloc();
    EXPECT_EQ(1, a->version);
    a->apiName = strdup("open");
    a->args[0] = strdup("/tmp/x");
    a->args[5] = strdup("O_RDONLY");
    a->rv = strdup("3");
    QORBObjectAPICallFree(a);

    qorb_object_tag *t = tag_chain(3);
    // Tags carry version 2, unlike the other objects, which carry 1. Freeing the head is expected
    // to release the whole three-tag chain.
    EXPECT_EQ(2, t->version);
    QORBObjectTagFree(t);

    // Each Free is expected to accept nullptr and return without touching memory.
    QORBObjectFileFree(nullptr);
    QORBObjectProcessFree(nullptr);
    QORBObjectNetConnFree(nullptr);
    QORBObjectDNSQueryFree(nullptr);
    QORBObjectMemoryFree(nullptr);
    QORBObjectAPICallFree(nullptr);
    QORBObjectTagFree(nullptr);
}

TEST(BehaviorObjects, DumpsPrintDigestsAndFullWidthNumbers)
{
    LogCapture log;
    qorb_object_memory_t *m = QORBObjectMemoryAlloc();
    // These values need more than 32 bits. A dump that cut them to 32 bits would print flags as
    // 0x5 instead of 0x100000005, and the expected line would not match.
    m->start = 0x7f0012345678ull;
    m->end = 0x7f00123456ffull;
    m->flags = 0x100000005ull;
    m->type = 2;
    m->file = full_file("/lib/x.so");
    QORBObjectMemoryDump(m);
    EXPECT_TRUE(log.has_line(7, "[MemObject] version=1, start=0x7f0012345678, end=0x7f00123456ff, "
                                "flags=0x100000005, type=2, mode=0"));
    EXPECT_TRUE(log.has_line(7, "[MemObject] dump memory file object start"));
    // md5 seeded 0xa0 over 16 bytes prints as lowercase hex a0…af. sha1 is seeded 1, so it starts
    // 0102.
    EXPECT_TRUE(log.contains("[FILEOBJ] md5=a0a1a2a3a4a5a6a7a8a9aaabacadaeaf, sha1=0102"));
    QORBObjectMemoryFree(m);

    qorb_object_process_t *p = full_process(9);
    QORBObjectProcessDump(p);
    EXPECT_TRUE(log.contains("[PROCOBJ] version=1, pid=9, tid=0, ppid=0, sid=0, name=0123456789abcdef, "
                             "cmdline=\"sh -c true\", cid=cid"));
    QORBObjectProcessFree(p);

    qorb_object_tag *t = tag_chain(2);
    QORBObjectTagDump(t);
    // In a two-tag chain the second tag, whose evtID is 1, is printed with the label TagObj-1.
    EXPECT_TRUE(log.contains("[TagObj-1] version=2, evtID=1, evtName=tag1,"));
    QORBObjectTagFree(t);

    qorb_object_file_t *bare = QORBObjectFileAlloc();
    QORBObjectFileDump(bare);
    // A file object with no digests set prints empty values after each equals sign.
    EXPECT_TRUE(log.has_line(7, "[FILEOBJ] md5=, sha1=, sha256="));
    QORBObjectFileFree(bare);
}

TEST(BehaviorObjects, TagClonesAreDeepAndInOrder)
{
    qorb_object_tag *chain = tag_chain(3);
    qorb_object_tag *clone = QORBObjectTagClone(chain);
    ASSERT_NE(nullptr, clone);
    int n = 0;
    for (qorb_object_tag *a = chain, *b = clone; a != nullptr; a = a->next, b = b->next, n++) {
        ASSERT_NE(nullptr, b);
        // Distinct node addresses and distinct name buffers with equal contents show that the
        // clone is deep and keeps the chain's order.
        EXPECT_NE(a, b);
        EXPECT_NE(a->evtName, b->evtName);
        EXPECT_STREQ(a->evtName, b->evtName);
        EXPECT_EQ(a->evtID, b->evtID);
    }
    EXPECT_EQ(3, n);
    QORBObjectTagFree(chain);
    QORBObjectTagFree(clone);

    qorb_object_tag *singles[2] = {tag(10, "first"), tag(20, "second")};
    // QORBObjectTagArrayClone links copies of the array entries in array order and ignores each
    // entry's own next, so the tag with id 99 must not appear. That extra tag is released later
    // when singles[0] is freed, because freeing a tag frees its chain.
    singles[0]->next = tag(99, "not cloned");   /* only the single tags */
    qorb_object_tag *linked = QORBObjectTagArrayClone(singles, 2);
    ASSERT_NE(nullptr, linked);
    EXPECT_STREQ("first", linked->evtName);
    ASSERT_NE(nullptr, linked->next);
    EXPECT_STREQ("second", linked->next->evtName);
    EXPECT_EQ(nullptr, linked->next->next);
    // A zero count and a null chain are both expected to yield nullptr.
    EXPECT_EQ(nullptr, QORBObjectTagArrayClone(singles, 0));
    EXPECT_EQ(nullptr, QORBObjectTagClone(nullptr));
    QORBObjectTagFree(linked);
    QORBObjectTagFree(singles[0]);
    QORBObjectTagFree(singles[1]);
}

TEST(BehaviorEvents, FreeReleasesHeaderPartsAndTagChain)
{
    qorb_process_exec_pre_t *e = QORBProcessExecPreAlloc();
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(1u, e->header.version);
    e->subject = full_process(1);
    e->object = full_file("/bin/ls");
    e->targetFile = full_file("/tmp/t");
    e->tag = tag_chain(3);
    // The header owns both a data buffer with its own release callback and a plug-in with
    // cf_Release. Free is expected to call each of them once.
    e->header.data = malloc(16);
    e->header.data_release = count_data_release;
    e->header.ioplugin = (qorb_ioplugin *)calloc(1, sizeof(qorb_ioplugin));
    e->header.ioplugin->cf_Release = count_plugin_release;
    g_releases = 0;
    QORBProcessExecPreFree(e);
    // The expected 2 is one data_release call plus one cf_Release call.
    EXPECT_EQ(2, g_releases);

    qorb_process_exec_post_t *post = QORBProcessExecPostAlloc();
    post->subject = full_process(1);
    post->object = full_process(2);
    post->targetFile = full_file("/x");
    post->tag = tag_chain(1);
    post->header.data = malloc(4);   /* no release function: freed plainly */
    QORBProcessExecPostFree(post);

    qorb_process_clone_t *cl = QORBProcessCloneAlloc();
    cl->subject = full_process(1);
    cl->object = full_process(2);
    QORBProcessCloneFree(cl);
    qorb_process_mmap_t *mm = QORBProcessMmapAlloc();
    mm->object = full_file("/lib/y.so");
    QORBProcessMmapFree(mm);
    qorb_process_terminate_t *te = QORBProcessTerminateAlloc();
    te->object = full_process(3);
    QORBProcessTerminateFree(te);
    qorb_process_common_t *co = QORBProcessCommonAlloc();
    co->tag = tag_chain(2);
    QORBProcessCommonFree(co);
    qorb_network_event_t *ne = QORBNetworkEventAlloc();
    ne->object = QORBObjectNetConnAlloc();
    ne->object->remoteAddr = strdup("1.2.3.4");
    QORBNetworkEventFree(ne);
    qorb_dnsquery_event_t *de = QORBDNSQueryEventAlloc();
    de->object = QORBObjectDNSQueryAlloc();
    de->object->queryPath = strdup("q");
    QORBDNSQueryEventFree(de);

    // Every event Free, including those for kinds not built above, is expected to accept nullptr.
    QORBProcessExecPreFree(nullptr);
    QORBProcessExecPostFree(nullptr);
    QORBProcessCloneFree(nullptr);
    QORBProcessMmapFree(nullptr);
    QORBProcessTerminateFree(nullptr);
    QORBProcessCommonFree(nullptr);
    QORBProcessSuspiciousFree(nullptr);
    QORBNetworkEventFree(nullptr);
    QORBDNSQueryEventFree(nullptr);
    QORBFileCommonFree(nullptr);
}

TEST(BehaviorEvents, SuspiciousEventFreesByKind)
{
    // Each case pairs a kind number with a factory. make runs twice per case so that the source
    // and the target each own a separate object. Kinds 0, 8 and 9 carry plain text, and kinds 1 to
    // 7 carry file, process, netconn, DNS query, memory, API call and tag objects.
    struct Case {
        int kind;
        void *(*make)();
    } cases[] = {
        {0, [] { return (void *)strdup("text"); }},
        {8, [] { return (void *)strdup("text"); }},
        {9, [] { return (void *)strdup("text"); }},
        {1, [] { return (void *)full_file("/f"); }},
        {2, [] { return (void *)full_process(5); }},
        {3, [] { return (void *)QORBObjectNetConnAlloc(); }},
        {4, [] { return (void *)QORBObjectDNSQueryAlloc(); }},
        {5, [] { return (void *)QORBObjectMemoryAlloc(); }},
        {6, [] { return (void *)QORBObjectAPICallAlloc(); }},
        {7, [] { return (void *)tag_chain(2); }},
    };
    // Nothing is asserted here. The Free must choose the right release for srcType and targetType,
    // otherwise ASan reports the leak or the bad free.
    for (const Case &c : cases) {
        qorb_process_suspicious_t *e = QORBProcessSuspiciousAlloc();
        e->owner = full_process(1);
        e->srcType = c.kind;
        e->sourceObject = c.make();
        e->targetType = c.kind;
        e->targetObject = c.make();
        e->tag = tag_chain(1);
        QORBProcessSuspiciousFree(e);   /* ASan reports what is left */
    }
}

// Kind 11 is outside the known kinds. Free is expected to log it at level 7 and leave that object
// alone, while the known source kind 1 is still freed.
TEST(BehaviorEvents, SuspiciousEventLeavesUnknownKindAlone)
{
    LogCapture log;
    qorb_object_file_t *foreign = full_file("/unknown");
    qorb_process_suspicious_t *e = QORBProcessSuspiciousAlloc();
    e->srcType = 1;
    e->sourceObject = full_file("/src");
    e->targetType = 11;
    e->targetObject = foreign;
    QORBProcessSuspiciousFree(e);
    EXPECT_TRUE(log.has_line(7, "Unknown object type 11"));
    EXPECT_STREQ("/unknown", foreign->path);   /* untouched */
    // The test still owns the object Free left alone, so it frees it here.
    QORBObjectFileFree(foreign);
}

// Alloc is expected to create the scan request along with the event. Both the header and the scan
// request point at one plug-in, and a release count of 1 shows it is released exactly once rather
// than once per holder.
TEST(BehaviorEvents, FileEventOwnsOnePluginThroughItsHeader)
{
    qorb_file_common_t *e = QORBFileCommonAlloc();
    ASSERT_NE(nullptr, e);
    ASSERT_NE(nullptr, e->scan_request);
    qorb_ioplugin *plugin = (qorb_ioplugin *)calloc(1, sizeof(qorb_ioplugin));
    plugin->cf_Release = count_plugin_release;
    e->header.ioplugin = plugin;
    e->scan_request->ioplugin = plugin;   /* the same plug-in */
    e->scan_request->target = strdup("/srv/file");
    e->subject = full_process(3);
    g_releases = 0;
    QORBFileCommonFree(e);
    EXPECT_EQ(1, g_releases);
}

TEST(BehaviorEvents, DumpNamesEachPart)
{
    LogCapture log;
    qorb_process_exec_pre_t *e = QORBProcessExecPreAlloc();
    e->header.opType = 0x10;
    snprintf(e->header.uuid, sizeof(e->header.uuid), "u-1");
    e->subject = full_process(1);
    e->tag = tag_chain(1);
    QORBProcessExecPreDump(e);
    EXPECT_TRUE(log.has_line(7, "Dump QORB process pre exec event start"));
    // opType prints as eight zero-padded hex digits, so 0x10 becomes 0x00000010.
    EXPECT_TRUE(log.has_line(7, "[ProcessPreExecEvt] version=1, uuid=u-1, opType=0x00000010, opTime=0"));
    EXPECT_TRUE(log.has_line(7, "dump process pre exec event subject:"));
    // The targetFile heading is expected even though targetFile was never set.
    EXPECT_TRUE(log.has_line(7, "dump process pre exec event targetFile:"));
    EXPECT_TRUE(log.has_line(7, "dump process pre exec event tag:"));
    EXPECT_TRUE(log.has_line(7, "Dump QORB process pre exec event end"));
    QORBProcessExecPreFree(e);

    qorb_process_suspicious_t *s = QORBProcessSuspiciousAlloc();
    s->srcType = 0;
    s->sourceObject = strdup("payload text");
    s->targetType = 3;
    // Source kind 0 is text, so its payload prints as a raw line. Target kind 3 has no object set.
    QORBProcessSuspiciousDump(s);
    EXPECT_TRUE(log.contains("[ProcessSuspiciousEvt] version=1, uuid=, opType=0x00000000, opTime=0, evtType=0, "
                             "accessType=0, srcType=0, targetType=3"));
    EXPECT_TRUE(log.has_line(7, "dump process suspicious event sourceObject:"));
    EXPECT_TRUE(log.has_line(7, "payload text"));
    QORBProcessSuspiciousFree(s);

    qorb_file_common_t *f = QORBFileCommonAlloc();
    f->scan_request->target = strdup("/srv/x");
    f->scan_request->target_size = 42;
    f->scan_request->scan_flags = 0x1000;
    QORBFileCommonDump(f);
    // target_size prints as size, and scan_flags prints as option with eight hex digits.
    EXPECT_TRUE(log.has_line(7, "[FileCommonEvt] dump scan_request: size=42, option=0x00001000, path=/srv/x"));
    QORBFileCommonFree(f);

    qorb_dnsquery_event_t *d = QORBDNSQueryEventAlloc();
    QORBDNSQueryEventDump(d);
    EXPECT_TRUE(log.has_line(7, "Dump QORB DNS query event start"));
    // The DNS query event dump labels its header line NetworkEvt.
    EXPECT_TRUE(log.contains("[NetworkEvt] version=1"));
    QORBDNSQueryEventFree(d);
}

TEST(BehaviorReports, BmReportLayoutAndFree)
{
    // Adding, removing or resizing any field changes this size and stops compilation here.
    static_assert(sizeof(qorb_bm_report_event_t) == 352, "read by the command handler");
    qorb_bm_report_event_t *r = qorb_event_bm_report_new();
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(nullptr, r->malware_name);   /* reported as the default name */
    // Each of these 22 string fields gets a heap copy, so the report free has to release every one
    // of them.
    char **strings[] = {&r->policy_id, &r->section_id, &r->file_path, &r->command_line, &r->target,
                        &r->user_name, &r->group_name, &r->file_md5, &r->file_sha1, &r->file_sha256,
                        &r->cve, &r->mitre, &r->malware_name, &r->report_text1, &r->report_text2,
                        &r->report_text3, &r->obj_command_line, &r->obj_user_name, &r->target_md5,
                        &r->target_sha1, &r->target_sha256, &r->process_chain};
    for (char **s : strings)
        *s = strdup("x");
    qorb_event_bm_report_free(r);
    qorb_event_bm_report_free(nullptr);
}

TEST(BehaviorReports, AdcReportOwnsItsItems)
{
    // A new report starts with config_id 0, empty sha1 and vm_uuid strings, and empty items and
    // engine_version.
    qorb_adc_report_event_s *r = qorb_event_adc_report_new();
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(0, r->config_id);
    EXPECT_STREQ("", r->file_sha1);
    EXPECT_STREQ("", r->vm_uuid);
    EXPECT_TRUE(r->items.empty());
    EXPECT_TRUE(r->engine_version.empty());
    // Items are raw pointers from new, and the report free is expected to delete each of them.
    r->items.push_back(new qorb_adc_report_item{"/usr/bin/evil", "/etc/shadow"});
    r->items.push_back(new qorb_adc_report_item{"/bin/a", "/b"});
    r->policy_id = "policy";
    qorb_event_adc_report_free(r);
    qorb_event_adc_report_free(nullptr);
}

TEST(BehaviorReports, EngineConfigsInitAndCopy)
{
    // Fields are set to non-default values first, so the checks below show that init resets them:
    // enabled, action and exclusions go back to zero or empty, and init returns 1.
    qorb_bmengine_config bm;
    bm.enabled = 1;
    bm.action = 7;
    bm.path_exclusions = {"/tmp"};
    EXPECT_EQ(1, qorb_bm_config_init(&bm));
    EXPECT_EQ(0, bm.enabled);
    EXPECT_EQ(0, bm.action);
    EXPECT_TRUE(bm.path_exclusions.empty());
    bm.report_enabled = 1;
    bm.detection_level = 3;
    bm.path_exclusions = {"/a", "/b"};
    qorb_bmengine_config bm2;
    qorb_bm_config_init(&bm2);
    // Copy returns 1 after copying scalars and exclusion lists, and 0 when given a null source.
    // Init returns 0 for null.
    EXPECT_EQ(1, qorb_bm_config_copy(&bm, &bm2));
    EXPECT_EQ(1, bm2.report_enabled);
    EXPECT_EQ(3, bm2.detection_level);
    EXPECT_EQ(bm.path_exclusions, bm2.path_exclusions);
    EXPECT_EQ(0, qorb_bm_config_copy(nullptr, &bm2));
    EXPECT_EQ(0, qorb_bm_config_init(nullptr));

    qorb_brask_config br;
    // Brask init sets ransomware detection on, detection and prevention levels to 2, and enabled
    // to 0.
    EXPECT_EQ(1, qorb_brask_config_init(&br));
    EXPECT_EQ(1, br.ransomware_detection);
    EXPECT_EQ(2, br.detection_level);
    EXPECT_EQ(2, br.prevention_level);
    EXPECT_EQ(0, br.enabled);
    br.rule_exclusions = {"R1"};
    qorb_brask_config br2;
    // br2 is not initialised first; copy is expected to fill every checked field. A null
    // destination makes copy return 0.
    EXPECT_EQ(1, qorb_brask_config_copy(&br, &br2));
    EXPECT_EQ(br.rule_exclusions, br2.rule_exclusions);
    EXPECT_EQ(2, br2.prevention_level);
    EXPECT_EQ(0, qorb_brask_config_copy(&br, nullptr));
}

} // namespace
