/* The on-demand scan's plug-in acts on the path only while it still names
 * the file it opened, as it was opened: a file swapped for a link or
 * another file, or grown since, is never removed or rewritten.  Its
 * write-back keeps the file's owner and mode and works for names as long
 * as a name can be. */
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <stdio.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "file_io.h"
#include "program_runner.h"
#include "qorb_odscan_plugin.h"
#include "temp_dir.h"
#include "urvo.h"

namespace {

struct Plugin {
    qorb_ioplugin *p;
    explicit Plugin(const std::string &path) : p(odscan_plugin_open(path.c_str())) {}
    ~Plugin()
    {
        if (p)
            p->cf_Release(p);
    }
    int Remove() { return p->cf_Replace(p->handle, nullptr); }
    int Rewrite(const std::string &source)
    {
        RESOURCE *res = nullptr;
        if (KXOpenResource(source.c_str(), KX_RES_PATH, 0, 0, 0, &res) != 0)
            return -EIO;
        int rc = p->cf_Replace(p->handle, res);
        KXCloseResource(res);
        return rc;
    }
};

}  // namespace

TEST(OdscanPlugin, ActsOnlyOnTheFileItOpenedAsItWasOpened)
{
    qorbtest::TempDir dir("odscan_plugin");
    std::string file = dir.Path("scanned"), aside = dir.Path("aside"), secret = dir.Path("secret");
    std::string cleaned = dir.Path("cleaned");
    qorbtest::WriteFile(secret, "root only");
    qorbtest::WriteFile(cleaned, "cleaned bytes");
    struct {
        const char *what;
        std::function<void()> change;
        std::string at_path;    /* what the path must hold afterwards; empty: a link to secret */
    } cases[] = {
        {"swapped for a link", [&] { rename(file.c_str(), aside.c_str()); symlink(secret.c_str(), file.c_str()); }, ""},
        {"swapped for another file", [&] { rename(file.c_str(), aside.c_str()); qorbtest::WriteFile(file, "new"); },
         "new"},
        {"grown", [&] {
             int fd = open(file.c_str(), O_WRONLY | O_APPEND);
             ASSERT_EQ(write(fd, "more", 4), 4);
             close(fd);
         }, "infectedmore"},
        {"gone", [&] { rename(file.c_str(), aside.c_str()); }, "-"},
    };
    for (const auto &k : cases) {
        for (bool rewrite : {false, true}) {
            unlink(file.c_str());
            unlink(aside.c_str());
            qorbtest::WriteFile(file, "infected");
            Plugin p(file);
            ASSERT_NE(p.p, nullptr);
            k.change();
            EXPECT_EQ(rewrite ? p.Rewrite(cleaned) : p.Remove(), -ESTALE) << k.what;
            if (k.at_path.empty()) {
                char to[4096];
                ssize_t n = readlink(file.c_str(), to, sizeof to);
                EXPECT_EQ(std::string(to, n > 0 ? (size_t)n : 0), secret) << k.what;
            } else if (k.at_path == "-") {
                EXPECT_FALSE(qorbtest::Exists(file)) << k.what;
            } else {
                EXPECT_EQ(qorbtest::ReadFile(file), k.at_path) << k.what;
            }
            EXPECT_EQ(qorbtest::ReadFile(secret), "root only") << k.what;
            for (const std::string &name : qorbtest::FolderNames(dir.Path()))
                EXPECT_NE(name[0], '.') << k.what << ": a temporary left, " << name;
        }
    }

    /* Left alone, or changed only through the plug-in itself, it is acted on. */
    unlink(file.c_str());
    qorbtest::WriteFile(file, "infected");
    {
        Plugin p(file);
        uint32_t n = 0;
        ASSERT_EQ(p.p->cf_Write(p.p->handle, "INF", 3, &n), 0);
        EXPECT_EQ(p.Remove(), 0);
        EXPECT_FALSE(qorbtest::Exists(file));
    }
}

