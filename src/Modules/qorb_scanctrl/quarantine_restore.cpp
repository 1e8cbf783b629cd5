/* Restoring and deleting quarantined files.  Ids and machine ids come from
 * the command handler, that is from outside: each must be one plain path
 * component, so that no request reaches a file outside the quarantine
 * folders. */
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "qorb_log.h"
#include "quarantine_int.h"
#include "urvo.h"

namespace {

/* A former path longer than this is not one the system can open. */
const size_t INF_TEXT_MAX = 65536;

struct QtnPaths {
    std::string qtn, inf, meta;
    explicit QtnPaths(const std::string &prefix) : qtn(prefix + ".qtn"), inf(prefix + ".inf"), meta(prefix + ".meta") {}
};

/* The former path kept in "<id>.inf", read whole up to its NUL.  Empty when
 * the file is missing, empty or unreadable: the backup's own name serves. */
std::string read_former_path(const std::string &inf)
{
    int fd = open(inf.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::string();
    std::string text;
    char buf[4096];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(buf, (size_t)n);
        if (memchr(buf, '\0', (size_t)n) || text.size() > INF_TEXT_MAX)
            break;
    }
    close(fd);
    size_t nul = text.find('\0');
    if (nul != std::string::npos)
        text.resize(nul);
    if (text.size() > INF_TEXT_MAX) {
        QORB_LOG(QORB_LOG_ERR, "ERROR %s holds no path", inf.c_str());
        return std::string();
    }
    return text;
}

/* Removes the encoded copy and its count, then the side files. */
int remove_quarantined(const QtnPaths &p, const struct stat &st)
{
    int64_t now = (int64_t)time(NULL);
    pthread_mutex_lock(&qtn_info_lock);
    if (unlink(p.qtn.c_str()) != 0) {
        int err = errno;
        pthread_mutex_unlock(&qtn_info_lock);
        QORB_LOG(QORB_LOG_ERR, "ERROR unlink() %d", err);
        return -err;
    }
    qtn_account(now, -quarantine_size_units_kb((uint64_t)st.st_size));
    pthread_mutex_unlock(&qtn_info_lock);
    unlink(p.inf.c_str());
    unlink(p.meta.c_str());
    return 0;
}

int stat_quarantined(const QtnPaths &p, struct stat &st)
{
    if (stat(p.qtn.c_str(), &st) != 0) {
        QORB_LOG(QORB_LOG_ERR, "ERROR stat (%s) = %d", p.qtn.c_str(), errno);
        return QTN_NOT_FOUND;
    }
    return 0;
}

/* Whether something (a dangling link too) is at the restore's target;
 * logged with its name. */
bool in_the_way(const std::string &target)
{
    struct stat st;
    if (lstat(target.c_str(), &st) != 0)
        return false;
    QORB_LOG(QORB_LOG_ERR, "ERROR restore target %s exists: a file is in the way, it is not replaced", target.c_str());
    return true;
}

/* "../guests/<uuid>/quarantined/<id>" with both names plain components. */
bool valid_prefix(const char *prefix)
{
    static const char head[] = QTN_GUESTS_DIR "/";
    static const char middle[] = "/quarantined/";
    if (!prefix || strncmp(prefix, head, sizeof head - 1) != 0)
        return false;
    const char *uuid = prefix + sizeof head - 1;
    const char *slash = strchr(uuid, '/');
    if (!slash || strncmp(slash, middle, sizeof middle - 1) != 0)
        return false;
    std::string machine(uuid, (size_t)(slash - uuid));
    return qtn_valid_name(machine.c_str(), QTN_UUID_MAX) && qtn_valid_name(slash + sizeof middle - 1, QTN_QID_MAX);
}

}  // namespace

static int restore_one(const char *qid)
{
    if (!qtn_valid_name(qid, QTN_QID_MAX)) {
        QORB_LOG(QORB_LOG_ERR, "ERROR invalid quarantine id");
        return QTN_NOT_FOUND;
    }
    QtnPaths p(qtn_folder(QTN_LOCAL_HOST_UUID) + "/" + qid);
    struct stat st;
    int rc = stat_quarantined(p, st);
    if (rc != 0)
        return rc;
    KXBACKUP_INFO info;
    rc = KXGetBackupFileInfo(p.qtn.c_str(), &info);
    if (rc != 0) {
        QORB_LOG(QORB_LOG_ERR, "ERROR KXGetBackupFileInfo() %d", rc);
        return rc;
    }
    info.FileName[sizeof info.FileName - 1] = '\0';
    info.PlatformName[sizeof info.PlatformName - 1] = '\0';
    std::string target = read_former_path(p.inf);
    if (target.empty())
        target = info.FileName;
    QORB_LOG(QORB_LOG_INFO, "FileName [%s]", info.FileName);
    QORB_LOG(QORB_LOG_INFO, "PlatformName [%s]", info.PlatformName);
    QORB_LOG(QORB_LOG_INFO, "FileAttrib [0%o]", info.FileAttrib);
    QORB_LOG(QORB_LOG_INFO, "IsUnicode [%d]", info.IsUnicode);
    QORB_LOG(QORB_LOG_INFO, "backupTime [%lld]", (long long)info.backupTime);
    QORB_LOG(QORB_LOG_INFO, "src [%s] --> target [%s]\n", p.qtn.c_str(), target.c_str());

    /* A file written at the former path since the quarantine is the user's
     * newer one: the restore fails as one into an unwritable folder does,
     * and the quarantined copy stays for a later try.  The engine refuses
     * too, for a file that appears from here on. */
    if (in_the_way(target))
        return KX_RC_WRITE_FAIL;
    rc = KXRestoreFile(p.qtn.c_str(), target.c_str());
    if (rc != 0) {
        QORB_LOG(QORB_LOG_ERR, "ERROR KXReStoreFile() %d", rc);
        in_the_way(target);
        return rc;
    }
    if (chown(target.c_str(), st.st_uid, st.st_gid) != 0) {
        int err = errno;
        QORB_LOG(QORB_LOG_ERR, "ERROR chown() %d", err);
        return -err;
    }
    return remove_quarantined(p, st);
}

static int delete_one(const char *prefix)
{
    if (!valid_prefix(prefix)) {
        QORB_LOG(QORB_LOG_ERR, "ERROR invalid quarantine path");
        return QTN_NOT_FOUND;
    }
    QtnPaths p(prefix);
    struct stat st;
    int rc = stat_quarantined(p, st);
    return rc != 0 ? rc : remove_quarantined(p, st);
}

extern "C" int restore_file(const char *qid)
{
    try {
        return restore_one(qid);
    } catch (...) {
        QORB_LOG(QORB_LOG_ERR, "restore_file(): out of memory");
        return -ENOMEM;
    }
}

extern "C" int delete_file(const char *prefix)
{
    try {
        return delete_one(prefix);
    } catch (...) {
        QORB_LOG(QORB_LOG_ERR, "delete_file(): out of memory");
        return -ENOMEM;
    }
}
