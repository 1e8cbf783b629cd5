/* The path walk over names from outside: whatever a name holds ("..",
 * links, FIFOs, empty and repeated components), a walk below a folder
 * never leaves it, what is opened as a folder is one, nothing blocks on a
 * FIFO, and a whole-file replacement never writes through a link or over
 * anything but a regular file.  Each input meets a fresh small tree. */
#include <fcntl.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "qorb_file.h"
#include "qorb_log.h"
#include "qorb_path.h"

namespace {

std::string base;       /* holds "tree" and "outside", made once */

int remove_entry(const char *path, const struct stat *, int, struct FTW *)
{
    remove(path);
    return 0;
}

void remove_base()
{
    if (!base.empty())
        nftw(base.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

bool write_text(const std::string &path, const char *text)
{
    FILE *f = fopen(path.c_str(), "w");
    if (!f)
        return false;
    fputs(text, f);
    return fclose(f) == 0;
}

std::string read_text(const std::string &path)
{
    std::string text;
    FILE *f = fopen(path.c_str(), "r");
    if (!f)
        return text;
    char buf[64];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        text.append(buf, n);
    fclose(f);
    return text;
}

/* Folders of another user's in the tree (the fuzzer runs as root in CI;
 * as anyone else the chown fails and they are the runner's own):
 * tree/u/ owned by nobody, holding tree/u/mine/ of the tree's owner, which
 * a safe walk must never enter from u, and tree/u/theirs/ of nobody's. */
const uid_t other = 65534;
ino_t mine_ino;

void make_foreign(const std::string &tree)
{
    std::string u = tree + "/u";
    struct stat st;
    if (mkdir(u.c_str(), 0755) != 0 || mkdir((u + "/mine").c_str(), 0755) != 0 ||
        mkdir((u + "/theirs").c_str(), 0755) != 0 || symlink("mine", (u + "/to_mine").c_str()) != 0 ||
        stat((u + "/mine").c_str(), &st) != 0)
        abort();
    mine_ino = st.st_ino;
    if (geteuid() == 0 && (chown(u.c_str(), other, other) != 0 || chown((u + "/theirs").c_str(), other, other) != 0 ||
                           lchown((u + "/to_mine").c_str(), other, other) != 0))
        abort();
}

/* A safe walk's folder is a folder, and never u/mine reached through a
 * folder of another owner. */
void must_be_safe_folder(int fd)
{
    if (fd < 0)
        return;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || (geteuid() == 0 && st.st_ino == mine_ino))
        abort();
    close(fd);
}

/* tree/a/b/, tree/a/f, tree/p (FIFO), tree/out -> outside, tree/up -> ..,
 * tree/a/self -> f, and tree/u/ as above; outside/secret is never to
 * change. */
void make_tree()
{
    if (base.empty()) {
        char tmpl[] = "/tmp/fuzz_qorb_path.XXXXXX";
        if (!mkdtemp(tmpl))
            abort();
        base = tmpl;
        atexit(remove_base);
        mkdir((base + "/outside").c_str(), 0700);
        write_text(base + "/outside/secret", "secret");
    }
    std::string tree = base + "/tree";
    nftw(tree.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
    if (mkdir(tree.c_str(), 0700) != 0 || mkdir((tree + "/a").c_str(), 0700) != 0 ||
        mkdir((tree + "/a/b").c_str(), 0700) != 0 || !write_text(tree + "/a/f", "file") ||
        mkfifo((tree + "/p").c_str(), 0600) != 0 || symlink((base + "/outside").c_str(), (tree + "/out").c_str()) != 0 ||
        symlink("..", (tree + "/up").c_str()) != 0 || symlink("f", (tree + "/a/self").c_str()) != 0)
        abort();
    make_foreign(tree);
}

bool has_dotdot(const std::string &s)
{
    size_t at = 0;
    while (at <= s.size()) {
        size_t slash = s.find('/', at);
        if (slash == std::string::npos)
            slash = s.size();
        if (s.compare(at, slash - at, "..") == 0 && slash - at == 2)
            return true;
        at = slash + 1;
    }
    return false;
}

void must_be_folder(int fd)
{
    if (fd < 0)
        return;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode))
        abort();
    close(fd);
}

/* What fd is open on lies inside the tree. */
void must_be_inside(int fd, const std::string &tree)
{
    if (fd < 0)
        return;
    char link[64], to[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, to, sizeof to - 1);
    if (n < 0)
        abort();
    to[n] = '\0';
    if (strncmp(to, tree.c_str(), tree.size()) != 0 || (to[tree.size()] != '\0' && to[tree.size()] != '/'))
        abort();
    close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    qorb_log_set_mask(0);
    if (size < 1 || size > 512)
        return 0;
    make_tree();
    std::string tree = base + "/tree";
    std::string name((const char *)data + 1, strnlen((const char *)data + 1, size - 1));
    std::string path = tree + "/" + name;
    switch (data[0] % 6) {
    case 0: {
        int dir = open(tree.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        must_be_inside(qorb_path_open_beneath(dir, name.c_str(), O_RDONLY | O_NONBLOCK, 0), tree);
        must_be_inside(qorb_path_open_beneath(dir, name.c_str(), O_RDONLY | O_DIRECTORY, 0), tree);
        close(dir);
        break;
    }
    case 1:
        must_be_folder(qorb_path_open_folder(path.c_str(), NULL));
        break;
    case 2: {
        size_t leaf = 0, failed = 0;
        int fd = qorb_path_open_parent(path.c_str(), &leaf, &failed);
        if (fd >= 0 && leaf > path.size())
            abort();
        if (fd < 0 && failed > path.size())
            abort();
        must_be_folder(fd);
        break;
    }
    case 3: {
        size_t leaf = 0, failed = 0;
        int fd = qorb_path_open_parent_safe(path.c_str(), &leaf, &failed);
        if ((fd >= 0 && leaf > path.size()) || (fd < 0 && failed > path.size()))
            abort();
        must_be_safe_folder(fd);
        break;
    }
    case 4:
        must_be_safe_folder(qorb_path_open_folder_trusted(path.c_str(), NULL));
        break;
    default:
        /* ".." is a caller's to refuse here: the walk takes it as written. */
        if (has_dotdot(name))
            break;
        qorb_file_replace_walked(path.c_str(), "new", 3);
        struct stat st;
        if (read_text(base + "/outside/secret") != "secret" || lstat((tree + "/p").c_str(), &st) != 0 ||
            !S_ISFIFO(st.st_mode) || lstat((tree + "/out").c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            abort();
        break;
    }
    return 0;
}
