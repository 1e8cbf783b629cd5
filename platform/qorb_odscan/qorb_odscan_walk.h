/* The on-demand scan's walk of a machine's scan folders.  Every folder is
 * opened from the one it was listed in (never by its path again, never
 * through a link), and every file is handed on with the descriptor of the
 * folder it was listed in: a user who owns a folder under a scan folder and
 * swaps one of its folders for a link while the walk runs leads it nowhere
 * else.  Exception folders are compared by what was opened (device and
 * inode), and by their path too. */
#ifndef QORB_ODSCAN_WALK_H
#define QORB_ODSCAN_WALK_H

#include <stdint.h>
#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

/* A folder the walk opened, held open for as long as a file listed in it
 * waits for its scan or is acted on. */
struct odscan_folder {
    int fd = -1;
    std::string path;       /* for requests and the log only */
    odscan_folder(int descriptor, std::string name) : fd(descriptor), path(std::move(name)) {}
    ~odscan_folder();
    odscan_folder(const odscan_folder &) = delete;
    odscan_folder &operator=(const odscan_folder &) = delete;
};
typedef std::shared_ptr<odscan_folder> odscan_folder_ref;

struct odscan_walk {
    /* What the walk meets: a regular file named name in folder, and a
     * symbolic link (not followed) at path. */
    std::function<void(const odscan_folder_ref &folder, const std::string &name)> file;
    std::function<void(const std::string &path)> link;
    std::function<bool()> halted;
    uint32_t folders = 0;           /* folders walked */
    uint32_t left_out = 0;          /* folders and entries not entered or examined,
                                       files put back by a recovery */
    std::vector<std::string> exception_paths;
    std::vector<std::pair<dev_t, ino_t>> exception_ids;
};

/* Notes the exception folders: by their path, and by identity those that
 * can be opened (links followed: the operator names what to leave out). */
void odscan_walk_set_exceptions(odscan_walk *w, char **dirs, int32_t n);

/* Walks the folder at path (its own folders reached without a link, at most
 * max_depth folders down). */
void odscan_walk_folder(odscan_walk *w, const std::string &path, int max_depth);

/* Test seam: called with a folder's path just before the walk opens it
 * from the folder it was listed in (NULL: none). */
typedef void (*odscan_walk_hook_fn)(const char *path);
void odscan_walk_set_hook(odscan_walk_hook_fn hook);

#endif /* QORB_ODSCAN_WALK_H */
