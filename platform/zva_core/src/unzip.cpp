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
#include <sys/random.h>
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

/* The one spelling of an entry's name that every check and every act
 * use: its components without the "." and empty ones, and a trailing "/"
 * when it names a folder.  False for a name that leads out of the folder
 * (absolute, with a ".." component or a backslash) or names no file. */
static bool NormalEntryName(const char *name, std::string *normal)
{
    if (!name || name[0] == '/' || strchr(name, '\\'))
        return false;
    std::string out;
    bool folder = false;
    for (const char *p = name;;) {
        const char *slash = strchr(p, '/');
        size_t len = slash ? static_cast<size_t>(slash - p) : strlen(p);
        if (len == 2 && p[0] == '.' && p[1] == '.')
            return false;
        folder = len == 0 || (len == 1 && p[0] == '.');
        if (!folder) {
            if (!out.empty())
                out += '/';
            out.append(p, len);
        }
        if (!slash)
            break;
        p = slash + 1;
    }
    if (out.empty())
        return false;
    *normal = folder ? out + "/" : out;
    return true;
}

/* An entry such as "./" that some archivers write for the folder itself:
 * only "." and empty components. */
static bool NamesTheFolderItself(const char *name)
{
    if (!name || name[0] == '/')
        return false;
    for (const char *p = name; *p; p++)
        if (*p == '.' ? p[1] == '.' : *p != '/')
            return false;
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
 * the files are linked into place one by one, never over a name another
 * process wrote meanwhile, each file they replace being kept in the
 * staging folder, so that a failure midway can put every one of them back;
 * the undo tells what it placed from what another wrote at the same name
 * by the file's identity, and never replaces or removes the other's.  The
 * staging folder goes in every case.
 *
 * Every folder and file below the target folder is reached from the
 * folder's descriptor, one component at a time, without following a link
 * (openat2, or the same walk by hand where the kernel lacks it): a folder
 * swapped for a link between the check and the act leads nowhere outside.
 *
 * A process killed midway cannot put anything back itself: before each
 * step of the placement a record of it goes to a journal in the staging
 * folder, synced, so that the next unpacking into the folder can undo what
 * was done (UnzipRemoveStaging).  The journal goes first once the placement
 * is whole or undone, so a staging folder without one holds nothing to
 * put back.  Records are NUL-terminated fields (paths may hold any other
 * byte): a kind, a number and a path relative to the folder.
 */
static const char kStagingPrefix[] = ".unzip.";
static const char kJournalName[] = "journal";
/* Unpackings into one folder take turns: the lock file's flock is held for
 * the whole unpacking, and dropped by the system with a killed process. */
static const char kLockName[] = ".unzip.lock";
/* The staging folders and the lock are the unpacking's own: a member by
 * one of their names could plant a journal that a later run would act on,
 * or take the lock's place.  name is normal (NormalEntryName). */
static bool EntryNameIsReserved(const std::string &name)
{
    return name.compare(0, sizeof kStagingPrefix - 1, kStagingPrefix) == 0;
}

enum JournalKind : char {
    kJournalKept = 'K',   /* path was moved to old.<number> */
    kJournalAdded = 'A',  /* staged file <number> was moved to path, which did not exist */
    kJournalFolder = 'D', /* path was made */
};
/* A journal holds a record per member placed and per folder made: some
 * hundreds in a real package.  The unpacking never writes a larger one
 * (the package is refused instead), so a larger one is no journal of ours;
 * the bound keeps the rollback's memory and time small whatever lies in a
 * staging folder. */
static const off_t kMaxJournalBytes = 4ll * 1024 * 1024;

/* The records of a journal: each path is a slice of text, so that the
 * memory is the journal's size and a few words per record. */
struct JournalRecord {
    char kind;
    int32_t number;
    uint32_t at, length; /* the path in Journal::text */
};

struct Journal {
    std::string text;
    std::vector<JournalRecord> records;
    std::string Path(const JournalRecord &r) const { return text.substr(r.at, r.length); }
};

/* The walk openat2 does, one component at a time, for a kernel without it
 * (before 5.6) or a sandbox whose filter refuses it: every component but
 * the last a folder, none a link or "..", each opened from the one before,
 * so that nothing swapped in between leads out of dirfd. */
static int OpenBeneathByComponents(int dirfd, const std::string &relative, int flags)
{
    int at = fcntl(dirfd, F_DUPFD_CLOEXEC, 0);
    for (size_t start = 0; at >= 0;) {
        size_t slash = relative.find('/', start);
        bool last = slash == std::string::npos;
        std::string component = relative.substr(start, last ? std::string::npos : slash - start);
        if (component == "..") {
            close(at);
            errno = EXDEV;
            return -1;
        }
        if (!last && (component.empty() || component == ".")) {
            start = slash + 1;
            continue;
        }
        if (component.empty())
            component = ".";
        int next;
        while ((next = openat(at, component.c_str(), (last ? flags : O_PATH | O_DIRECTORY) | O_NOFOLLOW | O_CLOEXEC)) <
                   0 &&
               errno == EINTR)
            ;
        int err = errno;
        struct stat st;
        /* O_NOFOLLOW opens a link itself under O_PATH and answers ENOTDIR
         * for one under O_DIRECTORY: either way it is a link refused. */
        if ((next >= 0 && fstat(next, &st) == 0 && S_ISLNK(st.st_mode)) ||
            (next < 0 && err == ENOTDIR && fstatat(at, component.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
             S_ISLNK(st.st_mode))) {
            if (next >= 0)
                close(next);
            next = -1;
            err = ELOOP;
        }
        close(at);
        if (next < 0) {
            errno = err;
            return -1;
        }
        if (last)
            return next;
        at = next;
        start = slash + 1;
    }
    return -1;
}

/* Opens relative below dirfd without a link anywhere on the way and
 * without leaving dirfd: the kernel walks it (openat2), so nothing can be
 * swapped in between.  Where openat2 is missing or refused (ENOSYS, or
 * EPERM from a seccomp filter) the same walk is done component by
 * component, never a plain open of the whole path. */
static int OpenBeneath(int dirfd, const std::string &relative, int flags)
{
    struct open_how how;
    memset(&how, 0, sizeof how);
    how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    long fd;
    while ((fd = syscall(SYS_openat2, dirfd, relative.c_str(), &how, sizeof how)) < 0 && errno == EINTR)
        ;
    if (fd < 0 && (errno == ENOSYS || errno == EPERM))
        return OpenBeneathByComponents(dirfd, relative, flags);
    return static_cast<int>(fd);
}

/* The folder that holds a path relative to folderfd, reached beneath it
 * without a link; *leaf is the name in it.  -ENOENT when it is gone,
 * another negative errno when the path is not to be trusted. */
static int OpenRecordParent(int folderfd, const std::string &path, std::string *leaf)
{
    size_t slash = path.rfind('/');
    *leaf = slash == std::string::npos ? path : path.substr(slash + 1);
    int fd = OpenBeneath(folderfd, slash == std::string::npos ? "." : path.substr(0, slash), O_PATH | O_DIRECTORY);
    return fd < 0 ? -errno : fd;
}

/* A file's identity: what was placed is told from what another process
 * wrote at the same name by it, never by the name. */
struct FileId {
    dev_t dev;
    ino_t ino;
    /* As the file stood once placed, where known: a write in place (the
     * same inode, which two links make common) changes these. */
    bool timed;
    off_t size;
    struct timespec mtime;
};

static bool SameFile(const struct stat &st, const FileId &id) { return st.st_dev == id.dev && st.st_ino == id.ino; }

static bool SameTime(const struct timespec &a, const struct timespec &b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

/* The same file, its content unchanged since it was placed.  The change
 * time is not compared: the install's own moves of the file (a package
 * naming it twice) and a change of mode alone move it, and a file taken
 * for another's would keep the old one from coming back. */
static bool Unchanged(const struct stat &st, const FileId &id)
{
    return SameFile(st, id) && (!id.timed || (st.st_size == id.size && SameTime(st.st_mtim, id.mtime)));
}

static FileId IdOf(const struct stat &st, bool timed)
{
    return FileId{st.st_dev, st.st_ino, timed, st.st_size, st.st_mtim};
}

/* A move that never replaces what stands at the new name: where the file
 * system cannot refuse a replacement (EINVAL), a hard link and the old
 * name's removal, which cannot replace either. */
static int MoveToFreeName(int fromfd, const char *from, int tofd, const char *to)
{
    if (renameat2(fromfd, from, tofd, to, RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL || linkat(fromfd, from, tofd, to, 0) != 0)
        return -1;
    unlinkat(fromfd, from, 0);
    return 0;
}

/* What stood at a placed file's name when its placement was undone. */
enum UndoneAt { kUndoneFree, kUndoneOther, kUndoneStuck };

/* Takes the placed file (id) away from leaf in parent: moved into the
 * staging folder and compared again there before it goes, so that a file
 * another process renamed over it meanwhile is never removed; a file that
 * is not the one placed stays where it is.  Without id (a journal of an
 * earlier version, which moved staged files into place, or a file system
 * without hard links after a kill) nothing tells them apart: the file
 * there is taken as placed, as that version did. */
static UndoneAt TakeAwayPlaced(int parent, const std::string &leaf, int stagingfd, const std::string &out,
                               const FileId *id, std::string *why)
{
    struct stat st;
    if (fstatat(parent, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return kUndoneFree;
    FileId there = IdOf(st, false);
    if (!id && S_ISDIR(st.st_mode))
        return kUndoneOther;
    if (!id)
        id = &there;
    if (!Unchanged(st, *id))
        return kUndoneOther;
    /* Only a move that refuses to replace: a link and a removal by name
     * would remove whatever another process renamed over the name in
     * between, so without it the placed file stays, and is named. */
    if (renameat2(parent, leaf.c_str(), stagingfd, out.c_str(), RENAME_NOREPLACE) != 0) {
        *why = errno == EINVAL ? std::string("is left as placed: this file system cannot move it aside without "
                                             "risking another process's file at that name")
                               : std::string("cannot be taken away: ") + strerror(errno);
        return kUndoneStuck;
    }
    if (fstatat(stagingfd, out.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(st, *id)) {
        unlinkat(stagingfd, out.c_str(), 0);
        return kUndoneFree;
    }
    /* Another's file came in between the look and the move: it goes back,
     * or stays in the staging folder if yet another now holds the name. */
    if (MoveToFreeName(stagingfd, out.c_str(), parent, leaf.c_str()) == 0)
        return kUndoneOther;
    *why = "was written by another process meanwhile and is kept in the staging folder as '" + out + "'";
    return kUndoneStuck;
}

/* An undo cut short (a kill) may have parked the file at a placed name in
 * the staging folder as "out." and the record's number, which the journal
 * thus names before the park: the run's own copy goes; another process's
 * file goes back to its name where that is free, and is named where not
 * (the staging folder is then set aside with it, see EmptyStaging). */
static void ReturnParked(int parent, const std::string &leaf, int stagingfd, const std::string &path,
                         const std::string &number, const FileId *id, std::vector<std::string> *told)
{
    std::string out = "out." + number;
    struct stat st;
    if (fstatat(stagingfd, out.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return;
    if (id && SameFile(st, *id)) {
        unlinkat(stagingfd, out.c_str(), 0);
        return;
    }
    if (id && MoveToFreeName(stagingfd, out.c_str(), parent, leaf.c_str()) == 0) {
        if (told)
            told->push_back("'" + path + "' was written by another process while an undo was cut: it is put back");
        return;
    }
    if (told)
        told->push_back("'" + path + "': a file an undo was cut while taking away " +
                        (id ? std::string("was written by another process and its name is taken again")
                            : std::string("cannot be told from the one placed")) +
                        ": it is kept as '" + out + "' in the staging folder");
}

/* Puts back what the journal says was done, latest first, so that a file
 * named twice ends as it began: every path is reached from the folder's
 * descriptor, no link followed.  What was placed is told by its identity,
 * from placed (the run's own) or else from the staged file the staging
 * folder keeps linked; what another process wrote at a name meanwhile is
 * never replaced or removed: it stays, and a line in told names it.  An
 * empty string, or which file moved aside could not go back: the staging
 * folder then keeps it. */
static std::string UndoJournal(int folderfd, int stagingfd, const Journal &journal,
                               const std::vector<FileId> *placed, std::vector<std::string> *told)
{
    std::string stuck;
    for (size_t i = journal.records.size(); i-- > 0;) {
        const JournalRecord &r = journal.records[i];
        std::string path = journal.Path(r), number = std::to_string(r.number), leaf;
        std::string kept = "old." + number;
        struct stat st;
        bool aside = r.kind == kJournalKept && fstatat(stagingfd, kept.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                     !S_ISDIR(st.st_mode);
        int parent = OpenRecordParent(folderfd, path, &leaf);
        if (parent < 0) {
            if (aside && stuck.empty())
                stuck = "'" + path + "' cannot be put back: " + strerror(-parent);
            continue;
        }
        if (r.kind == kJournalFolder) {
            unlinkat(parent, leaf.c_str(), AT_REMOVEDIR);
            close(parent);
            continue;
        }
        FileId id = {};
        bool known = false;
        if (placed && static_cast<size_t>(r.number) < placed->size()) {
            id = (*placed)[static_cast<size_t>(r.number)];
            known = true;
        } else if (fstatat(stagingfd, number.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
            id = IdOf(st, false);
            known = true;
        }
        std::string why;
        ReturnParked(parent, leaf, stagingfd, path, number, known ? &id : nullptr, told);
        UndoneAt at = TakeAwayPlaced(parent, leaf, stagingfd, "out." + number, known ? &id : nullptr, &why);
        if (at == kUndoneStuck && stuck.empty())
            stuck = "'" + path + "' " + why;
        if (at == kUndoneOther && told)
            told->push_back("'" + path + "' was written by another process meanwhile: it is left as it stands" +
                            std::string(aside ? ", and the file the install had moved aside is dropped" : ""));
        /* Whatever was moved aside goes back where the name is free: a
         * file, a link, a pipe.  Where another wrote since, that file is
         * the newer one and stays. */
        if (aside && at == kUndoneFree && MoveToFreeName(stagingfd, kept.c_str(), parent, leaf.c_str()) != 0) {
            if (errno == EEXIST && told)
                told->push_back("'" + path + "' was written by another process meanwhile: it is left as it "
                                "stands, and the file the install had moved aside is dropped");
            else if (errno != EEXIST && stuck.empty())
                stuck = "'" + path + "' cannot be put back: " + strerror(errno);
        }
        close(parent);
    }
    return stuck;
}

class Staging {
public:
    Staging(int folderfd, const char *folder, std::string *error)
        : m_folderfd(folderfd), m_folder(folder), m_error(error)
    {
    }
    ~Staging() { Remove(); }

    /* name: normal, without its trailing "/". */
    void AddDir(const std::string &name) { m_dirs.push_back(name); }
    bool AddFile(zip_t *za, zip_uint64_t index, const std::string &name);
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
    std::string Where(const std::string &name) const { return m_folder + "/" + name; }
    bool Open();
    bool Note(JournalKind kind, size_t number, const std::string &path);
    int OpenFolder(const std::string &dir, const std::string &placing);
    bool Place(size_t number);
    bool Undo();
    void DropJournal();
    void Remove();

    int m_folderfd; /* the caller's */
    std::string m_folder;
    std::string *m_error;
    std::string m_name; /* the staging folder's, once made */
    int m_stagingfd = -1;
    std::vector<std::string> m_dirs;
    std::vector<std::string> m_files; /* where each staged file goes */
    std::vector<FileId> m_ids;        /* and what it is */
    Journal m_done;                   /* what the journal records */
    int m_journal = -1;
    bool m_keep = false; /* a file moved aside could not go back */
};

/* mkdtemp's names, made beneath the folder's descriptor. */
static int MakeStagingFolder(int folderfd, std::string *name)
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int attempt = 0; attempt < 100; attempt++) {
        unsigned char random[6];
        if (getrandom(random, sizeof random, 0) != sizeof random)
            return -1;
        std::string candidate = kStagingPrefix;
        for (unsigned char c : random)
            candidate += letters[c % (sizeof letters - 1)];
        if (mkdirat(folderfd, candidate.c_str(), 0700) == 0) {
            *name = candidate;
            return 0;
        }
        if (errno != EEXIST)
            return -1;
    }
    errno = EEXIST;
    return -1;
}

bool Staging::Open()
{
    if (m_stagingfd >= 0)
        return true;
    std::string name;
    if (MakeStagingFolder(m_folderfd, &name) != 0)
        return Fail("cannot make a staging folder in '" + m_folder + "'", errno);
    m_name = name;
    m_stagingfd = openat(m_folderfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (m_stagingfd < 0) {
        int err = errno;
        unlinkat(m_folderfd, name.c_str(), AT_REMOVEDIR);
        m_name.clear();
        return Fail("cannot open the staging folder '" + Where(name) + "'", err);
    }
    return true;
}

bool Staging::AddFile(zip_t *za, zip_uint64_t index, const std::string &name)
{
    if (!Open())
        return false;
    std::string staged = std::to_string(m_files.size());
    zip_file_t *zf = zip_fopen_index(za, index, 0);
    if (!zf)
        return Fail("cannot read entry '" + name + "': " + zip_strerror(za));
    int fd = openat(m_stagingfd, staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        int err = errno;
        zip_fclose(zf);
        return Fail("cannot stage entry '" + name + "'", err);
    }
    m_files.push_back(name);
    struct stat st;
    m_ids.push_back(fstat(fd, &st) == 0 ? IdOf(st, false) : FileId{});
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
        return Fail("entry '" + name + "' is damaged: " + damage);
    if (err != 0)
        return Fail("cannot stage entry '" + name + "'", err);
    return true;
}

/* One record, synced before the step it describes is taken. */
bool Staging::Note(JournalKind kind, size_t number, const std::string &path)
{
    if (m_journal < 0) {
        m_journal = openat(m_stagingfd, kJournalName, O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_NOFOLLOW | O_CLOEXEC,
                           0600);
        if (m_journal < 0)
            return Fail("cannot start the journal in '" + Where(m_name) + "'", errno);
    }
    std::string record(1, static_cast<char>(kind));
    record += '\0';
    record += std::to_string(number);
    record += '\0';
    size_t at = m_done.text.size() + record.size();
    record += path;
    record += '\0';
    if (m_done.text.size() + record.size() > static_cast<size_t>(kMaxJournalBytes))
        return Fail("the package makes more files and folders than its journal of " +
                    std::to_string(kMaxJournalBytes) + " bytes can record");
    if (WriteAll(m_journal, record.data(), record.size()) != 0 || fsync(m_journal) != 0)
        return Fail("cannot write the journal in '" + Where(m_name) + "'", errno);
    m_done.text += record;
    m_done.records.push_back({kind, static_cast<int32_t>(number), static_cast<uint32_t>(at),
                              static_cast<uint32_t>(path.size())});
    return true;
}

/* The folder dir (normal, "" for the folder itself) reached beneath the
 * folder one component at a time, no link followed, each missing one made
 * after its record; a descriptor, or -1 with the failure told as the
 * failure to place placing. */
int Staging::OpenFolder(const std::string &dir, const std::string &placing)
{
    int at = fcntl(m_folderfd, F_DUPFD_CLOEXEC, 0);
    if (at < 0) {
        Fail("cannot put '" + Where(placing) + "' in place", errno);
        return -1;
    }
    for (size_t start = 0; at >= 0 && start < dir.size();) {
        size_t slash = dir.find('/', start);
        size_t end = slash == std::string::npos ? dir.size() : slash;
        std::string component = dir.substr(start, end - start), made = dir.substr(0, end);
        int next = OpenBeneath(at, component, O_PATH | O_DIRECTORY);
        if (next < 0 && errno == ENOENT) {
            if (!Note(kJournalFolder, 0, made)) {
                close(at);
                return -1;
            }
            if (mkdirat(at, component.c_str(), 0755) == 0 || errno == EEXIST)
                next = OpenBeneath(at, component, O_PATH | O_DIRECTORY);
        }
        int err = errno;
        close(at);
        at = next;
        if (at < 0)
            Fail("cannot put '" + Where(placing) + "' in place: '" + Where(made) +
                     "' is no folder reached without a link",
                 err);
        start = end + 1;
    }
    return at;
}

/* Puts staged file number at leaf in parent, never over what stands there
 * (another process may write the name meanwhile).  A hard link: the
 * staging folder keeps the staged name, so that a rollback after a kill
 * still knows what was placed; where the file system has no hard links, a
 * move that does not replace either. */
static int PlaceStaged(int stagingfd, const std::string &staged, int parent, const std::string &leaf)
{
    if (linkat(stagingfd, staged.c_str(), parent, leaf.c_str(), 0) == 0)
        return 0;
    if (errno != EPERM && errno != EOPNOTSUPP && errno != EMLINK && errno != ENOSPC && errno != EDQUOT)
        return -1;
    return MoveToFreeName(stagingfd, staged.c_str(), parent, leaf.c_str());
}

bool Staging::Place(size_t number)
{
    const std::string &target = m_files[number];
    size_t slash = target.rfind('/');
    std::string leaf = slash == std::string::npos ? target : target.substr(slash + 1);
    int parent = OpenFolder(slash == std::string::npos ? std::string() : target.substr(0, slash), target);
    if (parent < 0)
        return false;
    std::string staged = std::to_string(number), kept = "old." + staged;
    struct stat st;
    bool ok = true;
    if (fstatat(parent, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISDIR(st.st_mode))
            ok = Fail("'" + Where(target) + "' is a folder");
        else if (!Note(kJournalKept, number, target))
            ok = false;
        else if (renameat(parent, leaf.c_str(), m_stagingfd, kept.c_str()) != 0)
            ok = Fail("cannot move '" + Where(target) + "' aside", errno);
    } else if (errno != ENOENT || !Note(kJournalAdded, number, target)) {
        ok = Fail("cannot put '" + Where(target) + "' in place", errno);
    }
    /* The name is free now: whatever appeared there meanwhile is no file to
     * replace unrecorded. */
    if (ok && PlaceStaged(m_stagingfd, staged, parent, leaf) != 0)
        ok = Fail("cannot put '" + Where(target) + "' in place", errno);
    /* How the placed file stands now, so that an undo tells a write in
     * place since from the file placed: from the staged name where it is
     * still linked, else from the name if it is still the same file. */
    if (ok && (fstatat(m_stagingfd, staged.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ||
               fstatat(parent, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) &&
        SameFile(st, m_ids[number]))
        m_ids[number] = IdOf(st, true);
    close(parent);
    return ok;
}

bool Staging::Commit()
{
    if (!m_dirs.empty() && !Open())
        return false;
    bool ok = true;
    for (size_t i = 0; ok && i < m_dirs.size(); i++) {
        int fd = OpenFolder(m_dirs[i], m_dirs[i] + "/");
        ok = fd >= 0;
        if (ok)
            close(fd);
    }
    for (size_t i = 0; ok && i < m_files.size(); i++)
        ok = Place(i);
    /* Whole, or put back: nothing is to be put back any more. */
    if (ok || Undo())
        DropJournal();
    return ok;
}

void Staging::DropJournal()
{
    if (m_journal < 0)
        return;
    close(m_journal);
    m_journal = -1;
    unlinkat(m_stagingfd, kJournalName, 0);
}

/* False when a file moved aside cannot go back: the staging folder and its
 * journal then stay for a later run to finish the rollback. */
bool Staging::Undo()
{
    std::vector<std::string> told;
    std::string stuck = UndoJournal(m_folderfd, m_stagingfd, m_done, &m_ids, &told);
    for (const std::string &line : told)
        if (m_error)
            *m_error += "; " + line;
    if (stuck.empty())
        return true;
    m_keep = true;
    if (m_error)
        *m_error += "; the staging folder '" + Where(m_name) + "' keeps what was moved aside: " + stuck;
    return false;
}

/* The staging folder holds only plain files named by this class. */
void Staging::Remove()
{
    if (m_stagingfd < 0)
        return;
    if (m_keep) {
        if (m_journal >= 0)
            close(m_journal);
        close(m_stagingfd);
        m_stagingfd = m_journal = -1;
        return;
    }
    DropJournal();
    for (size_t i = 0; i < m_files.size(); i++) {
        unlinkat(m_stagingfd, std::to_string(i).c_str(), 0);
        unlinkat(m_stagingfd, ("old." + std::to_string(i)).c_str(), 0);
    }
    close(m_stagingfd);
    m_stagingfd = -1;
    unlinkat(m_folderfd, m_name.c_str(), AT_REMOVEDIR);
}

/* How long an unpacking, or a pass of them (UnzipPass), waits for another
 * one into the same folder. */
static const int kLockWaitSeconds = 60;

static int64_t MonotonicMillis()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

/* Moves another user's object at the lock's name aside under a random
 * name and removes it there, once it is seen to be the object looked at
 * (an exchange in between puts the newcomer back): 0, or -1 with errno
 * (EPERM where only its owner may remove it, in a sticky folder). */
static int SetLockAside(int folderfd, const char *folder, const struct stat &seen)
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string aside;
    for (int attempt = 0; attempt < 100 && aside.empty(); attempt++) {
        unsigned char random[6];
        if (getrandom(random, sizeof random, 0) != sizeof random)
            return -1;
        std::string name = std::string(kLockName) + ".";
        for (unsigned char c : random)
            name += letters[c % (sizeof letters - 1)];
        if (renameat2(folderfd, kLockName, folderfd, name.c_str(), RENAME_NOREPLACE) == 0)
            aside = name;
        else if (errno != EEXIST)
            return -1;
    }
    if (aside.empty()) {
        errno = EEXIST;
        return -1;
    }
    struct stat moved;
    if (fstatat(folderfd, aside.c_str(), &moved, AT_SYMLINK_NOFOLLOW) == 0 && moved.st_dev == seen.st_dev &&
        moved.st_ino == seen.st_ino)
        return unlinkat(folderfd, aside.c_str(), S_ISDIR(moved.st_mode) ? AT_REMOVEDIR : 0);
    if (renameat2(folderfd, aside.c_str(), folderfd, kLockName, RENAME_NOREPLACE) != 0)
        fprintf(stderr, "the lock file '%s/%s' was exchanged while it was set aside: left as '%s/%s'\n", folder,
                kLockName, folder, aside.c_str());
    errno = EAGAIN;
    return -1;
}

/* The lock file, opened: a plain file of this user's or root's, with one
 * link and writable by nobody else, so that nobody else can hold or
 * replace it.  Another user's object at its name (a file planted when the
 * folder or the file was theirs) is set aside where this user may (root,
 * or in a sticky folder its owner), and this user's own file made in its
 * place; else refused at once, naming it. */
static int OpenLockFile(int folderfd, const char *folder, std::string *error)
{
    std::string path = std::string(folder) + "/" + kLockName;
    int exclusive = 0;
    for (int setAside = 0; setAside <= 16;) {
        /* A link in its place is refused, never followed, and a pipe never
         * waited on. */
        int fd = openat(folderfd, kLockName, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | exclusive, 0600);
        exclusive = 0;
        if (fd < 0 && errno == EEXIST)
            continue; /* another run made it first: that one is looked at */
        int err = errno;
        struct stat st;
        if (fd < 0 ? fstatat(folderfd, kLockName, &st, AT_SYMLINK_NOFOLLOW) != 0 : fstat(fd, &st) != 0) {
            *error = "cannot open the lock file '" + path + "': " + strerror(fd < 0 ? err : errno);
            if (fd >= 0)
                close(fd);
            return -1;
        }
        bool theirs = st.st_uid != geteuid() && st.st_uid != 0;
        bool plain = fd >= 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
        if (!theirs && plain)
            return fd;
        if (fd >= 0)
            close(fd);
        if (!theirs) {
            *error = fd < 0 ? "cannot open the lock file '" + path + "': " + strerror(err)
                            : "the lock file '" + path + "' is no plain file of one link that only its owner "
                                                         "may write: refused";
            return -1;
        }
        setAside++;
        if (SetLockAside(folderfd, folder, st) != 0 && errno != EAGAIN) {
            *error = "the lock file '" + path + "' belongs to user " + std::to_string(st.st_uid) +
                     ", neither this user nor root, and cannot be set aside (" + strerror(errno) + "): refused";
            return -1;
        }
        exclusive = O_EXCL;
    }
    *error = "the lock file '" + path + "' is planted again and again by another user: refused";
    return -1;
}

/* The folder's unpacking lock: its descriptor, or -1 with *error saying
 * why.  wait (when given) waits for another unpacking until its deadline,
 * with a line when the wait begins, and ends the wait at once when its
 * stop answers true (*stopped then set). */
static int TakeFolderLock(int folderfd, const char *folder, const UnzipWait *wait, std::string *error,
                          bool *stopped)
{
    std::string path = std::string(folder) + "/" + kLockName;
    int fd = OpenLockFile(folderfd, folder, error);
    if (fd < 0)
        return -1;
    int rc;
    bool told = false;
    for (;;) {
        while ((rc = flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR)
            ;
        if (rc == 0 || errno != EWOULDBLOCK || !wait)
            break;
        if (wait->stopped && wait->stopped(wait->user)) {
            *stopped = true;
            *error = "a stop was asked while waiting for another unpacking into '" + std::string(folder) + "' to end";
            close(fd);
            return -1;
        }
        int64_t left = wait->deadlineMs - MonotonicMillis();
        if (left <= 0)
            break;
        if (!told)
            fprintf(stderr, "waiting up to %lld s for another unpacking into '%s' to end\n",
                    static_cast<long long>((left + 999) / 1000), folder);
        told = true;
        usleep(100 * 1000);
    }
    if (rc != 0) {
        *error = errno == EWOULDBLOCK ? "another unpacking into '" + std::string(folder) + "' is running" +
                                            (told ? " (waited for it to end)" : "")
                                      : "cannot lock '" + path + "': " + strerror(errno);
        close(fd);
        return -1;
    }
    return fd;
}

/* The wait of a single unpacking: kLockWaitSeconds from now. */
static UnzipWait DefaultWait()
{
    UnzipWait wait = {MonotonicMillis() + kLockWaitSeconds * 1000, nullptr, nullptr};
    return wait;
}

/* Holds the folder's unpacking lock for its lifetime. */
class FolderLock {
public:
    /* folderfd negative: holds nothing.  wait: as TakeFolderLock. */
    FolderLock(int folderfd, const char *folder, const UnzipWait *wait)
    {
        bool stopped = false;
        if (folderfd >= 0)
            m_fd = TakeFolderLock(folderfd, folder, wait, &m_error, &stopped);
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

UnzipPass::UnzipPass(const char *folder, const UnzipWait &wait) : m_folder(folder ? folder : ""), m_wait(wait)
{
    m_folderfd = folder ? open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    if (m_folderfd < 0) {
        m_error = "cannot open the folder '" + m_folder + "': " + strerror(folder ? errno : EINVAL);
        return;
    }
    m_lockfd = TakeFolderLock(m_folderfd, m_folder.c_str(), &m_wait, &m_error, &m_stopped);
}

UnzipPass::~UnzipPass()
{
    if (m_lockfd >= 0)
        close(m_lockfd);
    if (m_folderfd >= 0)
        close(m_folderfd);
}

bool UnzipPass::Stopped() const { return m_stopped || (m_wait.stopped && m_wait.stopped(m_wait.user)); }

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

/* The journal's text, read whole: opened without waiting (a pipe in its
 * place never holds the run), then checked to be a plain file of a
 * journal's size before anything is read. */
static bool ReadJournalText(int stagingfd, std::string *text)
{
    int fd = openat(stagingfd, kJournalName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxJournalBytes;
    if (ok) {
        text->resize(static_cast<size_t>(st.st_size));
        size_t got = 0;
        while (ok && got < text->size()) {
            ssize_t n = read(fd, &(*text)[got], text->size() - got);
            if (n < 0 && errno == EINTR)
                continue;
            ok = n > 0;
            got += ok ? static_cast<size_t>(n) : 0;
        }
    }
    close(fd);
    return ok;
}

/* The journal's records, each checked: its path inside folder and in the
 * one spelling the unpacking writes, its number one that staging gives.
 * An empty string, or why the journal cannot be trusted: then nothing of
 * it is undone. */
static std::string ReadJournal(int stagingfd, const char *folder, Journal *journal)
{
    std::string &text = journal->text;
    if (!ReadJournalText(stagingfd, &text))
        return "its journal is no plain file of a journal's size, or cannot be read";
    /* A record cut by the kill is the step not taken: only whole ones count. */
    size_t end = 0;
    for (size_t at = 0; at < text.size(); at = end + 1) {
        size_t kind_end = text.find('\0', at);
        size_t number_end = kind_end == std::string::npos ? kind_end : text.find('\0', kind_end + 1);
        end = number_end == std::string::npos ? number_end : text.find('\0', number_end + 1);
        if (end == std::string::npos)
            break;
        JournalRecord r = {kind_end == at + 1 ? text[at] : '\0', 0, static_cast<uint32_t>(number_end + 1),
                           static_cast<uint32_t>(end - number_end - 1)};
        std::string path = journal->Path(r);
        if (!path.empty() && path[0] == '/') {
            std::string relative;
            if (!LegacyRelative(folder, path, &relative))
                return "its journal names '" + path + "', outside '" + folder + "'";
            r.at = static_cast<uint32_t>(text.size());
            r.length = static_cast<uint32_t>(relative.size());
            text += relative;
            path = relative;
        }
        int64_t number = 0;
        std::string normal;
        bool known = r.kind == kJournalKept || r.kind == kJournalAdded || r.kind == kJournalFolder;
        if (!known || !ParseDecimal(text.substr(kind_end + 1, number_end - kind_end - 1).c_str(), 0, kMaxMembers,
                                    &number) ||
            !NormalEntryName(path.c_str(), &normal) || normal != path || EntryNameIsReserved(normal))
            return "its journal holds a record that is not the unpacking's: '" + path + "'";
        r.number = static_cast<int32_t>(number);
        journal->records.push_back(r);
    }
    return std::string();
}

/* Undoes a placement the journal of a staging folder records.  An empty
 * string, or why the folder, holding the only copy of the replaced files,
 * is left alone: a journal that cannot be trusted, or a path of it that
 * leads through a link or out of the folder. */
static std::string RollBack(int folderfd, int stagingfd, const char *folder, std::vector<std::string> *told)
{
    struct stat st;
    if (fstatat(stagingfd, kJournalName, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? std::string() : std::string("its journal cannot be read: ") + strerror(errno);
    Journal journal;
    std::string refusal = ReadJournal(stagingfd, folder, &journal);
    if (!refusal.empty())
        return refusal;
    /* Every path is checked before anything is moved; a folder once only
     * while the records stay in it. */
    std::string checked;
    for (size_t i = 0; i < journal.records.size(); i++) {
        std::string leaf, path = journal.Path(journal.records[i]);
        size_t slash = path.rfind('/');
        std::string in = slash == std::string::npos ? std::string() : path.substr(0, slash);
        if (i > 0 && in == checked)
            continue;
        checked = in;
        int parent = OpenRecordParent(folderfd, path, &leaf);
        if (parent >= 0)
            close(parent);
        else if (parent != -ENOENT)
            return "its journal names '" + path + "', which leads through a link or out of the folder (" +
                   strerror(-parent) + ")";
    }
    /* The journal stays with a file it could not put back: a later run
     * tries again, and nothing moved aside is removed meanwhile. */
    std::string stuck = UndoJournal(folderfd, stagingfd, journal, nullptr, told);
    if (!stuck.empty())
        return stuck;
    if (unlinkat(stagingfd, kJournalName, 0) != 0)
        return std::string("its journal cannot be removed: ") + strerror(errno);
    return std::string();
}

/* What a rolled-back staging folder still holds (staged files, files moved
 * aside and never put back, whatever their kind) goes, then the folder;
 * another process's file kept there by an undo ("out.") stays, and the
 * folder is then set aside, so that it is told once, not every start. */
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
        if (entry.compare(0, 4, "out.") != 0 && fstatat(stagingfd, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            !S_ISDIR(st.st_mode))
            unlinkat(stagingfd, entry.c_str(), 0);
    }
    if (unlinkat(folderfd, name.c_str(), AT_REMOVEDIR) == 0)
        return std::string();
    if (errno != ENOTEMPTY && errno != EEXIST)
        return std::string("it cannot be removed: ") + strerror(errno);
    /* Files kept for another process: the folder is set aside once, under
     * a name no later run takes for a staging folder, and named. */
    std::string kept = name + ".kept";
    if (renameat2(folderfd, name.c_str(), folderfd, kept.c_str(), RENAME_NOREPLACE) != 0)
        return std::string("it cannot be removed or set aside: ") + strerror(errno);
    return "it keeps files another process wrote and is set aside as '" + kept + "'";
}

/* Finishes or rolls back what dead runs left staged in the folder; the
 * caller holds its lock, so every staging folder found is a dead run's, and
 * none is rolled back over work done after it. */
static void RollBackStagedLocked(int folderfd, const char *folder, std::vector<std::string> *notes)
{
    int listfd = dup(folderfd);
    DIR *dir = listfd >= 0 ? fdopendir(listfd) : nullptr;
    if (!dir) {
        if (listfd >= 0)
            close(listfd);
        if (notes)
            notes->push_back("the folder '" + std::string(folder) + "' cannot be listed for staging folders: " +
                             strerror(errno));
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
        std::vector<std::string> told;
        std::string why = RollBack(folderfd, stagingfd, folder, &told);
        for (const std::string &line : told)
            if (notes)
                notes->push_back("rolling back '" + std::string(folder) + "/" + name + "': " + line);
        if (why.empty())
            why = EmptyStaging(folderfd, stagingfd, name);
        close(stagingfd);
        if (!why.empty() && notes)
            notes->push_back("the staging folder '" + std::string(folder) + "/" + name + "' is left alone: " + why);
    }
}

void UnzipRemoveStaging(const char *folder) { UnzipRemoveStaging(folder, nullptr); }

void UnzipRemoveStaging(const char *folder, std::vector<std::string> *notes)
{
    if (!folder)
        return;
    int folderfd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderfd < 0)
        return;
    /* An unpacking still running is waited for; a lock never held is told,
     * as its staging folders stay for the next unpacking to roll back. */
    UnzipWait wait = DefaultWait();
    FolderLock lock(folderfd, folder, &wait);
    if (lock.Held())
        RollBackStagedLocked(folderfd, folder, notes);
    else if (notes)
        notes->push_back("staging folders in '" + std::string(folder) + "' are not rolled back now: " + lock.Error());
    close(folderfd);
}

void UnzipRemoveStaging(const UnzipPass &pass, std::vector<std::string> *notes)
{
    if (pass.Held())
        RollBackStagedLocked(pass.FolderFd(), pass.Folder().c_str(), notes);
    else if (notes)
        notes->push_back("staging folders in '" + pass.Folder() + "' are not rolled back now: " + pass.Error());
}

/* Removes the file a member names, reached beneath the folder without a
 * link; a file or a folder on its way already gone is no failure.  An
 * empty string, or why it stays. */
static std::string RemoveMember(int folderfd, const char *folder, const std::string &name)
{
    std::string leaf;
    int parent = OpenRecordParent(folderfd, name, &leaf);
    if (parent == -ENOENT)
        return std::string();
    std::string where = std::string("'") + folder + "/" + name + "'";
    if (parent < 0)
        return where + " is not reached without a link: " + strerror(-parent);
    struct stat st;
    std::string why;
    if (fstatat(parent, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
        why = where + " is a folder";
    else if (unlinkat(parent, leaf.c_str(), 0) != 0 && errno != ENOENT)
        why = "cannot remove " + where + ": " + strerror(errno);
    close(parent);
    return why;
}

/* What one unpacking or removal does with the archive's chosen members. */
enum UnzipAct { kUnzipPlace, kUnzipRemove };

static bool Fail(std::string *error, const std::string &what)
{
    if (error && error->empty())
        *error = what;
    return false;
}

/* The archive's members, each in its one spelling, checked against the
 * names and the caps before any is chosen; empty names on failure. */
static bool CheckMembers(zip_t *za, const char *archive, std::vector<std::string> *names, std::string *error)
{
    zip_int64_t count = zip_get_num_entries(za, 0);
    if (count < 0)
        return Fail(error, std::string("cannot list archive '") + archive + "': " + zip_strerror(za));
    for (zip_int64_t i = 0; i < count && i <= kMaxMembers; i++) {
        const char *name = zip_get_name(za, static_cast<zip_uint64_t>(i), 0);
        std::string normal;
        if (NamesTheFolderItself(name)) {
            names->push_back(std::string()); /* skipped: nothing to make or remove */
            continue;
        }
        if (!NormalEntryName(name, &normal))
            return Fail(error, std::string("entry '") + (name ? name : "") + "' leads outside the folder");
        if (EntryNameIsReserved(normal))
            return Fail(error, std::string("entry '") + name + "' takes a name the unpacking keeps for itself");
        names->push_back(normal);
    }
    std::string refusal = PackageTooLarge(za, count, archive);
    if (!refusal.empty())
        return Fail(error, refusal);
    return true;
}

/* The chosen members: every one passes check (the lock held) before
 * callback chooses any.  chosen[i] true for member i. */
static bool ChooseMembers(zip_t *za, const char *folder, const std::vector<std::string> &names, UnzipCallback check,
                          UnzipCallback callback, void *user, std::vector<bool> *chosen, std::string *error)
{
    std::vector<std::string> paths;
    for (const std::string &name : names)
        paths.push_back(std::string(folder) + "/" + name);
    for (size_t i = 0; check && i < names.size(); i++) {
        if (names[i].empty())
            continue;
        UnzipEntry entry = {names[i].c_str(), EntrySize(za, i)};
        if (!check(user, &entry, paths[i].c_str()))
            return Fail(error, "entry '" + names[i] + "' is refused");
    }
    for (size_t i = 0; i < names.size(); i++) {
        UnzipEntry entry = {names[i].c_str(), EntrySize(za, i)};
        chosen->push_back(!names[i].empty() && (!callback || callback(user, &entry, paths[i].c_str())));
    }
    return true;
}

static bool PlaceMembers(zip_t *za, int folderfd, const char *folder, const std::vector<std::string> &names,
                         const std::vector<bool> &chosen, std::string *error)
{
    Staging staging(folderfd, folder, error);
    bool ok = true;
    for (size_t i = 0; ok && i < names.size(); i++) {
        if (!chosen[i])
            continue;
        if (names[i].back() == '/')
            staging.AddDir(names[i].substr(0, names[i].size() - 1));
        else
            ok = staging.AddFile(za, i, names[i]);
    }
    return ok && staging.Commit();
}

/* Every path is checked before anything is removed; then each file goes. */
static bool RemoveMembers(int folderfd, const char *folder, const std::vector<std::string> &names,
                          const std::vector<bool> &chosen, std::string *error, bool *refused)
{
    for (size_t i = 0; i < names.size(); i++) {
        std::string leaf;
        int parent = chosen[i] ? OpenRecordParent(folderfd, names[i], &leaf) : -ENOENT;
        std::string where = "'" + std::string(folder) + "/" + names[i] + "'";
        if (parent < 0 && parent != -ENOENT)
            return Fail(error, where + " is not reached without a link: " + strerror(-parent));
        if (parent < 0)
            continue;
        struct stat st;
        bool folderThere = names[i].back() != '/' && fstatat(parent, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                           S_ISDIR(st.st_mode);
        close(parent);
        if (folderThere) {
            if (refused)
                *refused = true;
            return Fail(error, where + " is a folder: nothing was removed");
        }
    }
    bool ok = true;
    for (size_t i = 0; i < names.size(); i++) {
        if (!chosen[i] || names[i].back() == '/')
            continue;
        std::string why = RemoveMember(folderfd, folder, names[i]);
        if (!why.empty())
            ok = Fail(error, why);
    }
    return ok;
}

/* One unpacking or removal into the folder of folderfd, its lock held by
 * the caller: what a run killed meanwhile left staged is rolled back
 * first, then the package is checked, chosen and acted on, unless stopped
 * (when given) answers true before the first act. */
static bool RunLocked(zip_t *za, const char *archive, int folderfd, const char *folder, UnzipCallback check,
                      UnzipCallback callback, void *user, std::string *error, UnzipAct act, const UnzipWait *stop,
                      bool *refused)
{
    std::vector<std::string> names;
    if (!CheckMembers(za, archive, &names, error))
        return false;
    /* What a run killed meanwhile left staged is rolled back before this
     * one acts, never later over its work. */
    std::vector<std::string> notes;
    RollBackStagedLocked(folderfd, folder, &notes);
    for (const std::string &note : notes)
        fprintf(stderr, "%s\n", note.c_str());
    std::vector<bool> chosen;
    if (!ChooseMembers(za, folder, names, check, callback, user, &chosen, error))
        return false;
    if (stop && stop->stopped && stop->stopped(stop->user))
        return Fail(error, std::string("a stop was asked: nothing of '") + archive + "' was placed or removed");
    if (act == kUnzipPlace)
        return PlaceMembers(za, folderfd, folder, names, chosen, error);
    return RemoveMembers(folderfd, folder, names, chosen, error, refused);
}

static zip_t *OpenArchive(const char *archive, std::string *error)
{
    int err = 0;
    zip_t *za = zip_open(archive, ZIP_RDONLY, &err);
    if (!za) {
        zip_error_t ze;
        zip_error_init_with_code(&ze, err);
        Fail(error, std::string("cannot open archive '") + archive + "': " + zip_error_strerror(&ze));
        zip_error_fini(&ze);
    }
    return za;
}

static bool Run(const char *archive, const char *folder, UnzipCallback check, UnzipCallback callback, void *user,
                std::string *error, UnzipAct act)
{
    if (error)
        error->clear();
    if (!archive || !folder)
        return Fail(error, "no archive or no folder named");
    zip_t *za = OpenArchive(archive, error);
    if (!za)
        return false;
    /* Every name and size is checked before anything is written; only what
     * reads the package comes before the lock. */
    std::vector<std::string> names;
    bool ok = CheckMembers(za, archive, &names, error);
    int folderfd = ok ? open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    if (ok && folderfd < 0)
        ok = Fail(error, std::string("cannot open the folder '") + folder + "': " + strerror(errno));
    {
        /* Held from the check to the last act. */
        UnzipWait wait = DefaultWait();
        FolderLock lock(folderfd, folder, &wait);
        if (ok && !lock.Held())
            ok = Fail(error, lock.Error());
        ok = ok && RunLocked(za, archive, folderfd, folder, check, callback, user, error, act, nullptr, nullptr);
    }
    if (folderfd >= 0)
        close(folderfd);
    zip_discard(za);
    return ok;
}

/* The same within a pass: the lock is the pass's, the folder its
 * descriptor, and the package is read only once the lock is held, so that
 * a package another run took meanwhile is found gone. */
static bool RunInPass(const UnzipPass &pass, const char *archive, UnzipCallback check, UnzipCallback callback,
                      void *user, std::string *error, UnzipAct act, bool *refused)
{
    if (error)
        error->clear();
    if (refused)
        *refused = false;
    if (!archive)
        return Fail(error, "no archive named");
    if (!pass.Held())
        return Fail(error, pass.Error());
    zip_t *za = OpenArchive(archive, error);
    if (!za)
        return false;
    bool ok = RunLocked(za, archive, pass.FolderFd(), pass.Folder().c_str(), check, callback, user, error, act,
                        &pass.Wait(), refused);
    zip_discard(za);
    return ok;
}

bool Unzip(const char *archive, const char *folder, UnzipCallback callback, void *user)
{
    return Run(archive, folder, nullptr, callback, user, nullptr, kUnzipPlace);
}

bool Unzip(const char *archive, const char *folder, UnzipCallback callback, void *user, std::string *error)
{
    return Run(archive, folder, nullptr, callback, user, error, kUnzipPlace);
}

bool Unzip(const char *archive, const char *folder, UnzipCallback check, UnzipCallback callback, void *user,
           std::string *error)
{
    return Run(archive, folder, check, callback, user, error, kUnzipPlace);
}

bool UnzipRemove(const char *archive, const char *folder, UnzipCallback check, UnzipCallback callback, void *user,
                 std::string *error)
{
    return Run(archive, folder, check, callback, user, error, kUnzipRemove);
}

bool Unzip(const UnzipPass &pass, const char *archive, UnzipCallback check, UnzipCallback callback, void *user,
           std::string *error)
{
    return RunInPass(pass, archive, check, callback, user, error, kUnzipPlace, nullptr);
}

bool UnzipRemove(const UnzipPass &pass, const char *archive, UnzipCallback check, UnzipCallback callback,
                 void *user, std::string *error, bool *refused)
{
    return RunInPass(pass, archive, check, callback, user, error, kUnzipRemove, refused);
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
