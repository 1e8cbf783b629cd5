/* The on-demand scan's walk stays inside the folders it walked: a folder
 * swapped for a link (to a root-only folder, into an exception folder) or
 * for a FIFO just as the walk opens it is never entered, and exception
 * folders are known by what they are, whatever path names them. */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <functional>
#include <set>
#include <string>

#include "file_io.h"
#include "qorb_odscan_walk.h"
#include "temp_dir.h"

namespace {

std::function<void(const std::string &)> g_swap;
std::string g_swap_at;

void SwapHook(const char *path)
{
    if (g_swap && path == g_swap_at) {
        auto swap = std::move(g_swap);
        g_swap = nullptr;
        swap(path);
    }
}

struct Seen {
    std::set<std::string> files, links;
    uint32_t left_out = 0;
};

Seen Walk(const std::string &root, std::vector<std::string> exceptions = {}, const std::string &scan = "/scan")
{
    Seen seen;
    odscan_walk w;
    w.halted = [] { return false; };
    w.file = [&](const odscan_folder_ref &folder, const std::string &name) {
        seen.files.insert(folder->path.substr(root.size()) + "/" + name);
    };
    w.link = [&](const std::string &path) { seen.links.insert(path.substr(root.size())); };
    std::vector<char *> dirs;
    for (std::string &e : exceptions)
        dirs.push_back(&e[0]);
    odscan_walk_set_exceptions(&w, dirs.data(), (int32_t)dirs.size());
    odscan_walk_set_hook(SwapHook);
    odscan_walk_folder(&w, root + scan, 64);
    odscan_walk_set_hook(nullptr);
    seen.left_out = w.left_out;
    return seen;
}

}  // namespace

TEST(OdscanWalk, AFolderSwappedAsTheWalkOpensItIsNotEntered)
{
    qorbtest::TempDir dir("odscan_walk");
    const std::string root = dir.Path("");
    const std::string base = root.back() == '/' ? root.substr(0, root.size() - 1) : root;
    ASSERT_TRUE(qorbtest::MakeDirs(base + "/scan/user/sub"));
    ASSERT_TRUE(qorbtest::MakeDirs(base + "/scan/excluded"));
    ASSERT_TRUE(qorbtest::MakeDirs(base + "/secret"));
    ASSERT_EQ(chmod((base + "/secret").c_str(), 0700), 0);
    qorbtest::WriteFile(base + "/scan/user/sub/x.bin", "user's");
    qorbtest::WriteFile(base + "/scan/user/mine.txt", "user's");
    qorbtest::WriteFile(base + "/scan/excluded/kept.bin", "excluded");
    qorbtest::WriteFile(base + "/secret/root.bin", "root only");
    const std::string sub = base + "/scan/user/sub";
    struct {
        const char *what;
        std::function<void()> put;
    } cases[] = {
        {"a link to a root-only folder", [&] { ASSERT_EQ(symlink((base + "/secret").c_str(), sub.c_str()), 0); }},
        {"a link into an exception folder",
         [&] { ASSERT_EQ(symlink((base + "/scan/excluded").c_str(), sub.c_str()), 0); }},
        {"a FIFO", [&] { ASSERT_EQ(mkfifo(sub.c_str(), 0600), 0); }},
    };
    for (const auto &k : cases) {
        g_swap_at = sub;
        g_swap = [&](const std::string &) {
            ASSERT_EQ(rename(sub.c_str(), (sub + ".old").c_str()), 0);
            k.put();
        };
        Seen seen = Walk(base, {base + "/scan/excluded"});
        EXPECT_FALSE(g_swap) << k.what << ": the walk never opened the folder";
        EXPECT_EQ(seen.files, (std::set<std::string>{"/scan/user/mine.txt"})) << k.what;
        if (std::string(k.what) != "a FIFO")
            EXPECT_EQ(seen.links, (std::set<std::string>{"/scan/user/sub"})) << k.what;
        else
            EXPECT_EQ(seen.left_out, 1u) << k.what;
        EXPECT_EQ(qorbtest::ReadFile(base + "/secret/root.bin"), "root only") << k.what;
        ASSERT_EQ(unlink(sub.c_str()), 0);
        ASSERT_EQ(rename((sub + ".old").c_str(), sub.c_str()), 0);
    }
    /* Left alone, the same folder is walked. */
    Seen seen = Walk(base, {base + "/scan/excluded"});
    EXPECT_EQ(seen.files, (std::set<std::string>{"/scan/user/mine.txt", "/scan/user/sub/x.bin"}));
}

