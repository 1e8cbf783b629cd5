/* A file swapped, moved or grown between its scan and its quarantine.  The
 * quarantine works through the on-demand scan's own plug-in over the real
 * file; a hook in front of it does the swap at a chosen moment of the store:
 * as the copy starts, half way through the copy, or just before the
 * removal.  Whatever the moment, the answer is a failure, the path keeps
 * what is there now, the infected file survives, and nothing is stored. */
#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <functional>

#include "qorb_log_capture.h"
#include "qorb_odscan_plugin.h"
#include "qtn_fixture.h"

namespace {

/* Forwards every member to the real plug-in, running swap once at the
 * moment chosen. */
struct SwapPlugin {
    enum Moment { COPY_STARTS, MID_COPY, BEFORE_REMOVAL };
    qorb_ioplugin io;             /* first: handle points at this record */
    qorb_ioplugin *inner;
    Moment moment;
    std::function<void()> swap;
    int reads = 0;
    bool swapped = false;

    SwapPlugin(qorb_ioplugin *real, Moment m, std::function<void()> s) : inner(real), moment(m), swap(std::move(s))
    {
        io = *real;
        io.handle = this;
        io.cf_Read = read;
        io.cf_Replace = replace;
        io.cf_GetSize = get_size;
        io.cf_GetSizeEx = get_size_ex;
        io.cf_Seek = seek;
        io.cf_GetAttr = get_attr;
        io.cf_Release = nullptr;
        io.cf_PlanRemoval = real->cf_PlanRemoval ? plan_removal : nullptr;
    }
    ~SwapPlugin() { inner->cf_Release(inner); }
    void Fire()
    {
        if (!swapped) {
            swapped = true;
            swap();
        }
    }

    static SwapPlugin *self(void *h) { return static_cast<SwapPlugin *>(h); }
    static int read(void *h, void *buf, uint32_t len, uint32_t *count)
    {
        SwapPlugin *s = self(h);
        int n = s->reads++;
        if ((s->moment == COPY_STARTS && n == 0) || (s->moment == MID_COPY && n == 3))
            s->Fire();
        return s->inner->cf_Read(s->inner->handle, buf, len, count);
    }
    static int replace(void *h, void *res)
    {
        SwapPlugin *s = self(h);
        if (s->moment == BEFORE_REMOVAL)
            s->Fire();
        return s->inner->cf_Replace(s->inner->handle, res);
    }
    static int get_size(void *h, int32_t *size) { return self(h)->inner->cf_GetSize(self(h)->inner->handle, size); }
    static int plan_removal(void *h, char *aside, uint32_t len, uint64_t *dev, uint64_t *ino)
    {
        return self(h)->inner->cf_PlanRemoval(self(h)->inner->handle, aside, len, dev, ino);
    }
    static int get_size_ex(void *h, uint64_t *size)
    {
        return self(h)->inner->cf_GetSizeEx(self(h)->inner->handle, size);
    }
    static int seek(void *h, int64_t off, int64_t *pos, int whence)
    {
        return self(h)->inner->cf_Seek(self(h)->inner->handle, off, pos, whence);
    }
    static int get_attr(void *h, int kind, void *out, uint32_t len)
    {
        return self(h)->inner->cf_GetAttr(self(h)->inner->handle, kind, out, len);
    }
};

std::string Infected()
{
    std::string s = "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";
    while (s.size() < 200000)
        s += (char)(s.size() * 31);
    return s;
}

}  // namespace

TEST_F(QuarantineTest, AFileSwappedOrGrownBetweenScanAndStoreIsKeptAndNothingIsStored)
{
    enum Swap { LINK, OTHER_FILE, APPENDED };
    const char *swap_names[] = {"a link to a root-only file", "the user's new document", "1000000 bytes appended"};
    const char *moment_names[] = {"as the copy starts", "half way through the copy", "before the removal"};
    SetLimits(1 << 30, 100, 0);
    const std::string infected = Infected();
    const std::string secret = root.Path("data/secret");
    qorbtest::WriteFile(secret, "root only");
    ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
    const std::string appended(1000000, 'a');

    for (Swap swap : {LINK, OTHER_FILE, APPENDED}) {
        for (SwapPlugin::Moment moment : {SwapPlugin::COPY_STARTS, SwapPlugin::MID_COPY, SwapPlugin::BEFORE_REMOVAL}) {
            std::string what = std::string(swap_names[swap]) + ", " + moment_names[moment];
            std::string file = root.Path("data/infected.bin"), aside = file + ".aside";
            unlink(file.c_str());
            unlink(aside.c_str());
            qorbtest::WriteFile(file, infected);
            qorb_ioplugin *real = odscan_plugin_open(file.c_str());
            ASSERT_NE(real, nullptr) << what;
            SwapPlugin p(real, moment, [&] {
                if (swap == APPENDED) {
                    int fd = open(file.c_str(), O_WRONLY | O_APPEND);
                    ASSERT_EQ(write(fd, appended.data(), appended.size()), (ssize_t)appended.size());
                    close(fd);
                    return;
                }
                ASSERT_EQ(rename(file.c_str(), aside.c_str()), 0);
                if (swap == LINK)
                    ASSERT_EQ(symlink(secret.c_str(), file.c_str()), 0);
                else
                    qorbtest::WriteFile(file, "the user's new document");
            });
            qorb_scan_result *r = Result(QTN_LOCAL, file, infected.size());
            r->file_sha1_raw = (uint8_t *)calloc(1, QORB_SHA1_RAW_LEN);
            r->path_sha1_raw = (uint8_t *)calloc(1, QORB_SHA1_RAW_LEN);
            char qid[QTN_ID_MAX] = "";
            uint64_t qsize = 0;
            qorbtest::LogCapture log;
            int rc = quarantine_file(&p.io, r, qid, &qsize, 0);
            qorb_event_free_scan_result(r);

            EXPECT_TRUE(p.swapped) << what;
            EXPECT_EQ(rc, QTN_ECHANGED) << what;
            EXPECT_EQ(qid[0], '\0') << what;
            EXPECT_EQ(qsize, 0u) << what;
            EXPECT_TRUE(log.Has(file + " quarantine_file(): the ")) << what;
            EXPECT_TRUE(Entries(QTN_LOCAL).empty()) << what;
            EXPECT_EQ(Used(), 0) << what;
            EXPECT_EQ(qorbtest::ReadFile(secret), "root only") << what;
            switch (swap) {
            case LINK: {
                char to[4096];
                ssize_t n = readlink(file.c_str(), to, sizeof to);
                EXPECT_EQ(std::string(to, n > 0 ? (size_t)n : 0), secret) << what;
                EXPECT_EQ(qorbtest::ReadFile(aside), infected) << what;
                break;
            }
            case OTHER_FILE:
                EXPECT_EQ(qorbtest::ReadFile(file), "the user's new document") << what;
                EXPECT_EQ(qorbtest::ReadFile(aside), infected) << what;
                break;
            case APPENDED:
                EXPECT_EQ(qorbtest::ReadFile(file), infected + appended) << what;
                break;
            }
        }
    }
    /* The count still equals a recount. */
    quarantine_check_usage();
    EXPECT_EQ(Used(), 0);
}