TEST(OdscanPlugin, WriteBackKeepsOwnerModeAndWorksForTheLongestNames)
{
    qorbtest::TempDir dir("odscan_plugin");
    std::string cleaned = dir.Path("cleaned");
    qorbtest::WriteFile(cleaned, "cleaned bytes");
    uid_t owner = geteuid() == 0 ? 4321 : geteuid();
    gid_t group = geteuid() == 0 ? 4321 : getegid();
    for (size_t length : {10u, 249u, 255u}) {
        std::string file = dir.Path(std::string(length, 'w'));
        qorbtest::WriteFile(file, "infected");
        ASSERT_EQ(chown(file.c_str(), owner, group), 0);
        ASSERT_EQ(chmod(file.c_str(), 04750), 0);
        {
            Plugin p(file);
            ASSERT_NE(p.p, nullptr);
            ASSERT_EQ(p.Rewrite(cleaned), 0) << length;
        }
        EXPECT_EQ(qorbtest::ReadFile(file), "cleaned bytes") << length;
        struct stat st;
        ASSERT_EQ(stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, owner) << length;
        EXPECT_EQ(st.st_gid, group) << length;
        EXPECT_EQ(st.st_mode & 07777, 04750u) << length;
        EXPECT_EQ(qorbtest::FolderNames(dir.Path()).size(), 2u) << length;
        unlink(file.c_str());
    }
}

/* The file is held read-only: a program being scanned still starts (a file
 * open for writing cannot be executed).  A write in place opens it for
 * writing then, from the same folder, and only while it is the same file. */
TEST(OdscanPlugin, HoldsTheFileReadOnlyUntilAnActionWritesInPlace)
{
    qorbtest::TempDir dir("odscan_plugin");
    std::string prog = dir.Path("prog");
    qorbtest::WriteFile(prog, "#!/bin/sh\nexit 7\n");
    ASSERT_EQ(chmod(prog.c_str(), 0755), 0);
    {
        Plugin p(prog);
        ASSERT_NE(p.p, nullptr);
        qorbtest::ProgramResult r = qorbtest::RunProgram(prog, {});
        EXPECT_TRUE(r.started) << r.err;
        EXPECT_EQ(r.status, 7) << r.err;
        int64_t pos = 0;
        uint32_t n = 0;
        ASSERT_EQ(p.p->cf_Seek(p.p->handle, 10, &pos, 0), 0);
        ASSERT_EQ(p.p->cf_Write(p.p->handle, "exit 0", 6, &n), 0);
        ASSERT_EQ(n, 6u);
        ASSERT_EQ(p.p->cf_SetSize(p.p->handle, 17), 0);
    }
    EXPECT_EQ(qorbtest::ReadFile(prog), "#!/bin/sh\nexit 0\n");

    /* Swapped for another file before the first write: nothing written. */
    Plugin p(prog);
    ASSERT_NE(p.p, nullptr);
    ASSERT_EQ(rename(prog.c_str(), (prog + ".aside").c_str()), 0);
    qorbtest::WriteFile(prog, "the user's new file");
    uint32_t n = 0;
    EXPECT_EQ(p.p->cf_Write(p.p->handle, "XX", 2, &n), -ESTALE);
    EXPECT_EQ(p.p->cf_SetSize(p.p->handle, 0), -ESTALE);
    EXPECT_EQ(qorbtest::ReadFile(prog), "the user's new file");
    EXPECT_EQ(qorbtest::ReadFile(prog + ".aside"), "#!/bin/sh\nexit 0\n");
}

/* Only a regular file is opened, without waiting on a FIFO put in its
 * place; a link on the way is refused. */
TEST(OdscanPlugin, OpensOnlyARegularFileReachedWithoutALink)
{
    qorbtest::TempDir dir("odscan_plugin");
    ASSERT_EQ(mkfifo(dir.Path("fifo").c_str(), 0600), 0);
    ASSERT_TRUE(qorbtest::MakeDirs(dir.Path("folder")));
    ASSERT_TRUE(qorbtest::MakeDirs(dir.Path("real")));
    qorbtest::WriteFile(dir.Path("real/file"), "x");
    ASSERT_EQ(symlink(dir.Path("real").c_str(), dir.Path("link").c_str()), 0);
    ASSERT_EQ(symlink(dir.Path("real/file").c_str(), dir.Path("filelink").c_str()), 0);
    struct {
        const char *name;
        int err;
    } cases[] = {{"fifo", EINVAL}, {"folder", EINVAL}, {"link/file", ELOOP}, {"filelink", ELOOP}, {"none", ENOENT}};
    for (const auto &k : cases) {
        errno = 0;
        Plugin p(dir.Path(k.name));
        EXPECT_EQ(p.p, nullptr) << k.name;
        EXPECT_EQ(errno, k.err) << k.name;
    }
}

/* Every action works from the folder the file was opened from: that folder
 * moved away and a link put at its path leads no removal or write-back to
 * the link's target. */