TEST(OdscanWalk, ExceptionFoldersAreKnownByWhatTheyAre)
{
    qorbtest::TempDir dir("odscan_walk");
    const std::string root = dir.Path("");
    const std::string base = root.back() == '/' ? root.substr(0, root.size() - 1) : root;
    ASSERT_TRUE(qorbtest::MakeDirs(base + "/scan/a/excluded"));
    qorbtest::WriteFile(base + "/scan/a/excluded/no.bin", "x");
    qorbtest::WriteFile(base + "/scan/a/yes.bin", "x");
    /* The operator's own link names the folder it leads to. */
    ASSERT_EQ(symlink((base + "/scan/a/excluded").c_str(), (base + "/exlink").c_str()), 0);
    for (const std::string &named : {base + "/scan/a/excluded", base + "/scan/a/excluded/",
                                     base + "/scan//a/./excluded", base + "/scan/a/../a/excluded",
                                     base + "/exlink", base + "/exlink/"}) {
        Seen seen = Walk(base, {named});
        EXPECT_EQ(seen.files, (std::set<std::string>{"/scan/a/yes.bin"})) << named;
    }
}

/* Nothing is left out in silence: a scan folder whose own path holds a
 * link, and every folder deeper than the limit, are counted once each. */
TEST(OdscanWalk, EveryFolderLeftOutIsCounted)
{
    qorbtest::TempDir dir("odscan_walk");
    const std::string root = dir.Path("");
    const std::string base = root.back() == '/' ? root.substr(0, root.size() - 1) : root;
    std::string deep = base + "/scan";
    std::set<std::string> reached;
    std::string rel = "/scan";
    for (int level = 0; level <= 70; level++) {
        ASSERT_TRUE(qorbtest::MakeDirs(deep));
        qorbtest::WriteFile(deep + "/marker", "x");
        if (level <= 64)
            reached.insert(rel + "/marker");
        deep += "/d";
        rel += "/d";
    }
    Seen seen = Walk(base);
    EXPECT_EQ(seen.files, reached);
    EXPECT_EQ(seen.left_out, 1u);

    ASSERT_EQ(symlink((base + "/scan").c_str(), (base + "/scanlink").c_str()), 0);
    seen = Walk(base, {}, "/scanlink/d");
    EXPECT_TRUE(seen.files.empty());
    EXPECT_EQ(seen.left_out, 1u);
}

/* An exception is followed through links and folders only root could have
 * placed: the owner of a folder on its way who puts a link there (to "..",
 * to "/") narrows the scan to nothing but the exception's own text. */
