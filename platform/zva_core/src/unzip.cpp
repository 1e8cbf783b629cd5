/* Zip archives through libzip: unpacking and reading single entries. */
#include "zva_core/unzip.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <zip.h>

namespace ZvaCore {

/* Entries are capped so that a hostile archive cannot exhaust memory. */
static const zip_uint64_t kMaxEntryBytes = 256u * 1024 * 1024;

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

static int MakeDirs(const std::string &path)
{
    for (size_t i = 1; i <= path.size(); i++) {
        if (i < path.size() && path[i] != '/')
            continue;
        std::string part = path.substr(0, i);
        if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST)
            return -1;
    }
    return 0;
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

/* Copies one entry to target through a temporary file in the same folder. */
static bool ExtractEntry(zip_t *za, zip_uint64_t index, const std::string &target, bool executable)
{
    zip_file_t *zf = zip_fopen_index(za, index, 0);
    if (!zf)
        return false;
    std::string tmp = target + ".XXXXXX";
    std::vector<char> tmpName(tmp.begin(), tmp.end());
    tmpName.push_back('\0');
    int fd = mkstemp(tmpName.data());
    bool ok = fd >= 0;
    char buf[16384];
    while (ok) {
        zip_int64_t n = zip_fread(zf, buf, sizeof buf);
        if (n < 0)
            ok = false;
        else if (n == 0)
            break;
        else if (WriteAll(fd, buf, static_cast<size_t>(n)) != 0)
            ok = false;
    }
    zip_fclose(zf);
    if (fd >= 0) {
        ok = ok && fchmod(fd, executable ? 0755 : 0644) == 0 && fsync(fd) == 0;
        ok = close(fd) == 0 && ok;
        ok = ok && rename(tmpName.data(), target.c_str()) == 0;
        if (!ok)
            unlink(tmpName.data());
    }
    return ok;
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

bool Unzip(const char *archive, const char *folder, UnzipCallback callback, void *user)
{
    if (!archive || !folder)
        return false;
    int err = 0;
    zip_t *za = zip_open(archive, ZIP_RDONLY, &err);
    if (!za)
        return false;
    zip_int64_t count = zip_get_num_entries(za, 0);
    bool ok = count >= 0;
    /* Every name is checked before anything is written. */
    for (zip_int64_t i = 0; ok && i < count; i++)
        ok = EntryNameIsSafe(zip_get_name(za, static_cast<zip_uint64_t>(i), 0));
    for (zip_int64_t i = 0; ok && i < count; i++) {
        zip_uint64_t index = static_cast<zip_uint64_t>(i);
        const char *name = zip_get_name(za, index, 0);
        std::string target = std::string(folder) + "/" + name;
        UnzipEntry entry = {name, EntrySize(za, index)};
        if (callback && !callback(user, &entry, target.c_str()))
            continue;
        if (target.back() == '/') {
            ok = MakeDirs(target.substr(0, target.size() - 1)) == 0;
            continue;
        }
        size_t slash = target.rfind('/');
        ok = MakeDirs(target.substr(0, slash)) == 0 && ExtractEntry(za, index, target, EntryIsExecutable(za, index));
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
