/* Zip archives through libzip: unpacking (whole or not at all) and reading
 * single entries. */
#include "zva_core/unzip.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <zip.h>

#include "number_text.h"

namespace ZvaCore {

/* Entries are capped so that a hostile archive cannot exhaust memory. */
static const zip_uint64_t kMaxEntryBytes = 256u * 1024 * 1024;

/* What an unpacking may write, so that a small hostile archive cannot fill
 * the disk: plugin packages hold programs and data files of some tens of
 * megabytes, so the caps stand far above any real package. */
static const uint64_t kMaxMemberBytes = 512ull * 1024 * 1024;
static const uint64_t kMaxArchiveBytes = 1024ull * 1024 * 1024;
/* Deflate packs real files (programs, text, patterns) a few times, a
 * sparse file some tens of times; only a crafted member, as a run of
 * zeros, packs a thousandfold.  Small members are let through whatever
 * their ratio: they cannot fill anything. */
static const uint64_t kMaxPackRatio = 200;
static const uint64_t kPackRatioFloor = 1024 * 1024;
/* The same ratio holds for the package as a whole, or many members each
 * under the floor would still unpack a thousandfold; a small package may
 * unpack to a few MiB whatever its ratio. */
static const uint64_t kPackageRatioFloor = 8ull * 1024 * 1024;
/* Each member is a file made: real packages hold some hundreds. */
static const zip_int64_t kMaxMembers = 10000;

/* An entry name is safe when it stays inside the target folder. */
static bool EntryNameIsSafe(const char *name)
{
    if (!name || !*name || name[0] == '/' || strchr(name, '\\'))
        return false;
    const char *p = name;
    while (*p) {
        const char *slash = strchr(p, '/');
        size_t len = slash ? static_cast<size_t>(slash - p) : strlen(p);
        if (len == 2 && p[0] == '.' && p[1] == '.')
            return false;
        if (!slash)
            break;
        p = slash + 1;
    }
    return true;
}

static int WriteAll(int fd, const char *buf, size_t len)
{
    while (len > 0) {
        ssize_t n = write(fd, buf, len);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return -1;
        buf += n;
        len -= static_cast<size_t>(n);
    }
    return 0;
}

static bool EntryIsExecutable(zip_t *za, zip_uint64_t index)
{
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(za, index, 0, &opsys, &attributes) != 0 || opsys != ZIP_OPSYS_UNIX)
        return false;
    return ((attributes >> 16) & 0111) != 0;
}

static uint64_t EntrySize(zip_t *za, zip_uint64_t index)
{
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(za, index, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE))
        return 0;
    return st.size;
}

/* The entry's unpacked size against the caps, *total (the archive's bytes
 * so far) raised by it; an empty string when it may be written.  Every
 * entry counts, chosen or not: the package is checked before any is. */
static std::string EntryTooLarge(zip_t *za, zip_uint64_t index, const char *name, uint64_t *total)
{
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(za, index, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE) || !(st.valid & ZIP_STAT_COMP_SIZE))
        return std::string("entry '") + name + "' has no usable size";
    std::string entry = std::string("entry '") + name + "' ";
    if (st.size > kMaxMemberBytes)
        return entry + "unpacks to " + std::to_string(st.size) + " bytes, more than the " +
               std::to_string(kMaxMemberBytes) + " a member may hold";
    if (st.size > kPackRatioFloor && st.size / kMaxPackRatio > st.comp_size)
        return entry + "unpacks " + std::to_string(st.comp_size) + " bytes to " + std::to_string(st.size) +
               ", more than " + std::to_string(kMaxPackRatio) + " times their size";
    *total += st.size;
    if (*total > kMaxArchiveBytes)
        return entry + "brings the archive past the " + std::to_string(kMaxArchiveBytes) +
               " bytes it may unpack to";
    return std::string();
}

/* The package against the bounds before any entry is chosen or written:
 * its member count, each member (EntryTooLarge), and, once past a few MiB,
 * the whole package's ratio.  An empty string when it may be unpacked. */
