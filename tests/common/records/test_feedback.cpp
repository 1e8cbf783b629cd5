/* Feedback documents: the suspicious-object document and the
 * artifact-feedback request and answer. */
#include <gtest/gtest.h>

#include <cjson/cJSON.h>
#include <glib.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "log_capture.h"
#include "qorb_feedback.h"

namespace {

/* Parses a document produced by the code under test. */
struct Doc {
    // A null text leaves root null without calling the parser. cJSON_Parse also gives null on
    // malformed text, so a null root covers both a missing and an unparsable document, and tests
    // check root before reading it.
    explicit Doc(const char *text) : root(text != nullptr ? cJSON_Parse(text) : nullptr) {}
    // cJSON_Delete accepts a null root, so a failed parse needs no special case here.
    ~Doc() { cJSON_Delete(root); }
    // Copying is deleted because two copies would each delete the same tree.
    Doc(const Doc &) = delete;
    Doc &operator=(const Doc &) = delete;

    // Collects only top-level member names into a set, so order and repeats are lost. Tests that
    // care about key order walk the tree themselves.
    std::set<std::string> keys() const
    {
        std::set<std::string> k;
        const cJSON *it;
        cJSON_ArrayForEach(it, root) k.insert(it->string);
        return k;
    }
    // The lookup is case-sensitive, so a key that differs only in case counts as absent. A null
    // root also gives null.
    const cJSON *get(const char *key) const { return cJSON_GetObjectItemCaseSensitive(root, key); }
    // An absent or non-string member comes back as "<missing>", so a failed comparison prints a
    // readable value instead of crashing on a null pointer.
    std::string str(const char *key) const
    {
        const cJSON *it = get(key);
        return cJSON_IsString(it) ? it->valuestring : std::string("<missing>");
    }
    // -1 marks an absent or non-number member. Every expected number in these tests is zero or
    // positive, so -1 never matches by accident.
    double num(const char *key) const
    {
        const cJSON *it = get(key);
        return cJSON_IsNumber(it) ? it->valuedouble : -1;
    }

