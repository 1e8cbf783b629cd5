/* A worker killed in the middle of a quarantine leaves its copy, the
 * engine's temporary file, the ".inf" writer's temporary file or a ".inf"
 * whose encoding never finished, and a restore or delete killed between
 * its removals leaves a ".inf" or ".meta" without its ".qtn"; the next start removes them and nothing
 * else, in every machine's folder, before the space is recounted. */
#include <string>

#include "qtn_fixture.h"

TEST_F(QuarantineTest, TheNextStartRemovesWhatAQuarantineCutShortLeft)
{
    const std::string inf_text = "/data/" + std::string(1100, 'p') + std::string(1, '\0');
    struct { const char *uuid, *name; std::string content; bool kept; } files[] = {
        /* Cut short before the encoding finished: the copy and its ".inf". */
        {QTN_LOCAL, "Ab12Cd", "copied bytes", false},
        {QTN_LOCAL, "Ab12Cd.inf", inf_text, false},
        {QTN_LOCAL, "Ab12Cd.qtn.tmpX1y2Z3", "half encoded", false},
        /* Cut short after the encoding: only the copy goes. */
        {QTN_LOCAL, "Ef34Gh", "", false},
        {QTN_LOCAL, "Ef34Gh.qtn", "encoded", true},
        {QTN_LOCAL, "Ef34Gh.inf", inf_text, true},
        /* The ".inf" writer's temporary file. */
        {QTN_LOCAL, "Ij56Kl.inf.tmp.4242.1", "/da", false},
        /* The restore note writer's temporary file. */
        {QTN_LOCAL, "Ij56Kl.rst.tmp.4242.2", "/da", false},
        /* A de-duplicated copy is named by the cache. */
        {"guest-7", "0123456789ab", "copied", false},
        /* Stored files, their side files and the cache's records stay. */
        {"guest-7", "Mn78Op.qtn", "encoded", true},
        {"guest-7", "Mn78Op.inf", "", true},
        {"guest-7", "Mn78Op.meta", "meta", true},
        /* Side files whose ".qtn" a restore or delete cut short removed
         * already: no request reaches them, the recount leaves them out. */
        {"guest-7", "Qr90St.inf", inf_text, false},
        {"guest-7", "Qr90St.meta", "meta", false},
        {"guest-7", ".farlocache", "records", true},
    };
    for (const auto &f : files) {
        ASSERT_TRUE(qorbtest::MakeDirs(Folder(f.uuid)));
        ASSERT_TRUE(qorbtest::WriteFile(Folder(f.uuid) + "/" + f.name, f.content));
    }
    /* Not regular files: left alone. */
    ASSERT_EQ(mkdir((Folder("guest-7") + "/Uv12Wx").c_str(), 0700), 0);
    ASSERT_EQ(symlink("/etc/passwd", (Folder("guest-7") + "/Yz34Ab").c_str()), 0);

    quarantine_remove_leftovers();
    quarantine_check_usage();

    int64_t kept_kb = 0;
    for (const auto &f : files) {
        EXPECT_EQ(qorbtest::Exists(Folder(f.uuid) + "/" + f.name), f.kept) << f.uuid << "/" << f.name;
        /* The cache's records are no entry: counted neither way. */
        if (f.kept && std::string(f.name) != ".farlocache")
            kept_kb += quarantine_size_units_kb(f.content.size());
    }
    EXPECT_TRUE(qorbtest::Exists(Folder("guest-7") + "/Uv12Wx"));
    EXPECT_TRUE(qorbtest::Exists(Folder("guest-7") + "/Yz34Ab"));
    EXPECT_EQ(Used(), kept_kb);
}

/* A restore killed half way leaves its temporary (the start of an infected
 * file's bytes) in the user's folder, and its note naming it; the next
 * start removes both.  Only a regular file with a restore temporary's name,
 * reached without a link, is removed, whatever a note says. */
TEST_F(QuarantineTest, TheNextStartRemovesWhatARestoreCutShortLeft)
{
    std::string user = root.Path("data/user"), other = root.Path("other");
    ASSERT_TRUE(qorbtest::MakeDirs(user));
    ASSERT_TRUE(qorbtest::MakeDirs(other));
    ASSERT_EQ(symlink(other.c_str(), root.Path("data/link").c_str()), 0);
    struct { const char *note; std::string names; std::string file; bool removed; } cases[] = {
        {"Aa11Bb.rst", user + "/.qtnrst.k3j4h5", user + "/.qtnrst.k3j4h5", true},
        {"Cc22Dd.rst", user + "/report.doc", user + "/report.doc", false},
        {"Ee33Ff.rst", root.Path("data/link") + "/.qtnrst.zz9", other + "/.qtnrst.zz9", false},
    };
    for (const auto &k : cases) {
        ASSERT_TRUE(qorbtest::WriteFile(k.file, "X5O!P%@AP[4 half restored"));
        ASSERT_TRUE(qorbtest::WriteFile(Folder(QTN_LOCAL) + "/" + k.note, k.names + std::string(1, '\0')));
    }
    quarantine_remove_leftovers();
    for (const auto &k : cases) {
        EXPECT_EQ(qorbtest::Exists(k.file), !k.removed) << k.note;
        EXPECT_FALSE(qorbtest::Exists(Folder(QTN_LOCAL) + "/" + k.note)) << k.note;
    }
}