static std::string PackageTooLarge(zip_t *za, zip_int64_t count, const char *archive)
{
    if (count > kMaxMembers)
        return "the package holds " + std::to_string(count) + " members, more than the " +
               std::to_string(kMaxMembers) + " it may hold";
    uint64_t total = 0;
    for (zip_int64_t i = 0; i < count; i++) {
        zip_uint64_t index = static_cast<zip_uint64_t>(i);
        std::string refusal = EntryTooLarge(za, index, zip_get_name(za, index, 0), &total);
        if (!refusal.empty())
            return refusal;
    }
    struct stat st;
    if (stat(archive, &st) != 0)
        return std::string("cannot read the size of '") + archive + "': " + strerror(errno);
    uint64_t packed = static_cast<uint64_t>(st.st_size);
    if (total > kPackageRatioFloor && total / kMaxPackRatio > packed)
        return "the package unpacks " + std::to_string(packed) + " bytes to " + std::to_string(total) +
               ", more than " + std::to_string(kMaxPackRatio) + " times its size";
    return std::string();
}

/*
 * An unpacking is whole or nothing.  Every chosen file is first written and
 * checked (libzip checks each entry's CRC as it is read to its end) in a
 * staging folder inside the target folder, on the same file system.  Then
 * the files are moved into place one by one, each file they replace being
 * kept in the staging folder, so that a failure midway can put every one
 * of them back.  The staging folder goes in every case.
 *
 * A process killed midway cannot put anything back itself: before each
 * step of the placement a record of it goes to a journal in the staging
 * folder, synced, so that the next unpacking into the folder can undo what
 * was done (UnzipRemoveStaging).  The journal goes first once the placement
 * is whole or undone, so a staging folder without one holds nothing to
 * put back.  Records are NUL-terminated fields (paths may hold any other
 * byte): a kind, a number and a path.
 */
static const char kStagingPrefix[] = ".unzip.";
static const char kJournalName[] = "journal";
/* Unpackings into one folder take turns: the lock file's flock is held for
 * the whole unpacking, and dropped by the system with a killed process. */
static const char kLockName[] = ".unzip.lock";
/* The staging folders and the lock are the unpacking's own: a member by
 * one of their names could plant a journal that a later run would act on,
 * or take the lock's place. */
static bool EntryNameIsReserved(const char *name)
{
    return strncmp(name, kStagingPrefix, sizeof kStagingPrefix - 1) == 0;
}

enum JournalKind : char {
    kJournalKept = 'K',   /* path was moved to old.<number> */
    kJournalAdded = 'A',  /* staged file <number> was moved to path, which did not exist */
    kJournalFolder = 'D', /* path was made */
};
/* Records name their paths relative to the folder, so that a run reaching
 * the folder by another spelling (through a link, or not) still finds what
 * they name. */
/* A journal holds a few records per member: a larger one is no journal of ours. */
static const off_t kMaxJournalBytes = 64ll * 1024 * 1024;

struct StagedFile {
    std::string target;  /* where it goes */
    std::string staged;  /* the new file, in the staging folder */
    std::string kept;    /* the file it replaced, once moved aside */
    bool placed = false;
};

class Staging {
public:
    Staging(const char *folder, std::string *error) : m_folder(folder), m_error(error) {}
    ~Staging() { Remove(); }

    void AddDir(const std::string &path) { m_dirs.push_back(path); }
    bool AddFile(zip_t *za, zip_uint64_t index, const char *name, const std::string &target);
    /* Moves everything into place; on failure puts back what was there. */
    bool Commit();

private:
    bool Fail(const std::string &what)
    {
        if (m_error && m_error->empty())
            *m_error = what;
        return false;
    }
    bool Fail(const std::string &what, int err) { return Fail(what + ": " + strerror(err)); }
    bool Open();
    bool Note(JournalKind kind, size_t number, const std::string &path);
    bool MakeFolders(const std::string &path);
    bool Place(StagedFile *file, size_t number);
    void Undo();
    void DropJournal();
    void Remove();

    std::string m_folder;
    std::string *m_error;
    std::string m_path; /* the staging folder once made */
    std::vector<std::string> m_dirs;
    std::vector<StagedFile> m_files;
    std::vector<std::string> m_made; /* folders made in the target folder */
    int m_journal = -1;
};

bool Staging::Open()
{
    if (!m_path.empty())
        return true;
    std::string tmpl = m_folder + "/" + kStagingPrefix + "XXXXXX";
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    if (!mkdtemp(name.data()))
        return Fail("cannot make a staging folder in '" + m_folder + "'", errno);
    m_path = name.data();
    return true;
}

