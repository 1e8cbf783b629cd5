/* Walking scan folders from folder descriptors. */
#include "qorb_odscan_walk.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include "qorb_log.h"
#include "qorb_odscan_plugin.h"
#include "qorb_odscan_shown.h"
#include "qorb_path.h"

namespace {

std::atomic<odscan_walk_hook_fn> walk_hook{nullptr};

std::string trimmed(const char *dir)
{
    std::string d = dir;
    while (d.size() > 1 && d.back() == '/')
        d.pop_back();
    return d;
}

std::string child_path(const std::string &folder, const char *name)
{
    return folder == "/" ? "/" + std::string(name) : folder + "/" + name;
}

/* Inside an exception folder: the folder itself or below it, by path. */
bool under_exception_path(const odscan_walk *w, const std::string &path)
{
    for (const std::string &d : w->exception_paths) {
        if (path == d || (path.compare(0, d.size(), d) == 0 && (d == "/" || path[d.size()] == '/')))
            return true;
    }
    return false;
}

bool is_exception(const odscan_walk *w, const odscan_folder &folder)
{
    if (under_exception_path(w, folder.path))
        return true;
    struct stat st;
    if (fstat(folder.fd, &st) != 0)
        return false;
    for (const auto &id : w->exception_ids) {
        if (id.first == st.st_dev && id.second == st.st_ino)
            return true;
    }
    return false;
}

/* A folder (or an entry) the walk cannot enter or examine: counted as not
 * scanned and told once, so that nothing is left out in silence. */
void leave_out(odscan_walk *w, const std::string &path, const char *why)
{
    w->left_out++;
    QORB_LOG(QORB_LOG_WARNING, "[ODS] %s: %s: not scanned", odscan_shown(path).c_str(), why);
}

/* The folder opened at fd, which it owns from here on, also when there is no
 * memory to hold it (closed, and the exception passed on). */
odscan_folder_ref held_folder(int fd, const std::string &path)
{
    try {
        return std::make_shared<odscan_folder>(fd, path);
    } catch (...) {
        close(fd);
        throw;
    }
}

/* Lists folder: files and links are handed on at once, the names of its
 * folders come back in subfolders. */
void list_folder(odscan_walk *w, const odscan_folder_ref &folder, std::vector<std::string> &subfolders)
{
    int fd = fcntl(folder->fd, F_DUPFD_CLOEXEC, 0);
    DIR *d = fd >= 0 ? fdopendir(fd) : NULL;
    if (!d) {
        leave_out(w, folder->path, (std::string("folder cannot be read, ") + strerror(errno)).c_str());
        if (fd >= 0)
            close(fd);
        return;
    }
    while (struct dirent *e = readdir(d)) {
        if (w->halted())
            break;
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
            continue;
        struct stat st;
        if (fstatat(folder->fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            /* Gone since it was listed: nothing left out. */
            if (errno != ENOENT)
                leave_out(w, child_path(folder->path, e->d_name), strerror(errno));
            continue;
        }
        if (S_ISDIR(st.st_mode))
            subfolders.push_back(e->d_name);
        else if (S_ISREG(st.st_mode))
            w->file(folder, e->d_name);
        else if (S_ISLNK(st.st_mode))
            w->link(child_path(folder->path, e->d_name));
    }
    closedir(d);
}

void walk_from(odscan_walk *w, const odscan_folder_ref &folder, int depth, int max_depth)
{
    if (w->halted() || is_exception(w, *folder))
        return;
    w->folders++;
    std::vector<std::string> subfolders;
    list_folder(w, folder, subfolders);
    for (const std::string &name : subfolders) {
        if (w->halted())
            return;
        std::string path = child_path(folder->path, name.c_str());
        if (depth >= max_depth) {
            leave_out(w, path, ("folder deeper than " + std::to_string(max_depth) + " levels").c_str());
            continue;
        }
        if (odscan_walk_hook_fn hook = walk_hook.load())
            hook(path.c_str());
        int fd = qorb_path_open_beneath(folder->fd, name.c_str(), O_RDONLY | O_DIRECTORY, 0);
        if (fd == -ELOOP) {
            /* Swapped for a link since it was listed: not followed. */
            w->link(path);
            continue;
        }
        if (fd < 0) {
            leave_out(w, path, (std::string("folder cannot be opened, ") + strerror(-fd)).c_str());
            continue;
        }
        walk_from(w, held_folder(fd, path), depth + 1, max_depth);
    }
}

}  // namespace

odscan_folder::~odscan_folder()
{
    if (fd >= 0)
        close(fd);
}

void odscan_walk_set_exceptions(odscan_walk *w, char **dirs, int32_t n)
{
    for (int32_t i = 0; dirs && i < n; i++) {
        if (!dirs[i] || !*dirs[i])
            continue;
        w->exception_paths.push_back(trimmed(dirs[i]));
        /* The operator's own text, which can only narrow the scan: it may
         * pass through links root placed, never through one (or a folder)
         * another user could have put on its way, which would point the
         * exception wherever that user likes.  Refused: the text alone. */
        size_t failed = 0;
        int fd = qorb_path_open_folder_trusted(dirs[i], &failed);
        struct stat st;
        if (fd >= 0 && fstat(fd, &st) == 0)
            w->exception_ids.emplace_back(st.st_dev, st.st_ino);
        else if (fd != -ENOENT)
            QORB_LOG(QORB_LOG_WARNING, "[ODS] exception folder %s cannot be opened along folders and links only "
                     "root could have placed (%s): it is compared by its path alone",
                     odscan_shown(dirs[i]).c_str(), strerror(fd < 0 ? -fd : errno));
        if (fd >= 0)
            close(fd);
    }
}

void odscan_walk_folder(odscan_walk *w, const std::string &path, int max_depth)
{
    std::string root = trimmed(path.c_str());
    size_t failed = 0;
    int fd = qorb_path_open_folder(root.c_str(), &failed);
    if (fd < 0) {
        std::string why = std::string("scan folder cannot be opened, ") + strerror(-fd);
        if (fd == -ELOOP)
            why += ", a link on the way at " + odscan_shown(root.substr(0, failed));
        leave_out(w, root, why.c_str());
        return;
    }
    walk_from(w, held_folder(fd, root), 0, max_depth);
}

void odscan_walk_set_hook(odscan_walk_hook_fn hook)
{
    walk_hook.store(hook);
}
