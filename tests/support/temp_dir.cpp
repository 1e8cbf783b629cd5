#include "temp_dir.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>
#include <vector>

#include "file_io.h"

namespace qorbtest {

namespace {

void NoteError(int *first, int err)
{
    if (*first == 0)
        *first = err;
}

/* Opens the folder name (seen as a folder, not a link, by the caller) for
 * emptying it; one the test made unreadable or unwritable is opened up
 * first, as unlinking its entries needs write and search permission. */
int OpenFolder(int parent, const char *name, mode_t mode)
{
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int fd = openat(parent, name, flags);
    if (fd < 0 && errno == EACCES && fchmodat(parent, name, (mode & 07777) | S_IRWXU, 0) == 0)
        fd = openat(parent, name, flags);
    if (fd >= 0 && (mode & S_IRWXU) != S_IRWXU)
        fchmod(fd, (mode & 07777) | S_IRWXU);
    return fd;
}

void RemoveAt(int parent, const char *name, int *first);

void RemoveEntries(int folder, int *first)
{
    int fd = dup(folder); /* closedir closes the one it is given */
    DIR *dir = fd >= 0 ? fdopendir(fd) : nullptr;
    if (dir == nullptr) {
        NoteError(first, errno);
        if (fd >= 0)
            close(fd);
        return;
    }
    /* Names first, removal after: the listing is not read while it changes. */
    std::vector<std::string> names;
    while (struct dirent *e = readdir(dir))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
            names.push_back(e->d_name);
    closedir(dir);
    for (const std::string &n : names)
        RemoveAt(folder, n.c_str(), first);
}

/* Removes name in the folder parent: a folder with what it holds, anything
 * else (a symbolic link included) by unlinking the name itself. */
void RemoveAt(int parent, const char *name, int *first)
{
    struct stat st;
    if (fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT)
            NoteError(first, errno);
        return;
    }
    if (!S_ISDIR(st.st_mode)) {
        if (unlinkat(parent, name, 0) != 0 && errno != ENOENT)
            NoteError(first, errno);
        return;
    }
    int fd = OpenFolder(parent, name, st.st_mode);
    if (fd < 0) {
        NoteError(first, errno);
    } else {
        RemoveEntries(fd, first);
        close(fd);
    }
    if (unlinkat(parent, name, AT_REMOVEDIR) != 0 && errno != ENOENT)
        NoteError(first, errno);
}

std::string TempRoot()
{
    const char *tmp = getenv("TMPDIR");
    return tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
}

} // namespace

int RemoveTree(const std::string &path)
{
    int first = 0;
    RemoveAt(AT_FDCWD, path.c_str(), &first);
    if (first == 0)
        return 0;
    errno = first;
    return -1;
}

TempDir::TempDir(const std::string &prefix)
{
    std::string pattern = TempRoot() + "/" + prefix + ".XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr)
        throw std::runtime_error("cannot make a temporary folder " + pattern + ": " + strerror(errno));
    m_path = buf.data();
}

TempDir::~TempDir()
{
    if (RemoveTree(m_path) != 0)
        fprintf(stderr, "cannot remove %s: %s\n", m_path.c_str(), strerror(errno));
}

void TempDir::Write(const std::string &relative, const std::string &content) const
{
    std::string path = Path(relative);
    size_t slash = path.rfind('/');
    if ((slash > m_path.size() && !MakeDirs(path.substr(0, slash))) || !WriteFile(path, content))
        throw std::runtime_error("cannot write " + path + ": " + strerror(errno));
}

std::string TempDir::Read(const std::string &relative) const
{
    return ReadFile(Path(relative));
}

bool TempDir::Exists(const std::string &relative) const
{
    return qorbtest::Exists(Path(relative));
}

} // namespace qorbtest
