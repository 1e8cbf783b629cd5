/* What a quarantine cut short leaves in a machine's folder, removed when
 * the module starts and no quarantine can be running: the copy "<id>" (made
 * before the encoding, removed after it), the engine's temporary
 * "<id>.qtn.tmp…", the ".inf" and note writers' temporaries
 * "<id>.inf.tmp.…" and "<id>.rst.tmp.…" (except the pending copy of a
 * removal whose end cannot be told yet), the ".inf" of an id whose encoding
 * never finished or whose ".qtn" a restore or delete cut short removed
 * already (with its ".meta"), and, through a restore's note "<id>.rst",
 * the temporary a restore was writing in the user's folder.  An encoded
 * "<id>.qtn" is complete once it has its name (the engine renames it into
 * place), so it stays, with its ".inf", whatever else is left beside it.
 * A machine folder that is a link is not entered. */
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "qorb_log.h"
#include "quarantine_int.h"

namespace {

/* Copies are named by mkstemp or by the de-duplication cache: letters and
 * digits only, never a dot. */
bool is_copy_name(const char *name)
{
    size_t n = strnlen(name, QTN_CACHE_NAME_MAX);
    if (n == 0 || n == QTN_CACHE_NAME_MAX)
        return false;
    for (size_t i = 0; i < n; i++) {
        char c = name[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')))
            return false;
    }
    return true;
}

bool is_temporary_name(const char *name)
{
    return strstr(name, ".qtn.tmp") != NULL || strstr(name, ".inf.tmp.") != NULL ||
           strstr(name, QTN_RESTORE_NOTE_EXT ".tmp.") != NULL;
}

bool has_ext(const std::string &name, const char *ext)
{
    size_t n = strlen(ext);
    return name.size() > n && name.compare(name.size() - n, n, ext) == 0;
}

bool is_note_name(const std::string &name)
{
    return has_ext(name, QTN_RESTORE_NOTE_EXT);
}

/* "<id>.rmv" of a copy's id. */
bool is_removal_note_name(const std::string &name)
{
    size_t n = sizeof QTN_REMOVAL_NOTE_EXT - 1;
    return has_ext(name, QTN_REMOVAL_NOTE_EXT) && is_copy_name(name.substr(0, name.size() - n).c_str());
}

bool is_regular(int dir, const char *name)
{
    struct stat st;
    return fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

void remove_one(int dir, const std::string &folder, const std::string &name)
{
    if (unlinkat(dir, name.c_str(), 0) == 0)
        QORB_LOG(QORB_LOG_INFO, "quarantine: removed %s/%s, left by a quarantine, restore or delete cut short",
                 folder.c_str(), name.c_str());
    else if (errno != ENOENT)
        QORB_LOG(QORB_LOG_ERR, "quarantine: cannot remove %s/%s: %s(%d)", folder.c_str(), name.c_str(),
                 strerror(errno), errno);
}

/* "<id>.inf" or "<id>.meta" of a copy's id whose "<id>.qtn" is gone: an
 * entry's side file that no restore or delete can reach any more. */
bool is_orphan_side_file(int dir, const std::string &name)
{
    for (const char *ext : {".inf", ".meta"}) {
        size_t n = strlen(ext);
        if (name.size() <= n || name.compare(name.size() - n, n, ext) != 0)
            continue;
        std::string id = name.substr(0, name.size() - n);
        return is_copy_name(id.c_str()) && !is_regular(dir, (id + ".qtn").c_str());
    }
    return false;
}

/* Leftovers of one machine's folder. */
void clean_folder(const char *uuid)
{
    std::string folder = qtn_folder(uuid);
    int fd = qtn_open_machine_folder(uuid);
    DIR *d = fd >= 0 ? fdopendir(fd) : NULL;
    if (!d) {
        if (fd == -ELOOP || fd == -ENOTDIR)
            QORB_LOG(QORB_LOG_ERR, "quarantine: %s is not a folder reached without a link: not cleaned",
                     folder.c_str());
        if (fd >= 0)
            close(fd);
        return;
    }
    int dir = dirfd(d);
    std::vector<std::string> copies, temporaries, notes, orphans, removals, kept;
    while (struct dirent *e = readdir(d)) {
        if (!is_regular(dir, e->d_name))
            continue;
        if (is_copy_name(e->d_name))
            copies.push_back(e->d_name);
        else if (is_temporary_name(e->d_name))
            temporaries.push_back(e->d_name);
        else if (is_note_name(e->d_name))
            notes.push_back(e->d_name);
        else if (is_removal_note_name(e->d_name))
            removals.push_back(e->d_name);
        else if (is_orphan_side_file(dir, e->d_name))
            orphans.push_back(e->d_name);
    }
    /* A removal cut short first: its pending entry is committed, dropped
     * with the temporaries, or kept with its ".inf" and note. */
    for (const std::string &n : removals) {
        std::string id = n.substr(0, n.size() - (sizeof QTN_REMOVAL_NOTE_EXT - 1));
        if (qtn_finish_cut_removal(dir, folder, id))
            kept.push_back(id);
        else
            remove_one(dir, folder, n);
    }
    auto is_kept = [&kept](const std::string &name) {
        for (const std::string &id : kept)
            if (name == id + QTN_PENDING_EXT || name == id + ".inf")
                return true;
        return false;
    };
    for (const std::string &n : notes)
        qtn_remove_restore_leftover(dir, folder, n);
    for (const std::string &t : temporaries)
        if (!is_kept(t))
            remove_one(dir, folder, t);
    for (const std::string &o : orphans) {
        /* An ".inf" whose entry was committed just now is no orphan. */
        if (!is_kept(o) && !is_regular(dir, (o.substr(0, o.rfind('.')) + ".qtn").c_str()))
            remove_one(dir, folder, o);
    }
    for (const std::string &q : copies)
        remove_one(dir, folder, q);
    closedir(d);
}

}  // namespace

/* The note holds the temporary's path and the target's, each with its NUL
 * (a note of one path only has no target).  The temporary is reached again
 * without following a link, and only a regular file with a restore
 * temporary's name is removed, whatever the note says. */
void qtn_remove_restore_leftover(int folder_fd, const std::string &folder, const std::string &note)
{
    std::string text;
    int fd = openat(folder_fd, note.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        char buf[4096 + 1];
        ssize_t n;
        while ((n = read(fd, buf, sizeof buf)) > 0 && text.size() < 65536)
            text.append(buf, (size_t)n);
        close(fd);
    }
    size_t first = strnlen(text.c_str(), text.size());
    std::string target = first < text.size() ? std::string(text.c_str() + first + 1) : std::string();
    text.resize(first);
    std::string name, failed_at;
    int dir = text.empty() ? -ENOENT : qtn_open_parent_nofollow(text, name, failed_at);
    if (dir >= 0) {
        if (name.compare(0, sizeof QTN_RESTORE_TMP_PREFIX - 1, QTN_RESTORE_TMP_PREFIX) == 0 && is_regular(dir, name.c_str()))
            remove_one(dir, text.substr(0, text.size() - name.size() - 1), name);
        close(dir);
    }
    /* A note whose check could not be made now stays for a later start:
     * removed, it would leave the entry beside its restored file. */
    if (!target.empty() &&
        !qtn_finish_cut_restore(folder_fd, folder, note.substr(0, note.size() - (sizeof QTN_RESTORE_NOTE_EXT - 1)),
                                target))
        return;
    remove_one(folder_fd, folder, note);
}

extern "C" void quarantine_remove_leftovers(void)
{
    DIR *guests = opendir(QTN_GUESTS_DIR);
    if (!guests)
        return;
    {
        QtnLockHold hold;
        try {
            while (struct dirent *e = readdir(guests)) {
                if (qtn_valid_name(e->d_name, QTN_UUID_MAX))
                    clean_folder(e->d_name);
            }
        } catch (...) {
            QORB_LOG(QORB_LOG_ERR, "quarantine_remove_leftovers(): out of memory");
        }
    }
    closedir(guests);
}
