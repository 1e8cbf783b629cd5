#include "scan_corpus.h"

#include <limits.h>
#include <math.h>
#include <stdlib.h>
#include <unistd.h>

namespace qorbbench {

std::string Hex(const std::string &bytes)
{
    static const char *d = "0123456789abcdef";
    std::string h;
    for (unsigned char c : bytes) {
        h += d[c >> 4];
        h += d[c & 15];
    }
    return h;
}

std::string BuildDir()
{
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return "..";
    self[n] = '\0';
    std::string dir(self);
    dir = dir.substr(0, dir.rfind('/'));
    return dir.substr(0, dir.rfind('/'));
}

std::string Clamscan()
{
    for (const char *p : {"/usr/bin/clamscan", "/usr/local/bin/clamscan"})
        if (access(p, X_OK) == 0)
            return p;
    return std::string();
}

size_t CountFromEnv(const char *variable, size_t fallback)
{
    const char *given = getenv(variable);
    return given && atoi(given) > 0 ? (size_t)atoi(given) : fallback;
}

size_t LogSpreadSize(std::mt19937_64 &rng)
{
    double lg = log(1024.0) + (log(1048576.0) - log(1024.0)) * (double)(rng() % 100000) / 100000.0;
    return (size_t)exp(lg);
}

bool ClamscanFound(const std::string &line)
{
    return line.size() > 6 && line.compare(line.size() - 6, 6, " FOUND") == 0;
}

} // namespace qorbbench