TEST(OdscanPlugin, ActsFromTheFolderItWasOpenedFrom)
{
    qorbtest::TempDir dir("odscan_plugin");
    ASSERT_TRUE(qorbtest::MakeDirs(dir.Path("user/sub")));
    ASSERT_TRUE(qorbtest::MakeDirs(dir.Path("secret")));
    qorbtest::WriteFile(dir.Path("user/sub/x.bin"), "infected");
    qorbtest::WriteFile(dir.Path("secret/x.bin"), "root only");
    qorbtest::WriteFile(dir.Path("cleaned"), "cleaned bytes");
    for (bool rewrite : {false, true}) {
        Plugin p(dir.Path("user/sub/x.bin"));
        ASSERT_NE(p.p, nullptr);
        ASSERT_EQ(rename(dir.Path("user/sub").c_str(), dir.Path("user/moved").c_str()), 0);
        ASSERT_EQ(symlink(dir.Path("secret").c_str(), dir.Path("user/sub").c_str()), 0);
        EXPECT_EQ(rewrite ? p.Rewrite(dir.Path("cleaned")) : p.Remove(), 0);
        EXPECT_EQ(qorbtest::ReadFile(dir.Path("secret/x.bin")), "root only");
        if (rewrite)
            EXPECT_EQ(qorbtest::ReadFile(dir.Path("user/moved/x.bin")), "cleaned bytes");
        else
            EXPECT_FALSE(qorbtest::Exists(dir.Path("user/moved/x.bin")));
        ASSERT_EQ(unlink(dir.Path("user/sub").c_str()), 0);
        ASSERT_EQ(rename(dir.Path("user/moved").c_str(), dir.Path("user/sub").c_str()), 0);
        qorbtest::WriteFile(dir.Path("user/sub/x.bin"), "infected");
    }
}

namespace {

/* What the hook does at the step it is set for, on the test's paths. */
std::string hook_step;
std::function<void()> hook_action;

void on_step(const char *step)
{
    if (hook_step == step && hook_action)
        hook_action();
}

}  // namespace

/* The owner of the folder exchanges the scanned file with a file of theirs
 * from elsewhere just before it is moved aside, puts a new file at its name
 * once it is aside, or exchanges the aside name: only the file scanned is removed or replaced,
 * every other file stays whole, and the answer says whether it was done. */
TEST(OdscanPlugin, ActsOnTheFileItComparedWhateverIsExchangedAtItsName)
{
    qorbtest::TempDir dir("odscan_plugin");
    ASSERT_TRUE(qorbtest::MakeDirs(dir.Path("scan")));
    ASSERT_TRUE(qorbtest::MakeDirs(dir.Path("home")));
    std::string file = dir.Path("scan/a.bin"), other = dir.Path("home/b.txt"), cleaned = dir.Path("cleaned");
    qorbtest::WriteFile(cleaned, "cleaned bytes");
    auto exchange = [&] { ASSERT_EQ(renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE), 0); };
    auto put_new = [&] { qorbtest::WriteFile(file, "the user's new file"); };
    /* The aside name exchanged by the folder's owner once it was checked:
     * they lose only their own file, and the answer says the file scanned
     * was not removed. */
    auto exchange_aside = [&] {
        for (const std::string &name : qorbtest::FolderNames(dir.Path("scan"))) {
            if (name.compare(0, 12, ".qorb-aside.") == 0) {
                ASSERT_EQ(renameat2(AT_FDCWD, dir.Path("scan/" + name).c_str(), AT_FDCWD, other.c_str(),
                                    RENAME_EXCHANGE), 0);
            }
        }
    };
    struct {
        const char *step;
        std::function<void()> action;
        bool rewrite;
        int rc;
        const char *at_name;    /* NULL: nothing there */
        const char *at_other;
    } cases[] = {
        {"move", exchange, false, -ESTALE, "precious", "infected"},
        {"move", exchange, true, -ESTALE, "precious", "infected"},
        {"act", put_new, false, 0, "the user's new file", "precious"},
        {"act", put_new, true, -EEXIST, "the user's new file", "precious"},
        {"act", exchange_aside, false, -ESTALE, NULL, "infected"},
        {"act", exchange_aside, true, -ESTALE, "cleaned bytes", "infected"},
    };
    odscan_plugin_set_hook(on_step);
    for (const auto &k : cases) {
        std::string what = std::string(k.step) + (k.rewrite ? ", write-back" : ", removal");
        unlink(file.c_str());
        qorbtest::WriteFile(file, "infected");
        qorbtest::WriteFile(other, "precious");
        {
            Plugin p(file);
            ASSERT_NE(p.p, nullptr);
            hook_step = k.step;
            hook_action = k.action;
            EXPECT_EQ(k.rewrite ? p.Rewrite(cleaned) : p.Remove(), k.rc) << what;
            hook_action = nullptr;
        }
        if (k.at_name)
            EXPECT_EQ(qorbtest::ReadFile(file), k.at_name) << what;
        else
            EXPECT_FALSE(qorbtest::Exists(file)) << what;
        EXPECT_EQ(qorbtest::ReadFile(other), k.at_other) << what;
        /* The file scanned, when it was not acted on, is kept beside. */
        std::vector<std::string> names = qorbtest::FolderNames(dir.Path("scan"));
        size_t kept = 0;
        for (const std::string &name : names) {
            if (name.compare(0, 13, ".odscan-kept.") == 0) {
                EXPECT_EQ(qorbtest::ReadFile(dir.Path("scan/" + name)), "infected") << what;
                unlink(dir.Path("scan/" + name).c_str());
                kept++;
            } else {
                EXPECT_EQ(name, "a.bin") << what << ": left behind";
            }
        }
        EXPECT_EQ(kept, k.rc == -EEXIST ? 1u : 0u) << what;
    }
    odscan_plugin_set_hook(nullptr);
}

