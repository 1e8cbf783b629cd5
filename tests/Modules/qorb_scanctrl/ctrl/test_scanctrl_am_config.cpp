/* Configuration infos: list splitting, sharing and reference counts, and the
 * exclusion decision over directories, files, extensions, MIME types and
 * wildcards. */
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "qorb_am_config.h"
#include "qorb_scan_result.h"
#include "scanctrl_am_config.h"

// An array of null from the splitter yields an empty vector; otherwise items are copied before
// g_strfreev releases the array.
static std::vector<std::string> split(const char *text, int blank)
{
    std::vector<std::string> out;
    char **a = am_config_strsplit(text, blank);
    for (char **p = a; p && *p; p++)
        out.push_back(*p);
    g_strfreev(a);
    return out;
}

TEST(AmConfigSplit, Table)
{
    typedef std::vector<std::string> V;
    // Blank 0 drops empty items and blank 1 keeps them, as ",a," shows; yet "a,,b" gives two items
    // with either flag, and rows with three or four commas in a row keep a literal comma inside an
    // item.
    struct { const char *text; int blank; V items; } cases[] = {
        {"a,b", 0, {"a", "b"}},
        {"a,,b", 0, {"a", "b"}},
        {"a,,,b", 0, {"a,b"}},
        {"a,,,,b", 0, {"a,", "b"}},
        {",a,", 1, {"", "a", ""}},
        {",a,", 0, {"a"}},
        {"a,,b", 1, {"a", "b"}},
        {"a,b,a", 0, {"a", "b", "a"}},
        {"", 1, {}},
        {",,", 0, {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(split(c.text, c.blank), c.items) << c.text;
    // A 1024-character item makes the whole split return null, while 1023 characters still splits
    // into two items.
    std::string long_item(1024, 'x');
    EXPECT_EQ(am_config_strsplit(("a," + long_item).c_str(), 0), nullptr);
    EXPECT_EQ(split(("a," + long_item.substr(1)).c_str(), 0).size(), 2u);
    EXPECT_EQ(am_config_strsplit(NULL, 1), nullptr);
}

TEST(AmConfigPaths, DirPrefixAndNameOffsets)
{
    // Inside means under dir with a separator boundary, ignoring case: "/tmpx/y" is not inside
    // "/tmp", "/tmp" itself is not, "/tmp/" is, and backslash paths compare the same way.
    struct { const char *path, *dir; int inside; } cases[] = {
        {"/tmp/x", "/tmp", 1}, {"/tmp", "/tmp", 0}, {"/tmpx/y", "/tmp", 0}, {"/TMP/x", "/tmp/", 1},
        {"C:\\dir\\f", "c:\\DIR", 1}, {"/tmp/", "/tmp", 1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(dir_prefix_match(c.path, c.dir) == 0, c.inside != 0) << c.path << " in " << c.dir;

    int name = -1, ext = -1, ads = -1;
    // In "/a.b/c.txt:s" the name starts at 5 after the last slash, 6 is the dot of the extension
    // and 10 the colon of the stream.
    scanctrl_get_fname_offset("/a.b/c.txt:s", &name, &ext, &ads);
    EXPECT_EQ(name, 5);
    EXPECT_EQ(ext, 6);
    EXPECT_EQ(ads, 10);
    // With no separator or dot the outputs keep their earlier values, and the stream pointer may
    // be null.
    name = ext = ads = -7;
    scanctrl_get_fname_offset("plain", &name, &ext, nullptr);
    EXPECT_EQ(name, -7);
    EXPECT_EQ(ext, -7);
}

/* A configuration with the given lists; NULL keeps a list absent. */
static qorb_am_config *make_config(const char *scan_dirs, const char *excl_files, const char *excl_dirs,
                                   const char *excl_ext, const char *block_ext, const char *scan_ext)
{
    qorb_am_config *c = qorb_event_new_am_config();
    c->scan_dir_list = scan_dirs ? strdup(scan_dirs) : NULL;
    c->exception_file_list = excl_files ? strdup(excl_files) : NULL;
    c->exception_dir_list = excl_dirs ? strdup(excl_dirs) : NULL;
    c->extlist_ProcessExclude = excl_ext ? strdup(excl_ext) : NULL;
    c->extlist_ProcessBlock = block_ext ? strdup(block_ext) : NULL;
    c->extlist_Process = scan_ext ? strdup(scan_ext) : NULL;
    c->mime_typelist_ProcessExclude = strdup("image/*,text/x-*");
    return c;
}

TEST(AmConfigInfo, EqualConfigurationsShareOneInfo)
{
    scanctrl_am_config_manager_t *m = scanctrl_am_config_manager_new();
    ASSERT_NE(m, nullptr);
    qorb_am_config *a = make_config("/data", NULL, NULL, "log", NULL, NULL);
    qorb_am_config *b = make_config("/other", NULL, NULL, "log", NULL, NULL);
    scanctrl_am_config_info_t *ia = scanctrl_am_config_add(m, a);
    scanctrl_am_config_info_t *ia2 = scanctrl_am_config_add(m, a);
    scanctrl_am_config_info_t *ib = scanctrl_am_config_add(m, b);
    ASSERT_NE(ia, nullptr);
    EXPECT_EQ(ia, ia2);
    EXPECT_NE(ia, ib);
    // The info keeps its own copy, which is why the two configurations can be freed before the
    // manager is deleted.
    EXPECT_NE(ia->config, a);   /* the info holds its own copy */
    EXPECT_EQ(ia->engine, nullptr);
    EXPECT_EQ(ia->ref, 0);
    EXPECT_STREQ(am_config_info_check(ia), "scanctrl_am_config_info_t");
    EXPECT_EQ(am_config_info_check((scanctrl_am_config_info_t *)m), nullptr);
    EXPECT_EQ(g_list_length(m->list), 2u);
    EXPECT_EQ(m->list->data, ib);   /* newest first */
    // The counter functions return the new count; a null info gives 0.
    EXPECT_EQ(am_config_info_ref_inc(ia), 1);
    EXPECT_EQ(am_config_info_ref_inc(ia), 2);
    EXPECT_EQ(am_config_info_ref_dec(ia), 1);
    EXPECT_EQ(am_config_info_ref_dec(ia), 0);
    EXPECT_EQ(am_config_info_ref_inc(NULL), 0);
    // Ids count up from 1 per manager; a null manager gives -1.
    EXPECT_EQ(qorb_am_config_get_new_id(m), 1);
    EXPECT_EQ(qorb_am_config_get_new_id(m), 2);
    EXPECT_EQ(qorb_am_config_get_new_id(NULL), -1);
    EXPECT_EQ(scanctrl_am_config_add(m, NULL), nullptr);
    // A pointer that fails the type check is refused, just like a null configuration.
    EXPECT_EQ(scanctrl_am_config_add((scanctrl_am_config_manager_t *)ia, a), nullptr);
    qorb_event_free_am_config(a);
    qorb_event_free_am_config(b);
    scanctrl_am_config_manager_delete(m);
}

class Exclusion : public ::testing::Test {
protected:
    qorb_scan_result *r = nullptr;
    void SetUp() override
    {
        // Profile 1 and target type 1 are the defaults each case starts from.
        r = qorb_event_new_scan_result();
        r->profile = 1;
        r->target_type = 1;
    }
    void TearDown() override { qorb_event_free_scan_result(r); }
    int decide(scanctrl_am_config_info_t *info, const char *target)
    {
        // The target is replaced and the extension cleared before each decision, because the
        // decision writes the extension it found into the result.
        free(r->target);
        r->target = strdup(target);
        free(r->extension);
        r->extension = NULL;
        return file_in_exclude_table(NULL, info, r);
    }
};

TEST_F(Exclusion, Table)
{
    qorb_am_config *c = make_config("/data,/srv/*", "a.txt,/x/y/exact.bin,sec*.doc", "/data/skip,*/cache/*,/data/Tmp/",
                                    "LOG,tmp", "exe", NULL);
    scanctrl_am_config_info_t *info = am_config_info_new(c);
    ASSERT_NE(info, nullptr);
    struct { const char *target; int profile; int result; const char *ext; } cases[] = {
        {"/data/file.txt", 1, 0, "txt"},
        {"/elsewhere/file.txt", 1, SCANCTRL_EXCL_DIRECTORY, "txt"},   /* outside the scan directories */
        {"/elsewhere/file.txt", 2, 0, "txt"},                        /* a manual scan of a local file is not held to them */
        {"/data/app.Log", 1, SCANCTRL_EXCL_EXTENSION, "Log"},
        {"/data/app.EXE", 1, SCANCTRL_EXCL_BLOCKED_EXT, "EXE"},
        {"/data/a.txt", 1, SCANCTRL_EXCL_FILE, "txt"},                 /* file-name wildcard step */
        {"/data/secret.doc", 1, SCANCTRL_EXCL_FILE, "doc"},
        {"/data/skip/in.txt", 1, SCANCTRL_EXCL_DIRECTORY, "txt"},
        {"/data/skipper/in.txt", 1, 0, "txt"},
        {"/data/a/cache/in.txt", 1, SCANCTRL_EXCL_DIRECTORY, "txt"},  /* folder wildcard */
        {"/DATA/TMP/x.bin", 1, SCANCTRL_EXCL_DIRECTORY, "bin"},        /* prefix ignores case */
        {"/data/noext", 1, 0, NULL},
        {"/data/v.1/noext", 1, 0, NULL},
        {"/data/f.log:stream", 1, 0, "log"},                           /* an alternate stream skips the extension lists */
    };
    for (const auto &cs : cases) {
        r->profile = (uint16_t)cs.profile;
        EXPECT_EQ(decide(info, cs.target), cs.result) << cs.target;
        if (cs.ext)
            EXPECT_STREQ(r->extension, cs.ext) << cs.target;
        else
            EXPECT_EQ(r->extension, nullptr) << cs.target;
    }
    // The table left profile 2 behind, so profile 1 is restored for the checks below.
    r->profile = 1;
    /* The exact-path entry only matches that path. */
    c = make_config(NULL, "/x/y/exact.bin", NULL, NULL, NULL, NULL);
    scanctrl_am_config_info_t *exact = am_config_info_new(c);
    EXPECT_EQ(decide(exact, "/x/y/exact.bin"), SCANCTRL_EXCL_FILE);
    EXPECT_EQ(decide(exact, "/x/y/exact.bin2"), 0);
    // The exact-path entry also ignores case.
    EXPECT_EQ(decide(exact, "/X/Y/EXACT.BIN"), SCANCTRL_EXCL_FILE);
    am_config_info_delete(exact);

    /* Missing inputs and over-long targets never exclude. */
    EXPECT_EQ(decide(NULL, "/data/app.log"), 0);
    EXPECT_STREQ(r->extension, "log");
    std::string longest(1023, 'a'), too_long(1024, 'a');
    // A 1023-character target is still checked and falls outside the scan directories; at 1024
    // characters the call gives 0 without excluding.
    EXPECT_EQ(decide(info, ("/elsewhere/" + longest).substr(0, 1023).c_str()), SCANCTRL_EXCL_DIRECTORY);
    EXPECT_EQ(decide(info, ("/elsewhere/" + too_long).substr(0, 1024).c_str()), 0);
    am_config_info_delete(info);
}

TEST_F(Exclusion, ScannedExtensionsAndWildcardExtensions)
{
    qorb_am_config *c = make_config("/srv/*", NULL, NULL, NULL, NULL, "doc,txt");
    scanctrl_am_config_info_t *info = am_config_info_new(c);
    // With only wildcard scan directories the directory rule does not apply, and "doc,txt" then
    // works as the list of extensions to scan: .TXT passes regardless of case, while .pdf and a
    // name without an extension are excluded.
    EXPECT_EQ(decide(info, "/any/where.TXT"), 0);    /* scan directories all with '*': none applies */
    EXPECT_EQ(decide(info, "/any/where.pdf"), SCANCTRL_EXCL_EXTENSION);
    EXPECT_EQ(decide(info, "/any/noext"), SCANCTRL_EXCL_EXTENSION);
    am_config_info_delete(info);

    c = make_config(NULL, NULL, NULL, "t?t,lo*", NULL, NULL);
    // With the wildcard flag set, excluded extensions accept ? and *: "t?t" matches txt and "lo*"
    // matches log1, while doc matches neither.
    c->cfg_reserved = QORB_AM_RESERVED_ARCH_EXT_TO_ENGINE | QORB_AM_RESERVED_EXT_WILDCARD;
    info = am_config_info_new(c);
    EXPECT_EQ(decide(info, "/a/b.txt"), SCANCTRL_EXCL_EXTENSION);
    EXPECT_EQ(decide(info, "/a/b.log1"), SCANCTRL_EXCL_EXTENSION);
    EXPECT_EQ(decide(info, "/a/b.doc"), 0);
    am_config_info_delete(info);
}

/* Stands in for the scan driver's drive-name routine. */
static int calls_dos = 0;
// Writes "D:" as the drive name, sets the byte after path_kind to 1 and counts each call.
static int dos_name_d(void *, char *name, int32_t *len, uint8_t *kind)
{
    calls_dos++;
    memcpy(name, "D:", 2);
    kind[1] = 1;   /* drive_form, next to path_kind */
    return 0;
}

TEST_F(Exclusion, DriveFormEntriesAndWindowsTargets)
{
    qorb_am_config *c = make_config(NULL, "d:\\Windows\\a.dll", "D:\\Temp,D:\\Win*\\", NULL, NULL, NULL);
    scanctrl_am_config_info_t *info = am_config_info_new(c);
    const char *prefix = "\\Device\\HarddiskVolume2";
    // The prefix length marks the device part of the target that the drive name takes the place
    // of.
    r->drive_prefix_len = (int32_t)strlen(prefix);
    r->dos_name_fn = dos_name_d;
    calls_dos = 0;
    // The first decision calls the routine once and records the drive form, so "D:\Temp" matches
    // the device path.
    EXPECT_EQ(decide(info, "\\Device\\HarddiskVolume2\\Temp\\x.txt"), SCANCTRL_EXCL_DIRECTORY);
    EXPECT_EQ(calls_dos, 1);
    EXPECT_EQ(r->drive_form, 1);
    /* The folder wildcard sees "D:\Windows\". */
    EXPECT_EQ(decide(info, "\\Device\\HarddiskVolume2\\Windows\\x.txt"), SCANCTRL_EXCL_DIRECTORY);
    // The file lies in the Windows folder that "D:\Win*\" already excludes, so the result is a
    // directory exclusion, not a file exclusion.
    EXPECT_EQ(decide(info, "\\Device\\HarddiskVolume2\\Windows\\a.dll"), SCANCTRL_EXCL_DIRECTORY);
    // No entry names the Other folder, so nothing excludes it.
    EXPECT_EQ(decide(info, "\\Device\\HarddiskVolume2\\Other\\a.dll"), 0);

    /* A path kind other than 0 or 2: no wildcard step, no drive-form match. */
    r->path_kind = 1;
    EXPECT_EQ(decide(info, "\\Device\\HarddiskVolume2\\Temp\\x.txt"), 0);
    EXPECT_EQ(decide(info, "\\Device\\HarddiskVolume2\\Windows\\x.txt"), 0);
    r->path_kind = 0;
    /* Without the routine a drive cannot be named. */
    r->drive_form = 0;
    r->dos_name_fn = NULL;
    EXPECT_EQ(decide(info, "\\Device\\HarddiskVolume2\\Temp\\x.txt"), 0);
    am_config_info_delete(info);
}

TEST(AmConfigMime, WildcardMatching)
{
    qorb_am_config *c = make_config(NULL, NULL, NULL, NULL, NULL, NULL);
    scanctrl_am_config_info_t *info = am_config_info_new(c);
    EXPECT_EQ(scanctrl_mime_type_matching("image/png", info->mime_typelist_ProcessExclude), 1);
    EXPECT_EQ(scanctrl_mime_type_matching("text/x-vbs", info->mime_typelist_ProcessExclude), 1);
    EXPECT_EQ(scanctrl_mime_type_matching("text/plain", info->mime_typelist_ProcessExclude), 0);
    EXPECT_EQ(scanctrl_mime_type_matching("text/plain", NULL), 0);
    // The scan MIME list stays null because make_config never sets it.
    EXPECT_EQ(info->mime_typelist_Process, nullptr);
    am_config_info_delete(info);
}
