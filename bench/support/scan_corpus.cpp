/*
 * Helpers for building a scan corpus and comparing a scanner against clamscan on it. They locate
 * the build tree and clamscan, read counts from the environment, draw file sizes and signatures
 * from a caller's generator, and write one signature list both as an engine pattern file and as a
 * clamscan database.
 */
#include "scan_corpus.h"

#include <limits.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "file_io.h"
#include "program_runner.h"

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
    // readlink does not end the string, so one byte is left for the terminator.
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return "..";
    self[n] = '\0';
    std::string dir(self);
    // Strips the program name, then its directory: /x/build/bin/prog gives /x/build.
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
    // Text that is not a number, zero or negative all give the fallback.
    return given && atoi(given) > 0 ? (size_t)atoi(given) : fallback;
}

size_t LogSpreadSize(std::mt19937_64 &rng)
{
    // Uniform over 100000 steps of the logarithm: a draw of 50000 gives 1024 to the power 1.5,
    // 32768 bytes; 1 MB itself is never reached.
    double lg = log(1024.0) + (log(1048576.0) - log(1024.0)) * (double)(rng() % 100000) / 100000.0;
    return (size_t)exp(lg);
}

std::vector<std::string> Signatures(size_t count, std::mt19937_64 &rng)
{
    std::vector<std::string> sigs;
    for (size_t i = 0; i < count; i++) {
        std::string s(20 + rng() % 13, '\0');
        for (char &c : s)
            c = i % 2 ? (char)(' ' + rng() % 95) : (char)rng();
        sigs.push_back(s);
    }
    return sigs;
}

bool WriteSignatureSets(const std::vector<std::string> &sigs, const std::string &pattern_file,
                        const std::string &clamscan_database, int version)
{
    std::string list, ndb;
    for (size_t i = 0; i < sigs.size(); i++) {
        std::string name = "Bench.Sig" + std::to_string(i);
        list += name + "\t" + Hex(sigs[i]) + "\n";
        // Target type 0 and offset "*", so any file and any position match.
        ndb += name + ":0:*:" + Hex(sigs[i]) + "\n";
    }
    // Offset 0: the test file matches only at a file's start.
    ndb += "Eicar_test_file:0:0:" + Hex(EICAR) + "\n";
    std::string list_file = clamscan_database + ".list";
    if (!qorbtest::WriteFile(clamscan_database, ndb) || !qorbtest::WriteFile(list_file, list)) {
        fprintf(stderr, "cannot write %s\n", clamscan_database.c_str());
        return false;
    }
    // The shell feeds the list file to urvo-pattern's standard input, with the paths passed as
    // positional parameters.
    qorbtest::ProgramResult made = qorbtest::RunProgram(
        "/bin/sh", {"-c", "exec \"$0\" \"$1\" \"$2\" < \"$3\"", BuildDir() + "/bin/urvo-pattern", pattern_file,
                    std::to_string(version), list_file});
    // The list is removed whether or not urvo-pattern succeeded.
    unlink(list_file.c_str());
    if (made.status != 0) {
        fprintf(stderr, "urvo-pattern failed: %s\n", made.err.c_str());
        return false;
    }
    return true;
}

bool ClamscanFound(const std::string &line)
{
    return line.size() > 6 && line.compare(line.size() - 6, 6, " FOUND") == 0;
}

} // namespace qorbbench
