/* Records of one folder are a small text file, one line per kept copy:
 *
 *   <file SHA-1, 40 hex> <path SHA-1, 40 hex> <last report, seconds> <level> <name> <detection>
 *
 * Every query reads the file, drops records whose copy is gone, answers and
 * writes the file back through a temporary file and rename, all under one
 * process-wide lock, so that a failed write leaves the old records. */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "farlocache.h"

namespace {

const size_t DB_MAX = 64u << 20;    /* a record file beyond this is not ours */
const size_t FRESH_NAME_LEN = 12;

struct Record {
    std::string file_sha1;          /* 40 lower-case hex digits */
    std::string path_sha1;
    int64_t stamp = 0;
    int32_t level = 0;
    std::string name;
    std::string detection;
};

std::mutex db_mutex;

std::string hex_of(const uint8_t *digest)
{
    static const char digits[] = "0123456789abcdef";
    std::string s(2 * FARLOCACHE_SHA1_LEN, '0');
    for (size_t i = 0; i < FARLOCACHE_SHA1_LEN; i++) {
        s[2 * i] = digits[digest[i] >> 4];
        s[2 * i + 1] = digits[digest[i] & 15];
    }
    return s;
}

bool is_hex40(const std::string &s)
{
    if (s.size() != 2 * FARLOCACHE_SHA1_LEN)
        return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

/* Names we hand out are letters and digits only; anything else in the file
 * was not written by us. */
bool is_plain_name(const std::string &s)
{
    if (s.empty() || s.size() >= FARLOCACHE_NAME_MAX)
        return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')))
            return false;
    return true;
}

bool exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

/* A record stays while its copy exists, or while the copy is still being
 * made under the bare name. */
bool copy_present(const std::string &folder, const Record &r)
{
    return exists(folder + r.name + ".qtn") || exists(folder + r.name);
}

bool parse_line(const std::string &line, Record &r)
{
    char fsha[41], psha[41], name[FARLOCACHE_NAME_MAX];
    long long stamp = 0;
    int level = 0, used = 0;
    if (sscanf(line.c_str(), "%40s %40s %lld %d %63s %n", fsha, psha, &stamp, &level, name, &used) != 5)
        return false;
    r.file_sha1 = fsha;
    r.path_sha1 = psha;
    r.stamp = stamp;
    r.level = level;
    r.name = name;
    r.detection = line.substr((size_t)used);
    return is_hex40(r.file_sha1) && is_hex40(r.path_sha1) && is_plain_name(r.name);
}

/* 0, or -1 when the file exists but cannot be read whole. */
int load_records(const std::string &db, std::vector<Record> &out)
{
    int fd = open(db.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? 0 : -1;
    std::string text;
    char buf[65536];
    int rc = 0;
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 || text.size() + (size_t)n > DB_MAX) {
            rc = -1;
            break;
        }
        if (n == 0)
            break;
        text.append(buf, (size_t)n);
    }
    close(fd);
    if (rc != 0)
        return rc;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        Record r;
        if (parse_line(text.substr(start, end - start), r))
            out.push_back(r);
        start = end + 1;
    }
    return 0;
}

bool write_all(int fd, const std::string &s)
{
    size_t off = 0;
    while (off < s.size()) {
        ssize_t n = write(fd, s.data() + off, s.size() - off);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        off += (size_t)n;
    }
    return true;
}

int save_records(const std::string &folder, const std::vector<Record> &records)
{
    std::string text;
    for (const Record &r : records) {
        char head[160];
        snprintf(head, sizeof head, "%s %s %lld %d ", r.file_sha1.c_str(), r.path_sha1.c_str(),
                 (long long)r.stamp, (int)r.level);
        text += head;
        text += r.name;
        text += ' ';
        text += r.detection;
        text += '\n';
    }
    std::string tmp = folder + FARLOCACHE_DB_NAME ".XXXXXX";
    int fd = mkstemp(&tmp[0]);
    if (fd < 0)
        return -1;
    bool ok = write_all(fd, text) && fchmod(fd, 0600) == 0 && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    if (!ok || rename(tmp.c_str(), (folder + FARLOCACHE_DB_NAME).c_str()) != 0) {
        unlink(tmp.c_str());
        return -1;
    }
    return 0;
}