bool Staging::AddFile(zip_t *za, zip_uint64_t index, const char *name, const std::string &target)
{
    if (!Open())
        return false;
    StagedFile file;
    file.target = target;
    file.staged = m_path + "/" + std::to_string(m_files.size());
    zip_file_t *zf = zip_fopen_index(za, index, 0);
    if (!zf)
        return Fail(std::string("cannot read entry '") + name + "': " + zip_strerror(za));
    int fd = open(file.staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        int err = errno;
        zip_fclose(zf);
        return Fail("cannot stage entry '" + std::string(name) + "'", err);
    }
    m_files.push_back(file);
    uint64_t expected = EntrySize(za, index), got = 0;
    char buf[16384];
    std::string damage; /* the archive's fault */
    int err = 0;        /* the system's */
    for (;;) {
        zip_int64_t n = zip_fread(zf, buf, sizeof buf);
        if (n < 0) {
            damage = zip_file_strerror(zf);
            break;
        }
        if (n == 0)
            break;
        got += static_cast<uint64_t>(n);
        /* More than the size checked against the caps is not written. */
        if (got > expected) {
            damage = "holds more than its " + std::to_string(expected) + " bytes";
            break;
        }
        if (WriteAll(fd, buf, static_cast<size_t>(n)) != 0) {
            err = errno;
            break;
        }
    }
    zip_fclose(zf);
    if (damage.empty() && err == 0 && got != expected)
        damage = "holds " + std::to_string(got) + " bytes, not " + std::to_string(expected);
    /* The mode is set whatever the umask, as unpacking has always done. */
    if (damage.empty() && err == 0 &&
        (fchmod(fd, EntryIsExecutable(za, index) ? 0755 : 0644) != 0 || fsync(fd) != 0))
        err = errno;
    if (close(fd) != 0 && err == 0)
        err = errno;
    if (!damage.empty())
        return Fail("entry '" + std::string(name) + "' is damaged: " + damage);
    if (err != 0)
        return Fail("cannot stage entry '" + std::string(name) + "'", err);
    return true;
}

/* One record, synced before the step it describes is taken. */
bool Staging::Note(JournalKind kind, size_t number, const std::string &path)
{
    if (m_journal < 0) {
        std::string name = m_path + "/" + kJournalName;
        m_journal = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0600);
        if (m_journal < 0)
            return Fail("cannot start the journal in '" + m_path + "'", errno);
    }
    std::string inside = m_folder + "/";
    if (path.compare(0, inside.size(), inside) != 0)
        return Fail("'" + path + "' is not in '" + m_folder + "'");
    std::string record(1, static_cast<char>(kind));
    record += '\0';
    record += std::to_string(number);
    record += '\0';
    record += path.substr(inside.size());
    record += '\0';
    if (WriteAll(m_journal, record.data(), record.size()) != 0 || fsync(m_journal) != 0)
        return Fail("cannot write the journal in '" + m_path + "'", errno);
    return true;
}

/* Makes path and its missing parents; each folder made is journaled first
 * and kept in m_made, so that a failed unpacking can take them away again. */
bool Staging::MakeFolders(const std::string &path)
{
    for (size_t i = 1; i <= path.size(); i++) {
        if (i < path.size() && path[i] != '/')
            continue;
        std::string part = path.substr(0, i);
        struct stat st;
        if (lstat(part.c_str(), &st) == 0)
            continue;
        if (errno != ENOENT || !Note(kJournalFolder, 0, part))
            return Fail("cannot make the folder '" + part + "'", errno);
        if (mkdir(part.c_str(), 0755) == 0)
            m_made.push_back(part);
        else if (errno != EEXIST)
            return Fail("cannot make the folder '" + part + "'", errno);
    }
    return true;
}