/* A file with another name too is not removed: its bytes would remain
 * there.  A link made while the file is aside is found after the removal,
 * and the file is linked back at its name. */
TEST(OdscanPlugin, KeepsAFileWithAnotherNameAndSaysWhatHappened)
{
    qorbtest::TempDir dir("odscan_plugin");
    ASSERT_TRUE(qorbtest::MakeDirs(dir.Path("scan")));
    std::string file = dir.Path("scan/e.com"), other = dir.Path("held");
    int held = -1;
    auto link_now = [&] {
        ASSERT_EQ(linkat(AT_FDCWD, ("/proc/self/fd/" + std::to_string(held)).c_str(), AT_FDCWD, other.c_str(),
                         AT_SYMLINK_FOLLOW), 0);
    };
    struct {
        const char *what;
        bool linked_before;
        const char *step;
        std::function<void()> action;
        int rc;
    } cases[] = {
        {"a hard link held before", true, "", nullptr, -EMLINK},
        {"a hard link made while aside", false, "act", link_now, -EMLINK},
    };
    odscan_plugin_set_hook(on_step);
    for (const auto &k : cases) {
        unlink(other.c_str());
        unlink(file.c_str());
        qorbtest::WriteFile(file, "infected");
        held = open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (k.linked_before) {
            ASSERT_EQ(link(file.c_str(), other.c_str()), 0);
        }
        {
            Plugin p(file);
            ASSERT_NE(p.p, nullptr);
            hook_step = k.step;
            hook_action = k.action;
            EXPECT_EQ(p.Remove(), k.rc) << k.what;
            hook_action = nullptr;
        }
        close(held);
        EXPECT_EQ(qorbtest::ReadFile(file), "infected") << k.what;
        EXPECT_EQ(qorbtest::FolderNames(dir.Path("scan")), std::vector<std::string>{"e.com"}) << k.what;
    }
    odscan_plugin_set_hook(nullptr);
}

/* The removal makes nothing in the file's folder: while it acts, the
 * folder holds only the file itself under a name set aside, the same
 * file; a set-group-ID folder, or a file system without extended
 * attributes, changes nothing; afterwards the folder is empty. */
TEST(OdscanPlugin, MakesNothingOfItsOwnBesideTheFile)
{
    qorbtest::TempDir dir("odscan_plugin");
    ASSERT_TRUE(qorbtest::MakeDirs(dir.Path("scan")));
    ASSERT_EQ(chmod(dir.Path("scan").c_str(), 02777), 0);
    std::string file = dir.Path("scan/e.com");
    qorbtest::WriteFile(file, "infected");
    struct stat scanned;
    ASSERT_EQ(stat(file.c_str(), &scanned), 0);
    std::vector<std::string> during;
    bool same = false;
    odscan_plugin_set_hook(on_step);
    hook_step = "act";
    hook_action = [&] {
        during = qorbtest::FolderNames(dir.Path("scan"));
        struct stat st;
        same = during.size() == 1 && lstat(dir.Path("scan/" + during[0]).c_str(), &st) == 0 &&
               st.st_ino == scanned.st_ino && S_ISREG(st.st_mode);
    };
    {
        Plugin p(file);
        ASSERT_NE(p.p, nullptr);
        EXPECT_EQ(p.Remove(), 0);
    }
    hook_action = nullptr;
    odscan_plugin_set_hook(nullptr);
    ASSERT_EQ(during.size(), 1u);
    EXPECT_EQ(during[0].compare(0, 12, ".qorb-aside."), 0) << during[0];
    EXPECT_TRUE(same);
    EXPECT_TRUE(qorbtest::FolderNames(dir.Path("scan")).empty());
}