    // Owned by this Doc and freed in the destructor; null when the text was null or did not parse.
    cJSON *root;
};

// Calls the converter and records a test failure if it returns null. It copies the text into a
// std::string so the returned buffer can be released with free at once; a null result becomes "".
std::string convert(qorb_feedback_metadata *m)
{
    char *text = qorb_event_convert_feedback_metadata_to_json_string(m);
    EXPECT_NE(nullptr, text);
    std::string s = text != nullptr ? text : "";
    free(text);
    return s;
}

// Accepts only the 36-character uppercase form: hyphens at 8, 13, 18 and 23, the digit '4' at 14,
// one of 8, 9, A or B at 19, and uppercase hex digits elsewhere. A lowercase GUID fails.
bool is_guid(const std::string &g)
{
    if (g.size() != 36 || g[8] != '-' || g[13] != '-' || g[18] != '-' || g[23] != '-' || g[14] != '4')
        return false;
    if (std::string("89AB").find(g[19]) == std::string::npos)
        return false;
    // Skips the four hyphen positions; every other character must be one of 0-9 or A-F.
    for (size_t i = 0; i < g.size(); i++)
        if (i != 8 && i != 13 && i != 18 && i != 23 && std::string("0123456789ABCDEF").find(g[i]) == std::string::npos)
            return false;
    return true;
}

// Even an all-zero record yields exactly these six keys, including a freshly generated GUID and a
// digits-only log date.
TEST(SuspiciousFeedback, ZeroedRecordGivesTheFixedKeysOnly)
{
    // calloc gives a record with every pointer null and every number zero. It is released by
    // qorb_event_free_feedback_metadata, not by free.
    qorb_feedback_metadata *m = (qorb_feedback_metadata *)calloc(1, sizeof(*m));
    // The temporary string from convert lives until the end of this full expression, so c_str()
    // stays valid while Doc parses it.
    Doc d(convert(m).c_str());
    ASSERT_NE(nullptr, d.root);
    EXPECT_EQ((std::set<std::string>{"eventType", "suspiciousLogEventGUID", "scanType", "objFileRemoteAccess",
                                     "logDate", "additionalData"}),
              d.keys());
    EXPECT_EQ("SuspiciousLogEvent", d.str("eventType"));
    EXPECT_TRUE(is_guid(d.str("suspiciousLogEventGUID"))) << d.str("suspiciousLogEventGUID");
    // scanType is written with the value 0 here and 3 in the full record, yet left out when the
    // value is 5 and only wlx_info is set. Whether the key appears therefore depends on more than
    // scan_type alone.
    EXPECT_EQ(0, d.num("scanType"));
    EXPECT_TRUE(cJSON_IsFalse(d.get("objFileRemoteAccess")));
    // logDate must be a non-empty string made only of digits. Its exact value is not pinned.
    std::string date = d.str("logDate");
    EXPECT_FALSE(date.empty());
    EXPECT_EQ(std::string::npos, date.find_first_not_of("0123456789")) << date;
    // additionalData is JSON text carried as a string. With no extras set, it still holds empty
    // urvo and wlx objects under extra_info, in that order.
    EXPECT_EQ("{\"extra_info\":{\"urvo\":{},\"wlx\":{}}}", d.str("additionalData"));
    qorb_event_free_feedback_metadata(m);
}

// Sets every string and number field, then checks that each appears under its own key with the
// same value.
TEST(SuspiciousFeedback, FullRecordWritesEveryKeyAndStaysUnchanged)
{
    qorb_feedback_metadata *m = (qorb_feedback_metadata *)calloc(1, sizeof(*m));
    // Pairs each char* field's address with its key, so filling and checking share one table and a
    // new field needs just one row.
    struct {
        char **field;
        const char *key;
    } strings[] = {
        {&m->event_guid, "eventGUID"}, {&m->infected_file_path, "infectedFilePath"},
        {&m->policy_id, "policyId"}, {&m->section_id, "sectionId"}, {&m->target, "target"},
        {&m->file_sha1, "fileSha1"}, {&m->file_sha256, "fileSha256"}, {&m->file_md5, "fileMd5"},
        {&m->command_line, "commandLine"}, {&m->obj_file_base_name, "objFileBaseName"},
        {&m->obj_file_path, "objFilePath"}, {&m->obj_file_size, "objFileSize"},
        {&m->obj_file_sha1, "objFileSHA1"}, {&m->obj_file_sha256, "objFileSHA256"},
        {&m->obj_file_md5, "objFileMD5"}, {&m->obj_file_modification_time, "objFileModificationTime"},
        {&m->obj_command_line, "objCommandLine"}, {&m->obj_process_user_name, "objProcessUserName"},
        {&m->obj_process_launch_time, "objProcessLaunchTime"}, {&m->operation, "operation"},
        {&m->detection_time, "detectionTime"},
    };
    // Each value embeds its key and a pair of double quotes, so a swapped key or a missing escape
    // shows up as a mismatch.
    for (auto &s : strings)
        *s.field = strdup((std::string("v:") + s.key + " \"quoted\"").c_str());
    // 4000000000 is above INT32_MAX. A signed 32-bit conversion would turn it negative, and the
    // comparison as a double would then fail.
    struct {
        uint32_t *field;
        const char *key;
        uint32_t value;
    } numbers[] = {
        {&m->scan_type, "scanType", 3}, {&m->target_type, "targetType", 1},
        {&m->pellam_maturity, "pellamMaturityValue", 4000000000u}, {&m->pellam_prevalence, "pellamPrevalenceValue", 5},
        {&m->obj_file_true_type, "objFileTrueType", 6}, {&m->obj_file_sub_true_type, "objFileSubTrueType", 7},
        {&m->obj_process_pid, "objProcessPid", 8},
    };
    for (auto &n : numbers)
        *n.field = n.value;
    m->obj_file_remote_access = true;
    // process_chain is a cJSON tree that this test never deletes itself. It is left for the
    // record's free function, together with the duplicated strings.
    m->process_chain = cJSON_Parse("[{\"pid\":1,\"name\":\"init\"}]");
    m->urvo_info = strdup("{\"rule\":\"R1\"}");

    Doc d(convert(m).c_str());
    ASSERT_NE(nullptr, d.root);
    for (auto &s : strings)
        EXPECT_EQ(std::string("v:") + s.key + " \"quoted\"", d.str(s.key)) << s.key;
    for (auto &n : numbers)
        EXPECT_EQ((double)n.value, d.num(n.key)) << n.key;
    EXPECT_TRUE(cJSON_IsTrue(d.get("objFileRemoteAccess")));
    EXPECT_EQ(strings[0].field[0], m->event_guid);   /* the record is only read */
    // Conversion leaves process_chain in place; it is neither taken nor cleared.
    ASSERT_NE(nullptr, m->process_chain);

    /* The additional data are a nested document carried as a string. */
    ASSERT_TRUE(cJSON_IsString(d.get("additionalData")));
    // additionalData is parsed again as a separate document.
    Doc add(d.str("additionalData").c_str());
    ASSERT_NE(nullptr, add.root);
    const cJSON *chain = add.get("process_chain_info");
    ASSERT_TRUE(cJSON_IsArray(chain));
    // The chain in additionalData must equal the record's tree under a case-sensitive comparison.
    EXPECT_TRUE(cJSON_Compare(chain, m->process_chain, 1));
    const cJSON *extra = add.get("extra_info");
    // urvo_info is embedded as a parsed object under extra_info.urvo, not as a string.
    EXPECT_STREQ("R1", cJSON_GetObjectItem(cJSON_GetObjectItem(extra, "urvo"), "rule")->valuestring);
    // wlx stays an empty object when wlx_info is unset.
    EXPECT_TRUE(cJSON_IsObject(cJSON_GetObjectItem(extra, "wlx")));
    qorb_event_free_feedback_metadata(m);
}

// With scan type 5 and only wlx_info set, scanType is left out, while wlx_info still appears
// parsed under extra_info.wlx.
TEST(SuspiciousFeedback, ScanTypeOnlyWithoutArtifactInfo)
{
    qorb_feedback_metadata *m = (qorb_feedback_metadata *)calloc(1, sizeof(*m));
    m->scan_type = 5;
    m->wlx_info = strdup("{\"artifacts\":2}");
    Doc d(convert(m).c_str());
    EXPECT_EQ(nullptr, d.get("scanType"));
    Doc add(d.str("additionalData").c_str());
    const cJSON *wlx = cJSON_GetObjectItem(add.get("extra_info"), "wlx");
    // valueint 2 shows that the wlx text was parsed into an object, not copied as a string.
    EXPECT_EQ(2, cJSON_GetObjectItem(wlx, "artifacts")->valueint);
    qorb_event_free_feedback_metadata(m);
}

// Unlike the all-zero record, which writes urvo as {}, urvo text that fails to parse drops the
// urvo key completely.
TEST(SuspiciousFeedback, ExtraTextThatIsNotJsonIsLeftOut)
{
    qorb_feedback_metadata *m = (qorb_feedback_metadata *)calloc(1, sizeof(*m));
    m->urvo_info = strdup("{not json");
    Doc d(convert(m).c_str());
    // This exact-text comparison also pins the compact printing and shows extra_info holding only
    // wlx.
    EXPECT_EQ("{\"extra_info\":{\"wlx\":{}}}", d.str("additionalData"));
    qorb_event_free_feedback_metadata(m);
}

/* Paths and names are any user's bytes: the document stays UTF-8 (JSON for
 * a strict reader), each ill-formed sequence carried as U+FFFD. */
TEST(SuspiciousFeedback, BytesThatAreNotUTF8AreCarriedAsReplacements)
{
    const std::string fffd = "\xef\xbf\xbd";
    qorb_feedback_metadata *m = (qorb_feedback_metadata *)calloc(1, sizeof(*m));
    m->infected_file_path = strdup("/tmp/a\xff\xfe\x01" "b");
    m->command_line = strdup("run \xc3");
    m->obj_file_base_name = strdup("\xed\xa0\x80.exe");   /* a surrogate */
    // The bad byte sits inside a tree that was already parsed, so the replacement has to reach
    // nested strings and not just the record's char* fields.
    m->process_chain = cJSON_Parse("[{\"pid\":1,\"name\":\"in\xffit\"}]");
    m->urvo_info = strdup("{\"v\xfe\":\"x\"}");
    std::string text = convert(m);
    // The whole output is checked with GLib's validator, apart from whatever cJSON accepts when
    // parsing.
    EXPECT_TRUE(g_utf8_validate(text.c_str(), (gssize)text.size(), nullptr)) << text;

    Doc d(text.c_str());
    EXPECT_EQ("/tmp/a" + fffd + fffd + "\x01" "b", d.str("infectedFilePath"));
    EXPECT_EQ("run " + fffd, d.str("commandLine"));
    EXPECT_EQ(fffd + fffd + fffd + ".exe", d.str("objFileBaseName"));
    Doc add(d.str("additionalData").c_str());
    const cJSON *chain = cJSON_GetObjectItem(cJSON_GetArrayItem(add.get("process_chain_info"), 0), "name");
    ASSERT_TRUE(cJSON_IsString(chain));
    EXPECT_EQ("in" + fffd + "it", std::string(chain->valuestring));
    const cJSON *urvo = cJSON_GetObjectItem(add.get("extra_info"), "urvo");
    ASSERT_NE(nullptr, urvo);
    EXPECT_NE(nullptr, cJSON_GetObjectItemCaseSensitive(urvo, ("v" + fffd).c_str()));
    /* the record itself keeps what it was given */
    EXPECT_EQ(std::string("run \xc3"), m->command_line);
    qorb_event_free_feedback_metadata(m);
}

// A null record gives empty text, and freeing null logs a message instead of crashing.
TEST(SuspiciousFeedback, NullInputGivesEmptyTextAndLogs)
{
    LogCapture log;
    // The converter has to return a non-null empty string for null input; a null return would trip
    // the EXPECT_NE inside convert.
    EXPECT_EQ("", convert(nullptr));
    EXPECT_TRUE(log.has_line(3, "[SuspEvt] Input data is NULL!"));
    qorb_event_free_feedback_metadata(nullptr);
    EXPECT_TRUE(log.has_line(3, "[SuspEvt] Received NULL data pointer"));
}

/* ---- artifact-feedback request ---- */

struct ParseCase {
    // Expected values for one parsed request. A nullptr string means the parsed field must be
    // null.
    const char *text;
    const char *triggerer;
    uint64_t trigger_time;
    uint32_t actions;
    int32_t subject_pid;
    int32_t object_type;
    const char *object_filepath;
    const char *object_url;
    int32_t object_pid;
};

// Each row holds request text and the fields the parser should produce; any key that is absent or
// mistyped must leave its field zero or null.
TEST(WlxRequest, ParserFollowsKeysAndTypes)
{
    // Rows show: "files" matches file (1) by prefix; "procedure" and "dir" give 0. file_backup is
    // 1 and folder_backup is 2, so both give 3, but one unknown string zeroes the whole set. A
    // number 7 next to folder_backup and object_process_dump gives 2. eventTriggerTime is read
    // only from a string: "123abc" gives 123, "abc" gives 0, and an overflowing value saturates at
    // UINT64_MAX.
    const ParseCase cases[] = {
        {"{}", nullptr, 0, 0, 0, 0, nullptr, nullptr, 0},
        {"{\"triggerer\":\"xdr\",\"eventTriggerTime\":\"1700000000123\",\"subjectPID\":42,"
         "\"objectType\":\"file\",\"wlxArtifactActions\":[\"file_backup\"],"
         "\"objectInfo\":{\"objectFilepath\":\"/tmp/x\",\"objectUrl\":\"http://h/\",\"objectPID\":7}}",
         "xdr", 1700000000123ull, 1, 42, 1, "/tmp/x", "http://h/", 7},
        /* values match by prefix */
        {"{\"objectType\":\"files\"}", nullptr, 0, 0, 0, 1, nullptr, nullptr, 0},
        {"{\"objectType\":\"procedure\"}", nullptr, 0, 0, 0, 0, nullptr, nullptr, 0},
        {"{\"objectType\":\"dir\"}", nullptr, 0, 0, 0, 0, nullptr, nullptr, 0},
        /* action sets */
        {"{\"wlxArtifactActions\":[\"folder_backup\",\"file_backup\"]}", nullptr, 0, 3, 0, 0, nullptr, nullptr, 0},
        {"{\"wlxArtifactActions\":[\"file_backup\",\"bogus\",\"folder_backup\"]}", nullptr, 0, 0, 0, 0, nullptr,
         nullptr, 0},
        {"{\"wlxArtifactActions\":[7,\"folder_backup\",\"object_process_dump\"]}", nullptr, 0, 2, 0, 0, nullptr,
         nullptr, 0},
        /* mistyped or missing keys leave their fields zero */
        {"{\"eventTriggerTime\":12345,\"triggerer\":5,\"subjectPID\":\"9\",\"objectType\":1}", nullptr, 0, 0, 0, 0,
         nullptr, nullptr, 0},
        {"{\"eventTriggerTime\":\"123abc\"}", nullptr, 123, 0, 0, 0, nullptr, nullptr, 0},
        {"{\"eventTriggerTime\":\"abc\"}", nullptr, 0, 0, 0, 0, nullptr, nullptr, 0},
        {"{\"eventTriggerTime\":\"99999999999999999999999\"}", nullptr, UINT64_MAX, 0, 0, 0, nullptr, nullptr, 0},
        {"{\"wlxArtifactActions\":\"file_backup\",\"objectInfo\":[1]}", nullptr, 0, 0, 0, 0, nullptr, nullptr, 0},
        {"{\"objectInfo\":{\"objectFilepath\":3,\"objectPID\":\"x\"}}", nullptr, 0, 0, 0, 0, nullptr, nullptr, 0},
    };
    // Each row is parsed and freed on its own, so one row's state cannot leak into the next.
    for (const ParseCase &c : cases) {
        qorb_wlx_input_t *in = qorb_event_parse_json_to_wlx_input_t(c.text);
        // Any valid JSON object, even {}, must give a record.
        ASSERT_NE(nullptr, in) << c.text;
        // A nullptr expectation requires a null field; otherwise the strings must be equal.
        auto same = [&](const char *want, const char *got) {
            if (want == nullptr) {
                EXPECT_EQ(nullptr, got) << c.text;
            } else {
                EXPECT_STREQ(want, got) << c.text;
            }
        };
        same(c.triggerer, in->triggerer);
        // None of these inputs sets event_guid, and the parser leaves it null in every case.
        EXPECT_EQ(nullptr, in->event_guid);
        EXPECT_EQ(c.trigger_time, in->trigger_time) << c.text;
        EXPECT_EQ(c.actions, in->actions) << c.text;
        EXPECT_EQ(c.subject_pid, in->subject_pid) << c.text;
        EXPECT_EQ(c.object_type, in->object_type) << c.text;
        same(c.object_filepath, in->object_filepath);
        same(c.object_url, in->object_url);
        EXPECT_EQ(c.object_pid, in->object_pid) << c.text;
        qorb_event_free_wlx_input_t(in);
    }
}

TEST(WlxRequest, NoticesForUnknownValues)
{
    LogCapture log;
    qorb_event_free_wlx_input_t(qorb_event_parse_json_to_wlx_input_t("{\"objectType\":\"dir\"}"));
    EXPECT_TRUE(log.has_line(3, "[WLX] Unknown object type dir"));
    // Clears what was captured so the checks below see only the later calls.
    log.lines.clear();
    qorb_event_free_wlx_input_t(qorb_event_parse_json_to_wlx_input_t("{\"objectType\":\"procedure\"}"));
    // "procedure" gives 0 without raising the unknown-type notice that "dir" raises.
    EXPECT_FALSE(log.contains("Unknown object type"));
    qorb_event_free_wlx_input_t(qorb_event_parse_json_to_wlx_input_t("{\"wlxArtifactActions\":[\"zap\"]}"));
    EXPECT_TRUE(log.has_line(3, "[WLX] Unknown wlxArtifactAction type zap"));
}

TEST(WlxRequest, TextThatIsNotJsonGivesNothing)
{
    LogCapture log;
    // Empty text, plain words, truncated objects, trailing text after a complete object and an
    // unclosed array must all give null.
    for (const char *bad : {"", "not json", "{\"a\":", "{} trailing", "[1,2"}) {
        EXPECT_EQ(nullptr, qorb_event_parse_json_to_wlx_input_t(bad)) << bad;
    }
    EXPECT_TRUE(log.has_line(3, "[WLX] JSON parsing failed!"));
    // A failed parse also logs where the parser stopped.
    EXPECT_TRUE(log.contains("[WLX] Error before "));
    // Null text gives null with its own message, apart from the parse failure above.
    EXPECT_EQ(nullptr, qorb_event_parse_json_to_wlx_input_t(nullptr));
    EXPECT_TRUE(log.has_line(3, "[WLX] ctx is NULL!"));
    qorb_event_free_wlx_input_t(nullptr);
}

/* ---- artifact-feedback answer ---- */

struct Answer {
    // Builds the smallest answer that converts: a GUID, a triggerer, action 1 and three strings.
    // fb.input points at this object's own member, so an Answer must not be copied; a copy would
    // point into the original and free the same strings twice.
    Answer()
    {
        in.event_guid = strdup("G-1");
        in.triggerer = strdup("xdr");
        in.actions = 1;
        fb.input = &in;
        fb.pattern_version = strdup("1.2.3");
        fb.artifact_folder = strdup("/var/wlx");
        fb.engine_version = strdup("9.9");
    }
    // Tests that remove a field free it and set it to null first, so these free calls see either
    // owned memory or null.
    ~Answer()
    {
        free(in.event_guid);
        free(in.triggerer);
        free(fb.pattern_version);
        free(fb.artifact_folder);
        free(fb.engine_version);
        for (qorb_wlx_artifact_t &a : arts) {
            free(a.file_name);
            free(a.path);
            free(a.hash);
        }
    }
    // status -2, the 13-digit creation time and last access -1 check negative and
    // wider-than-32-bit values. A null name or path stays null.
    void add(const char *name, int action, const char *path)
    {
        qorb_wlx_artifact_t a = {};
        a.file_name = name != nullptr ? strdup(name) : nullptr;
        a.action = action;
        a.status = -2;
        a.creation_time = 1600000000000ll;
        a.last_access_time = -1;
        a.last_write_time = 3;
        a.path = path != nullptr ? strdup(path) : nullptr;
        a.hash = strdup("abc");
        arts.push_back(a);
    }
    // The pointer array is rebuilt on every call because push_back into arts can move the
    // artifacts and leave old pointers dangling. With no artifacts, count is 0 and artifacts is
    // null. A null result becomes "<null>", which no JSON answer can equal.
    std::string convert()
    {
        ptrs.clear();
        for (qorb_wlx_artifact_t &a : arts)
            ptrs.push_back(&a);
        fb.count = (uint32_t)ptrs.size();
        fb.artifacts = ptrs.empty() ? nullptr : ptrs.data();
        char *text = qorb_event_convert_wlx_artifact_info_to_json_char(&fb);
        std::string s = text != nullptr ? text : "<null>";
        free(text);
        return s;
    }