TEST(OdscanWalk, AnExceptionGoesOnlyThroughWhatRootPlaced)
{
    qorbtest::TempDir dir("odscan_walk");
    const std::string root = dir.Path("");
    const std::string base = root.back() == '/' ? root.substr(0, root.size() - 1) : root;
    ASSERT_TRUE(qorbtest::MakeDirs(base + "/scan/user/cache.real"));
    ASSERT_TRUE(qorbtest::MakeDirs(base + "/scan/other"));
    ASSERT_TRUE(qorbtest::MakeDirs(base + "/scan/user/rootdir"));
    qorbtest::WriteFile(base + "/scan/other/victim.com", "x");
    qorbtest::WriteFile(base + "/scan/user/rootdir/r.bin", "x");
    ASSERT_EQ(chown((base + "/scan/user").c_str(), 65534, 65534), 0);
    const std::set<std::string> all = {"/scan/other/victim.com", "/scan/user/rootdir/r.bin"};
    struct {
        const char *what;
        const char *target;     /* of the link scan/user/cache */
        uid_t owner;            /* of the link */
        std::set<std::string> seen;
    } cases[] = {
        {"the user's link to ..", "..", 65534, all},
        {"the user's link to /", "/", 65534, all},
        {"the user's link to root's folder", "rootdir", 65534, all},
        {"root's link in the user's folder", "..", 0, all},
    };
    for (const auto &k : cases) {
        unlink((base + "/scan/user/cache").c_str());
        ASSERT_EQ(symlink(k.target, (base + "/scan/user/cache").c_str()), 0);
        ASSERT_EQ(lchown((base + "/scan/user/cache").c_str(), k.owner, k.owner), 0);
        Seen seen = Walk(base, {base + "/scan/user/cache"});
        EXPECT_EQ(seen.files, k.seen) << k.what;
    }
    /* A root folder the user renamed into the exception's place is not it. */
    unlink((base + "/scan/user/cache").c_str());
    ASSERT_EQ(rename((base + "/scan/user/rootdir").c_str(), (base + "/scan/user/cache").c_str()), 0);
    Seen seen = Walk(base, {base + "/scan/user/cache"});
    EXPECT_EQ(seen.files, (std::set<std::string>{"/scan/other/victim.com"}));   /* by its text */
    ASSERT_EQ(symlink((base + "/scan/user/cache").c_str(), (base + "/rootlink").c_str()), 0);
    seen = Walk(base, {base + "/rootlink"});
    EXPECT_EQ(seen.files, (std::set<std::string>{"/scan/other/victim.com", "/scan/user/cache/r.bin"}));
}

/* The scan makes nothing of its own in a folder, so no name is its own: a
 * folder named as earlier builds named their private folders, marked as
 * they marked them or not, whoever owns it, is an ordinary folder, entered
 * and scanned, and nothing is moved into or out of it. */
TEST(OdscanWalk, AFolderNamedLikeTheScansOwnIsScanned)
{
    qorbtest::TempDir dir("odscan_walk");
    const std::string root = dir.Path("");
    const std::string base = root.back() == '/' ? root.substr(0, root.size() - 1) : root;
    const std::string scan = base + "/scan";
    for (const char *d : {"/.odscan.abcdefgh", "/.odscan.usersown", "/.qorb-aside.abcdefghijkl"}) {
        ASSERT_TRUE(qorbtest::MakeDirs(scan + d));
        ASSERT_EQ(chmod((scan + d).c_str(), 0700), 0);
    }
    if (geteuid() == 0) {
        ASSERT_EQ(setxattr((scan + "/.odscan.abcdefgh").c_str(), "trusted.qorb.odscan", "1", 1, 0), 0);
        ASSERT_EQ(chown((scan + "/.odscan.usersown").c_str(), 65534, 65534), 0);
    }
    qorbtest::WriteFile(scan + "/.odscan.abcdefgh/e.com", "inside");
    qorbtest::WriteFile(scan + "/.odscan.usersown/u.bin", "user's");
    qorbtest::WriteFile(scan + "/.qorb-aside.abcdefghijkl/a.com", "aside");
    Seen seen = Walk(base);
    EXPECT_EQ(seen.files, (std::set<std::string>{"/scan/.odscan.abcdefgh/e.com", "/scan/.odscan.usersown/u.bin",
                                                 "/scan/.qorb-aside.abcdefghijkl/a.com"}));
    EXPECT_EQ(seen.left_out, 0u);
    EXPECT_EQ(qorbtest::FolderNames(scan).size(), 3u);
    EXPECT_EQ(qorbtest::ReadFile(scan + "/.odscan.abcdefgh/e.com"), "inside");
}