bool Staging::Place(StagedFile *file, size_t number)
{
    size_t slash = file->target.rfind('/');
    if (!MakeFolders(file->target.substr(0, slash)))
        return false;
    struct stat st;
    if (lstat(file->target.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            return Fail("'" + file->target + "' is a folder");
        std::string kept = m_path + "/old." + std::to_string(number);
        if (!Note(kJournalKept, number, file->target))
            return false;
        if (rename(file->target.c_str(), kept.c_str()) != 0)
            return Fail("cannot move '" + file->target + "' aside", errno);
        file->kept = kept;
    } else if (!Note(kJournalAdded, number, file->target)) {
        return false;
    }
    if (rename(file->staged.c_str(), file->target.c_str()) != 0)
        return Fail("cannot put '" + file->target + "' in place", errno);
    file->placed = true;
    return true;
}

bool Staging::Commit()
{
    if (!m_dirs.empty() && !Open())
        return false;
    for (const std::string &dir : m_dirs)
        if (!MakeFolders(dir)) {
            Undo();
            DropJournal();
            return false;
        }
    for (size_t i = 0; i < m_files.size(); i++)
        if (!Place(&m_files[i], i)) {
            Undo();
            DropJournal();
            return false;
        }
    /* Whole: nothing is to be put back any more. */
    DropJournal();
    return true;
}

void Staging::DropJournal()
{
    if (m_journal < 0)
        return;
    close(m_journal);
    m_journal = -1;
    unlink((m_path + "/" + kJournalName).c_str());
}

/* Latest first, so that a file named twice ends as it began. */
void Staging::Undo()
{
    for (size_t i = m_files.size(); i-- > 0;) {
        StagedFile &file = m_files[i];
        if (file.placed && file.kept.empty())
            unlink(file.target.c_str());
        if (!file.kept.empty())
            rename(file.kept.c_str(), file.target.c_str());
        file.placed = false;
        file.kept.clear();
    }
    for (size_t i = m_made.size(); i-- > 0;)
        rmdir(m_made[i].c_str());
    m_made.clear();
}

/* The staging folder holds only plain files named by this class. */
void Staging::Remove()
{
    if (m_path.empty())
        return;
    DropJournal();
    for (size_t i = 0; i < m_files.size(); i++) {
        unlink((m_path + "/" + std::to_string(i)).c_str());
        unlink((m_path + "/old." + std::to_string(i)).c_str());
    }
    rmdir(m_path.c_str());
    m_path.clear();
}

/* Holds the folder's unpacking lock for its lifetime. */
class FolderLock {
public:
    /* folder null: holds nothing. */
    explicit FolderLock(const char *folder)
    {
        if (!folder)
            return;
        std::string path = std::string(folder) + "/" + kLockName;
        /* A link in its place is refused, never followed. */
        m_fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (m_fd < 0) {
            m_error = "cannot open the lock file '" + path + "': " + strerror(errno);
            return;
        }
        int rc;
        while ((rc = flock(m_fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR)
            ;
        if (rc != 0) {
            m_error = errno == EWOULDBLOCK ? "another unpacking into '" + std::string(folder) + "' is running"
                                           : "cannot lock '" + path + "': " + strerror(errno);
            close(m_fd);
            m_fd = -1;
        }
    }
    ~FolderLock()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    FolderLock(const FolderLock &) = delete;
    FolderLock &operator=(const FolderLock &) = delete;
    bool Held() const { return m_fd >= 0; }
    const std::string &Error() const { return m_error; }

private:
    int m_fd = -1;
    std::string m_error;
};

struct JournalRecord {
    char kind;
    int64_t number;
    std::string path; /* relative to the folder */
};

/* Opens relative below dirfd without a link anywhere on the way and
 * without leaving dirfd: the kernel walks it (openat2), so nothing can be
 * swapped in between. */
static int OpenBeneath(int dirfd, const std::string &relative, int flags)
{
    struct open_how how;
    memset(&how, 0, sizeof how);
    how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    long fd;
    while ((fd = syscall(SYS_openat2, dirfd, relative.c_str(), &how, sizeof how)) < 0 && errno == EINTR)
        ;
    return static_cast<int>(fd);
}

/* A journal of an earlier version names absolute paths: the part after the
 * longest leading folder that is the folder itself, under any spelling. */
static bool LegacyRelative(const char *folder, const std::string &path, std::string *relative)
{
    char *real = realpath(folder, nullptr);
    if (!real)
        return false;
    bool found = false;
    for (size_t slash = path.rfind('/'); !found && slash != std::string::npos && slash > 0;
         slash = path.rfind('/', slash - 1)) {
        char *prefix = realpath(path.substr(0, slash).c_str(), nullptr);
        if (prefix && strcmp(prefix, real) == 0) {
            *relative = path.substr(slash + 1);
            found = true;
        }
        free(prefix);
    }
    free(real);
    return found;
}

/* The journal's records, each checked: its path inside folder, its number
 * one that staging gives.  An empty string, or why the journal cannot be
 * trusted: then nothing of it is undone. */
static std::string ReadJournal(int stagingfd, const char *folder, std::vector<JournalRecord> *records)
{
    int fd = openat(stagingfd, kJournalName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return std::string("its journal cannot be opened: ") + strerror(errno);
    struct stat st;
    std::string text;
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxJournalBytes;
    if (ok) {
        text.resize(static_cast<size_t>(st.st_size));
        size_t got = 0;
        while (ok && got < text.size()) {
            ssize_t n = read(fd, &text[got], text.size() - got);
            if (n < 0 && errno == EINTR)
                continue;
            ok = n > 0;
            got += ok ? static_cast<size_t>(n) : 0;
        }
    }
    close(fd);
    if (!ok)
        return "its journal is no plain file of a journal's size, or cannot be read";
    /* A record cut by the kill is the step not taken: only whole ones count. */
    std::vector<std::string> fields;
    for (size_t at = 0, end; (end = text.find('\0', at)) != std::string::npos; at = end + 1)
        fields.push_back(text.substr(at, end - at));
    for (size_t i = 0; i + 3 <= fields.size(); i += 3) {
        JournalRecord r;
        r.kind = fields[i].size() == 1 ? fields[i][0] : 0;
        r.path = fields[i + 2];
        bool known = r.kind == kJournalKept || r.kind == kJournalAdded || r.kind == kJournalFolder;
        if (!r.path.empty() && r.path[0] == '/' && !LegacyRelative(folder, fields[i + 2], &r.path))
            return "its journal names '" + fields[i + 2] + "', outside '" + folder + "'";
        if (!known || !ParseDecimal(fields[i + 1].c_str(), 0, kMaxMembers, &r.number) ||
            !EntryNameIsSafe(r.path.c_str()) || EntryNameIsReserved(r.path.c_str()))
            return "its journal holds a record that is not the unpacking's: '" + r.path + "'";
        records->push_back(r);
    }
    return std::string();
}

/* The folder that holds a record's path, reached beneath the folder without
 * a link; *leaf is the name in it.  -ENOENT when it is gone (nothing to put
 * back there), another negative errno when the path is not to be trusted. */
static int OpenRecordParent(int folderfd, const std::string &path, std::string *leaf)
{
    size_t slash = path.rfind('/');
    *leaf = slash == std::string::npos ? path : path.substr(slash + 1);
    int fd = OpenBeneath(folderfd, slash == std::string::npos ? "." : path.substr(0, slash),
                         O_PATH | O_DIRECTORY);
    return fd < 0 ? -errno : fd;
}

/* Puts back what the journal says was done, latest first, as Undo does:
 * every path is reached from the folder's descriptor, no link followed.
 * An empty string, or which file moved aside could not go back: the
 * staging folder then keeps it. */
static std::string UndoJournal(int folderfd, int stagingfd, const std::vector<JournalRecord> &records)
{
    std::string stuck;
    for (size_t i = records.size(); i-- > 0;) {
        const JournalRecord &r = records[i];
        std::string number = std::to_string(r.number), leaf;
        std::string kept = "old." + number;
        struct stat st;
        bool aside = r.kind == kJournalKept && fstatat(stagingfd, kept.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                     !S_ISDIR(st.st_mode);
        int parent = OpenRecordParent(folderfd, r.path, &leaf);
        if (parent < 0) {
            if (aside && stuck.empty())
                stuck = "'" + r.path + "' cannot be put back: " + strerror(-parent);
            continue;
        }
        if (r.kind == kJournalKept) {
            /* Whatever was moved aside goes back: a file, a link, a pipe. */
            if (aside && renameat(stagingfd, kept.c_str(), parent, leaf.c_str()) != 0 && stuck.empty())
                stuck = "'" + r.path + "' cannot be put back: " + strerror(errno);
        } else if (r.kind == kJournalAdded) {
            /* Still staged: never placed.  Otherwise the new file goes. */
            if (fstatat(stagingfd, number.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 &&
                fstatat(parent, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode))
                unlinkat(parent, leaf.c_str(), 0);
        } else {
            unlinkat(parent, leaf.c_str(), AT_REMOVEDIR);
        }
        close(parent);
    }
    return stuck;
}

/* Undoes a placement the journal of a staging folder records.  An empty
 * string, or why the folder, holding the only copy of the replaced files,
 * is left alone: a journal that cannot be trusted, or a path of it that
 * leads through a link or out of the folder. */
static std::string RollBack(int folderfd, int stagingfd, const char *folder)
{
    struct stat st;
    if (fstatat(stagingfd, kJournalName, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? std::string() : std::string("its journal cannot be read: ") + strerror(errno);
    std::vector<JournalRecord> records;
    std::string refusal = ReadJournal(stagingfd, folder, &records);
    if (!refusal.empty())
        return refusal;
    /* Every path is checked before anything is moved. */
    for (const JournalRecord &r : records) {
        std::string leaf;
        int parent = OpenRecordParent(folderfd, r.path, &leaf);
        if (parent >= 0)
            close(parent);
        else if (parent != -ENOENT)
            return "its journal names '" + r.path + "', which leads through a link or out of the folder (" +
                   strerror(-parent) + ")";
    }
    /* The journal stays with a file it could not put back: a later run
     * tries again, and nothing moved aside is removed meanwhile. */
    std::string stuck = UndoJournal(folderfd, stagingfd, records);
    if (!stuck.empty())
        return stuck;
    if (unlinkat(stagingfd, kJournalName, 0) != 0)
        return std::string("its journal cannot be removed: ") + strerror(errno);
    return std::string();
}

/* What a rolled-back staging folder still holds (staged files, files moved
 * aside and never put back, whatever their kind) goes, then the folder. */
static std::string EmptyStaging(int folderfd, int stagingfd, const std::string &name)
{
    int listfd = dup(stagingfd);
    DIR *dir = listfd >= 0 ? fdopendir(listfd) : nullptr;
    if (!dir) {
        if (listfd >= 0)
            close(listfd);
        return std::string("it cannot be listed: ") + strerror(errno);
    }
    std::vector<std::string> names;
    while (struct dirent *e = readdir(dir))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
            names.push_back(e->d_name);
    closedir(dir);
    for (const std::string &entry : names) {
        struct stat st;
        if (fstatat(stagingfd, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode))
            unlinkat(stagingfd, entry.c_str(), 0);
    }
    if (unlinkat(folderfd, name.c_str(), AT_REMOVEDIR) != 0)
        return std::string("it cannot be removed: ") + strerror(errno);
    return std::string();
}

void UnzipRemoveStaging(const char *folder) { UnzipRemoveStaging(folder, nullptr); }

void UnzipRemoveStaging(const char *folder, std::vector<std::string> *notes)
{
    if (!folder)
        return;
    /* A staging folder of an unpacking still running is its own. */
    FolderLock lock(folder);
    if (!lock.Held())
        return;
    int folderfd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderfd < 0)
        return;
    int listfd = dup(folderfd);
    DIR *dir = listfd >= 0 ? fdopendir(listfd) : nullptr;
    if (!dir) {
        if (listfd >= 0)
            close(listfd);
        close(folderfd);
        return;
    }
    std::vector<std::string> stale;
    while (struct dirent *e = readdir(dir)) {
        /* mkdtemp's names: the prefix and six characters. */
        if (strncmp(e->d_name, kStagingPrefix, sizeof kStagingPrefix - 1) == 0 &&
            strlen(e->d_name) == sizeof kStagingPrefix - 1 + 6)
            stale.push_back(e->d_name);
    }
    closedir(dir);
    for (const std::string &name : stale) {
        int stagingfd = openat(folderfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (stagingfd < 0)
            continue; /* the lock file, or no folder */
        std::string why = RollBack(folderfd, stagingfd, folder);
        if (why.empty())
            why = EmptyStaging(folderfd, stagingfd, name);
        close(stagingfd);
        if (!why.empty() && notes)
            notes->push_back("the staging folder '" + std::string(folder) + "/" + name + "' is left alone: " + why);
    }
    close(folderfd);
}

bool Unzip(const char *archive, const char *folder, UnzipCallback callback, void *user)
{
    return Unzip(archive, folder, callback, user, nullptr);
}

bool Unzip(const char *archive, const char *folder, UnzipCallback callback, void *user, std::string *error)
{
    if (error)
        error->clear();
    if (!archive || !folder) {
        if (error)
            *error = "no archive or no folder named";
        return false;
    }
    int err = 0;
    zip_t *za = zip_open(archive, ZIP_RDONLY, &err);
    if (!za) {
        if (error) {
            zip_error_t ze;
            zip_error_init_with_code(&ze, err);
            *error = std::string("cannot open archive '") + archive + "': " + zip_error_strerror(&ze);
            zip_error_fini(&ze);
        }
        return false;
    }
    zip_int64_t count = zip_get_num_entries(za, 0);
    bool ok = count >= 0;
    if (!ok && error)
        *error = std::string("cannot list archive '") + archive + "': " + zip_strerror(za);
    /* Every name and size is checked before anything is written. */
    for (zip_int64_t i = 0; ok && i < count && i <= kMaxMembers; i++) {
        const char *name = zip_get_name(za, static_cast<zip_uint64_t>(i), 0);
        ok = EntryNameIsSafe(name);
        if (!ok && error)
            *error = std::string("entry '") + (name ? name : "") + "' leads outside the folder";
        if (ok && EntryNameIsReserved(name)) {
            ok = false;
            if (error)
                *error = std::string("entry '") + name + "' takes a name the unpacking keeps for itself";
        }
    }
    if (ok) {
        std::string refusal = PackageTooLarge(za, count, archive);
        ok = refusal.empty();
        if (!ok && error)
            *error = refusal;
    }
    /* Only what reads the package comes before the lock. */
    FolderLock lock(ok ? folder : nullptr);
    if (ok && !lock.Held()) {
        if (error)
            *error = lock.Error();
        ok = false;
    }
    {
        Staging staging(folder, error);
        for (zip_int64_t i = 0; ok && i < count; i++) {
            zip_uint64_t index = static_cast<zip_uint64_t>(i);
            const char *name = zip_get_name(za, index, 0);
            std::string target = std::string(folder) + "/" + name;
            UnzipEntry entry = {name, EntrySize(za, index)};
            if (callback && !callback(user, &entry, target.c_str()))
                continue;
            if (target.back() == '/') {
                staging.AddDir(target.substr(0, target.size() - 1));
                continue;
            }
            ok = staging.AddFile(za, index, name, target);
        }
        ok = ok && staging.Commit();
    }
    zip_discard(za);
    return ok;
}

int UnzipReadEntry(const char *archive, const char *entry, std::string *data, std::string *error)
{
    int err = 0;
    zip_t *za = zip_open(archive, ZIP_RDONLY, &err);
    if (!za) {
        zip_error_t ze;
        zip_error_init_with_code(&ze, err);
        *error = std::string("cannot open archive '") + archive + "': " + zip_error_strerror(&ze);
        zip_error_fini(&ze);
        return -1;
    }
    int rc = 0;
    zip_stat_t st;
    zip_int64_t index = zip_name_locate(za, entry, 0);
    if (index >= 0) {
        rc = -1;
        zip_stat_init(&st);
        zip_file_t *zf = nullptr;
        if (zip_stat_index(za, static_cast<zip_uint64_t>(index), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE) ||
            st.size > kMaxEntryBytes) {
            *error = std::string("entry '") + entry + "' of archive '" + archive + "' has no usable size";
        } else if (!(zf = zip_fopen_index(za, static_cast<zip_uint64_t>(index), 0))) {
            *error = std::string("cannot read '") + entry + "' in '" + archive + "': " + zip_strerror(za);
        } else {
            data->assign(static_cast<size_t>(st.size), '\0');
            zip_int64_t n = st.size ? zip_fread(zf, &(*data)[0], st.size) : 0;
            if (n == static_cast<zip_int64_t>(st.size))
                rc = 1;
            else
                *error = std::string("short read of '") + entry + "' in '" + archive + "'";
            zip_fclose(zf);
        }
    }
    zip_discard(za);
    return rc;
}

} // namespace ZvaCore