    // fb.input points here.
    qorb_wlx_input_t in = {};
    qorb_wlx_feedback_t fb = {};
    // Owns the artifacts and their strings.
    std::vector<qorb_wlx_artifact_t> arts;
    // The pointer array the converter reads, refreshed by convert().
    std::vector<qorb_wlx_artifact_t *> ptrs;
};

// Key order is compared with a vector, unlike Doc::keys, which drops order.
TEST(WlxAnswer, WritesEveryKeyInOrder)
{
    Answer a;
    a.add("a.bin", 1, "/data/a.bin");
    a.add("dir.tar", 2, "/data/dir");
    std::string text = a.convert();
    Doc d(text.c_str());
    ASSERT_NE(nullptr, d.root) << text;
    std::vector<std::string> order;
    const cJSON *it;
    cJSON_ArrayForEach(it, d.root) order.push_back(it->string);
    EXPECT_EQ((std::vector<std::string>{"eventGuid", "triggerer", "wlpPtn", "wlxArtifactFolder", "wlxVer",
                                        "wlxArtifactActions", "wlxArtifactInfo"}),
              order);
    EXPECT_EQ("G-1", d.str("eventGuid"));
    EXPECT_EQ("1.2.3", d.str("wlpPtn"));
    const cJSON *actions = d.get("wlxArtifactActions");
    // in.actions is 1, which gives one entry, "file_backup".
    ASSERT_EQ(1, cJSON_GetArraySize(actions));
    EXPECT_STREQ("file_backup", cJSON_GetArrayItem(actions, 0)->valuestring);
    const cJSON *info = d.get("wlxArtifactInfo");
    // One entry per artifact added, each with eight keys in a fixed order.
    ASSERT_EQ(2, cJSON_GetArraySize(info));
    const cJSON *first = cJSON_GetArrayItem(info, 0);
    std::vector<std::string> keys;
    cJSON_ArrayForEach(it, first) keys.push_back(it->string);
    EXPECT_EQ((std::vector<std::string>{"wlxArtifactFileName", "action", "status", "oriFileCreationTime",
                                        "oriFileLastAccessTime", "oriFileLastWriteTime", "oriFilePath",
                                        "oriFileHash"}),
              keys);
    EXPECT_STREQ("file_backup", cJSON_GetObjectItem(first, "action")->valuestring);
    EXPECT_EQ(-2, cJSON_GetObjectItem(first, "status")->valuedouble);
    // 1600000000000 is exact in a double, so it is compared without tolerance.
    EXPECT_EQ(1600000000000.0, cJSON_GetObjectItem(first, "oriFileCreationTime")->valuedouble);
    EXPECT_EQ(-1, cJSON_GetObjectItem(first, "oriFileLastAccessTime")->valuedouble);
    EXPECT_STREQ("folder_backup", cJSON_GetObjectItem(cJSON_GetArrayItem(info, 1), "action")->valuestring);
}

// Actions 0 and 3 both give an empty array; both bits set are not written as two entries. With no
// artifacts, wlxArtifactInfo is still an empty array and is not left out.
TEST(WlxAnswer, ActionSetsAndEmptyArtifacts)
{
    struct {
        uint32_t actions;
        const char *expect;   /* nullptr: empty array */
    } cases[] = {{0, nullptr}, {1, "file_backup"}, {2, "folder_backup"}, {3, nullptr}};
    for (const auto &c : cases) {
        Answer a;
        a.in.actions = c.actions;
        Doc d(a.convert().c_str());
        const cJSON *arr = d.get("wlxArtifactActions");
        ASSERT_TRUE(cJSON_IsArray(arr)) << c.actions;
        if (c.expect == nullptr) {
            EXPECT_EQ(0, cJSON_GetArraySize(arr)) << c.actions;
        } else {
            ASSERT_EQ(1, cJSON_GetArraySize(arr));
            EXPECT_STREQ(c.expect, cJSON_GetArrayItem(arr, 0)->valuestring);
        }
        EXPECT_TRUE(cJSON_IsArray(d.get("wlxArtifactInfo")));
        EXPECT_EQ(0, cJSON_GetArraySize(d.get("wlxArtifactInfo")));
    }
}

TEST(WlxAnswer, MissingValuesDropKeysArtifactsOrTheAnswer)
{
    LogCapture log;
    {
        Answer a;
        // pattern_version is optional. It is freed and set to null so the destructor's free sees
        // null.
        free(a.fb.pattern_version);
        a.fb.pattern_version = nullptr;
        a.add(nullptr, 1, "/x");      /* no name: left out */
        a.add("kept", 1, nullptr);    /* no path: key left out */
        Doc d(a.convert().c_str());
        ASSERT_NE(nullptr, d.root);
        EXPECT_EQ(nullptr, d.get("wlpPtn"));
        const cJSON *info = d.get("wlxArtifactInfo");
        // Of the two artifacts, only the named one survives.
        ASSERT_EQ(1, cJSON_GetArraySize(info));
        const cJSON *kept = cJSON_GetArrayItem(info, 0);
        EXPECT_STREQ("kept", cJSON_GetObjectItem(kept, "wlxArtifactFileName")->valuestring);
        EXPECT_EQ(nullptr, cJSON_GetObjectItem(kept, "oriFilePath"));
        // A missing path drops only oriFilePath; the other keys of that artifact stay.
        EXPECT_NE(nullptr, cJSON_GetObjectItem(kept, "oriFileHash"));
        EXPECT_TRUE(log.has_line(3, "[WLX] Failed to add wlxArtifactFileName field"));
        EXPECT_TRUE(log.has_line(3, "[WLX] Failed to add oriFilePath field"));
    }
    // Each row removes one required field and names the message expected for it.
    struct {
        void (*clear)(Answer &);
        const char *line;
    } required[] = {
        {[](Answer &a) { free(a.in.event_guid); a.in.event_guid = nullptr; }, "[WLX] Failed to add eventGuid"},
        {[](Answer &a) { free(a.in.triggerer); a.in.triggerer = nullptr; }, "[WLX] Failed to add triggerer"},
        {[](Answer &a) { free(a.fb.artifact_folder); a.fb.artifact_folder = nullptr; },
         "[WLX] Failed to add wlxArtifactFolder"},
        {[](Answer &a) { free(a.fb.engine_version); a.fb.engine_version = nullptr; },
         "[WLX] Failed to add wlxVer"},
    };
    for (const auto &r : required) {
        // A fresh Answer for each row, so exactly one required field is missing at a time.
        Answer a;
        r.clear(a);
        // A missing required field makes the whole answer null instead of leaving out one key.
        EXPECT_EQ("<null>", a.convert()) << r.line;
        EXPECT_TRUE(log.has_line(3, r.line)) << r.line;
    }
    // A null feedback and a feedback with a null input both give null.
    EXPECT_EQ(nullptr, qorb_event_convert_wlx_artifact_info_to_json_char(nullptr));
    qorb_wlx_feedback_t no_input = {};
    EXPECT_EQ(nullptr, qorb_event_convert_wlx_artifact_info_to_json_char(&no_input));
    EXPECT_TRUE(log.has_line(3, "[WLX] Invalid input data"));
}

TEST(WlxAnswer, MetadataBuilderIsNotSupported)
{
    LogCapture log;
    char json[] = "{}";
    // Every call returns 0: null json, a null GUID, and otherwise the unsupported-platform branch.
    EXPECT_EQ(0, qorb_event_wlx_construct_feedback_metadata(nullptr, "g"));
    EXPECT_TRUE(log.has_line(3, "[WLX] json is NULL!"));
    EXPECT_EQ(0, qorb_event_wlx_construct_feedback_metadata(json, nullptr));
    EXPECT_TRUE(log.has_line(3, "[WLX] eventGuid is NULL!"));
    EXPECT_EQ(0, qorb_event_wlx_construct_feedback_metadata(json, "g"));
    EXPECT_TRUE(log.has_line(3, "[WLX] Unsupported platform"));
    // The caller's buffer is left untouched.
    EXPECT_STREQ("{}", json);
}

} // namespace