/* A name under which neither the copy nor its encoded form exists yet. */
bool fresh_name(const std::string &folder, std::string &name)
{
    static const char digits[] = "0123456789abcdef";
    for (int attempt = 0; attempt < 100; attempt++) {
        uint8_t rnd[FRESH_NAME_LEN / 2];
        if (getrandom(rnd, sizeof rnd, 0) != (ssize_t)sizeof rnd)
            return false;
        name.assign(FRESH_NAME_LEN, '0');
        for (size_t i = 0; i < sizeof rnd; i++) {
            name[2 * i] = digits[rnd[i] >> 4];
            name[2 * i + 1] = digits[rnd[i] & 15];
        }
        if (!exists(folder + name) && !exists(folder + name + ".qtn"))
            return true;
    }
    return false;
}

/* The detection name is kept on one line. */
std::string one_line(const char *text)
{
    std::string s = text ? text : "";
    for (char &c : s)
        if (c == '\n' || c == '\r')
            c = '?';
    return s;
}

uint32_t give_name(const std::string &value, uint32_t status, uint32_t *name_len, char *name)
{
    memcpy(name, value.c_str(), value.size() + 1);
    *name_len = (uint32_t)value.size();
    return status;
}

uint32_t query(const std::string &folder, const uint8_t *file_sha1, const uint8_t *path_sha1, int32_t level,
               const char *detection_name, uint64_t ttl, uint32_t *name_len, char *name)
{
    std::lock_guard<std::mutex> guard(db_mutex);
    std::vector<Record> all, kept;
    if (load_records(folder + FARLOCACHE_DB_NAME, all) != 0)
        return FARLOCACHE_EIO;
    for (const Record &r : all)
        if (copy_present(folder, r))
            kept.push_back(r);

    std::string fsha = hex_of(file_sha1), psha = hex_of(path_sha1);
    int64_t now = (int64_t)time(NULL);
    uint32_t status = FARLOCACHE_MISS;
    std::string answer;
    for (Record &r : kept) {
        if (r.file_sha1 != fsha || r.path_sha1 != psha)
            continue;
        /* A clock stepped back counts as within the time-to-live. */
        uint64_t age = now > r.stamp ? (uint64_t)(now - r.stamp) : 0;
        if (age < ttl)
            return kept.size() == all.size() || save_records(folder, kept) == 0 ? FARLOCACHE_HIT : FARLOCACHE_EIO;
        r.stamp = now;
        status = FARLOCACHE_TTL_EXPIRED;
        answer = r.name;
        break;
    }
    if (status == FARLOCACHE_MISS) {
        if (!fresh_name(folder, answer))
            return FARLOCACHE_EIO;
        kept.push_back(Record{fsha, psha, now, level, answer, one_line(detection_name)});
    }
    /* Checked before anything is written: a short buffer changes nothing. */
    if (answer.size() + 1 > *name_len)
        return FARLOCACHE_EINVAL;
    if (save_records(folder, kept) != 0)
        return FARLOCACHE_EIO;
    return give_name(answer, status, name_len, name);
}

}  // namespace

extern "C" uint32_t query_copy_file(const char *folder, const uint8_t *file_sha1, const uint8_t *path_sha1,
                                    int32_t level, const char *detection_name, uint64_t ttl, uint32_t *name_len,
                                    char *name)
{
    if (!folder || !*folder || !file_sha1 || !path_sha1 || !name_len || !name || *name_len == 0)
        return FARLOCACHE_EINVAL;
    std::string dir = folder;
    if (dir.back() != '/')
        dir += '/';
    try {
        return query(dir, file_sha1, path_sha1, level, detection_name, ttl, name_len, name);
    } catch (...) {
        return FARLOCACHE_EIO;
    }
}