/* Unchanged, the same file through the same plug-in is stored and removed. */
TEST_F(QuarantineTest, AFileLeftAloneIsStoredFromItsDescriptorAndRemoved)
{
    SetLimits(1 << 30, 100, 0);
    const std::string infected = Infected();
    std::string file = root.Path("data/infected.bin");
    qorbtest::WriteFile(file, infected);
    qorb_ioplugin *real = odscan_plugin_open(file.c_str());
    ASSERT_NE(real, nullptr);
    SwapPlugin p(real, SwapPlugin::MID_COPY, [] {});
    qorb_scan_result *r = Result(QTN_LOCAL, file, infected.size());
    char qid[QTN_ID_MAX] = "";
    uint64_t qsize = 0;
    ASSERT_EQ(quarantine_file(&p.io, r, qid, &qsize, 0), 0);
    qorb_event_free_scan_result(r);
    EXPECT_FALSE(qorbtest::Exists(file));
    EXPECT_EQ(qsize, infected.size() + KX_BACKUP_HEADER_SIZE);
    ASSERT_EQ(restore_file(qid), 0);
    EXPECT_EQ(qorbtest::ReadFile(file), infected);
}

namespace {

/* Makes folder forbid removing its files while alive: append-only where
 * the file system allows it (root passes permissions), else without write
 * permission (for any other user).  ok() tells whether either worked. */
class NoRemovalFolder {
public:
    explicit NoRemovalFolder(const std::string &folder) : fd_(open(folder.c_str(), O_RDONLY | O_DIRECTORY)), folder_(folder)
    {
        if (geteuid() != 0) {
            ok_ = chmod(folder.c_str(), 0555) == 0;
            return;
        }
        if (fd_ >= 0 && ioctl(fd_, FS_IOC_GETFLAGS, &saved_) == 0) {
            int flags = saved_ | FS_APPEND_FL;
            ok_ = appended_ = ioctl(fd_, FS_IOC_SETFLAGS, &flags) == 0;
        }
    }
    ~NoRemovalFolder()
    {
        if (appended_)
            ioctl(fd_, FS_IOC_SETFLAGS, &saved_);
        else if (geteuid() != 0)
            chmod(folder_.c_str(), 0755);
        if (fd_ >= 0)
            close(fd_);
    }
    bool ok() const { return ok_; }

private:
    int fd_;
    std::string folder_;
    int saved_ = 0;
    bool ok_ = false, appended_ = false;
};

}  // namespace

/* A file in a folder that forbids removing it is neither emptied nor
 * reported quarantined: it stays whole, nothing is stored, and a later
 * scan can still quarantine it once the folder allows it. */
TEST_F(QuarantineTest, AFileThatCannotBeRemovedFromItsFolderStaysWhole)
{
    std::string folder = root.Path("data/locked"), file = folder + "/infected.bin";
    ASSERT_TRUE(qorbtest::MakeDirs(folder));
    const std::string infected = Infected().substr(0, 50000);
    qorbtest::WriteFile(file, infected);
    qorb_scan_result *r = Result(QTN_LOCAL, file, infected.size());
    char qid[QTN_ID_MAX] = "";
    uint64_t qsize = 0;
    int rc;
    {
        NoRemovalFolder locked(folder);
        if (!locked.ok())
            GTEST_SKIP() << "this file system lets no folder forbid removal (no append-only flag)";
        qorb_ioplugin *real = odscan_plugin_open(file.c_str());
        ASSERT_NE(real, nullptr);
        SwapPlugin p(real, SwapPlugin::MID_COPY, [] {});
        rc = quarantine_file(&p.io, r, qid, &qsize, 0);
    }
    qorb_event_free_scan_result(r);
    EXPECT_TRUE(rc == -EPERM || rc == -EACCES) << rc;
    EXPECT_EQ(qid[0], '\0');
    EXPECT_EQ(qorbtest::ReadFile(file), infected);
    EXPECT_TRUE(Entries(QTN_LOCAL).empty());
    EXPECT_EQ(Used(), 0);
}
