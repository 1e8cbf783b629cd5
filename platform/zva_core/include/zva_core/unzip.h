#ifndef ZVA_CORE_UNZIP_H
#define ZVA_CORE_UNZIP_H

#include <cstdint>
#include <string>
#include <vector>

namespace ZvaCore {

/* One archive entry as the callback sees it. */
struct UnzipEntry {
    const char *name;   /* in its one spelling: no "." or empty components;
                           a name ending in "/" is a folder */
    uint64_t size;      /* uncompressed bytes */
};

/* Asked once per archive entry, after every name was checked, with the
 * path the entry would be written to: true writes the entry.  A null entry
 * is never passed by this library; callbacks treat it as "go on". */
typedef bool (*UnzipCallback)(void *user, const UnzipEntry *entry, const char *path);

/* How long a pass waits for another unpacking into its folder, and what
 * ends the wait and the pass early. */
struct UnzipWait {
    int64_t deadlineMs;          /* CLOCK_MONOTONIC, in milliseconds */
    bool (*stopped)(void *user); /* may be NULL; asked every 100 ms of the
                                    wait and before each package acts */
    void *user;
};

/* A folder's unpacking lock, waited for once and held for a whole pass of
 * unpackings and removals (the plugin packages of one start), so that the
 * pass waits for another unpacking once, up to its deadline, and a stop
 * ends that wait at once.  The folder is opened once: every unpacking of
 * the pass acts on it. */
class UnzipPass {
public:
    UnzipPass(const char *folder, const UnzipWait &wait);
    ~UnzipPass();
    UnzipPass(const UnzipPass &) = delete;
    UnzipPass &operator=(const UnzipPass &) = delete;
    bool Held() const { return m_lockfd >= 0; }
    /* Why the lock is not held. */
    const std::string &Error() const { return m_error; }
    /* True once the wait's stop answered true, during the wait or since. */
    bool Stopped() const;
    /* The folder as opened, its name, and the pass's wait. */
    int FolderFd() const { return m_folderfd; }
    const std::string &Folder() const { return m_folder; }
    const UnzipWait &Wait() const { return m_wait; }

private:
    int m_folderfd = -1;
    int m_lockfd = -1;
    bool m_stopped = false;
    std::string m_folder;
    std::string m_error;
    UnzipWait m_wait;
};

extern "C" {
/* Unpacks archive into folder (which must exist), whole or not at all.
 * Entries with an absolute name, a ".." component or a backslash, and
 * entries under the names the unpacking keeps for itself (".unzip." and
 * anything after it at the top, under any spelling such as "./.unzip.":
 * its staging folders and lock) are refused
 * and fail the whole unpacking before anything is written.  Every
 * chosen file is first written and checked in a staging folder inside
 * folder, then moved into place; when any of that fails, the files it
 * would have replaced are put back and nothing of the archive remains.
 * A package of more than 10 000 members, or one that unpacks (all its
 * members) past 200 times its size once past 8 MiB, is refused before any
 * entry is chosen.  Unpackings into one folder take turns: while another
 * runs (its lock file ".unzip.lock" in folder held), this one waits for
 * it up to 60 s, saying so on stderr, and is refused after that (a pass,
 * UnzipPass, waits once for all its unpackings).  Should the unpacking
 * fail after placing files, what another process wrote meanwhile at one of
 * their names stays as it is, told in error.  An entry
 * naming the folder itself ("./") is skipped.
 * callback may be NULL (every entry).  True when every chosen entry was
 * unpacked. */
bool Unzip(const char *archive, const char *folder, UnzipCallback callback, void *user);
}

/* The same; on failure error (when given) says why. */
bool Unzip(const char *archive, const char *folder, UnzipCallback callback, void *user, std::string *error);
/* The same, check (when given) asked first for every entry, under the
 * folder's lock that the unpacking then keeps: one answer false refuses
 * the package before any entry is chosen or written.  Files and folders
 * are made and replaced from the folder's descriptor, never through a
 * link: a member whose folder is a link (or became one) fails the whole
 * unpacking. */
bool Unzip(const char *archive, const char *folder, UnzipCallback check, UnzipCallback callback, void *user,
           std::string *error);
/* Removes from folder the files that archive's entries name, as Unzip
 * checks and chooses them (check, then callback true to remove, both under
 * the lock), each reached from the folder's descriptor without following a
 * link.  A path through a link, or a folder where a file is named, fails
 * the removal before anything is removed; a file already gone is no
 * failure; folder entries stay.  True
 * when every chosen file is gone. */
bool UnzipRemove(const char *archive, const char *folder, UnzipCallback check, UnzipCallback callback, void *user,
                 std::string *error);

/* The same within a pass (UnzipPass): nothing is waited for, the folder
 * is the pass's, the archive is read only now, and a stop seen before the
 * first act fails the package with nothing done.  A removal refused
 * because the folder holds a folder where the package names a file sets
 * *refused (when given): the package cannot be done as it stands. */
bool Unzip(const UnzipPass &pass, const char *archive, UnzipCallback check, UnzipCallback callback, void *user,
           std::string *error);
bool UnzipRemove(const UnzipPass &pass, const char *archive, UnzipCallback check, UnzipCallback callback,
                 void *user, std::string *error, bool *refused);

/* Rolls back and removes the staging folders that unpackings into folder
 * left behind when they were killed midway (an unpacking removes its own in
 * every other case): what such an unpacking had placed is taken away and
 * whatever it moved aside is put back, as its journal records, every path
 * reached below folder without following a link.  A staging folder whose
 * journal cannot be trusted, names a path through a link or out of folder,
 * or that holds a folder, is left alone, with a line in notes (when given)
 * saying why.  Does nothing while another unpacking into folder runs.
 * Package members under the staging and lock names are refused by Unzip. */
void UnzipRemoveStaging(const char *folder);
void UnzipRemoveStaging(const char *folder, std::vector<std::string> *notes);
/* The same within a pass, under its lock; told in notes when it is not
 * held. */
void UnzipRemoveStaging(const UnzipPass &pass, std::vector<std::string> *notes);

/* Reads one entry of archive into data.  1 when read, 0 when the archive has
 * no such entry, -1 when the archive or entry cannot be read (message in
 * error). */
int UnzipReadEntry(const char *archive, const char *entry, std::string *data, std::string *error);

} // namespace ZvaCore

#endif
