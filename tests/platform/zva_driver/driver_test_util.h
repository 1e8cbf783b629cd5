/* Helpers of the tests that run programs against the kernel filter driver
 * stand-in: a private sandbox, files, and running a program with the
 * stand-in preloaded. */
#ifndef DRIVER_TEST_UTIL_H
#define DRIVER_TEST_UTIL_H

#include <fcntl.h>
#include <link.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "zva_driver_standin.h"

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char **environ;

namespace drvtest {

inline std::string build_dir()
{
    const char *b = getenv("QORB_BUILD_DIR");
    return b ? b : ".";
}

inline std::string standin_path() { return build_dir() + "/lib/libzva_driver_standin.so"; }

inline std::string make_temp_dir()
{
    char tmpl[] = "/tmp/zva_driver_test.XXXXXX";
    const char *d = mkdtemp(tmpl);
    return d ? d : "";
}

inline void remove_tree(const std::string &dir)
{
    if (!dir.empty() && system(("rm -rf '" + dir + "'").c_str()) != 0)
        fprintf(stderr, "could not remove %s\n", dir.c_str());
}

inline std::string read_file(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

inline void write_file(const std::string &path, const std::string &data)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(data.data(), (std::streamsize)data.size());
}

inline bool exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

/* The sanitizer runtime this test runs with, if any: a program built the
 * same way needs it first in its preload list. */
inline std::string asan_runtime()
{
    std::string found;
    dl_iterate_phdr(
        [](struct dl_phdr_info *info, size_t, void *data) {
            if (info->dlpi_name && strstr(info->dlpi_name, "libasan.so"))
                *static_cast<std::string *>(data) = info->dlpi_name;
            return 0;
        },
        &found);
    return found;
}

/* LD_PRELOAD value for the stand-in and any further libraries. */
inline std::string preload(const std::vector<std::string> &extra = {})
{
    std::string list = asan_runtime();
    std::vector<std::string> libs = extra;
    libs.push_back(standin_path());
    for (const auto &l : libs)
        list += (list.empty() ? "" : ":") + l;
    return list;
}

struct run_result {
    int status = -1;
    std::string out, err;
};

/* Runs prog with args; env entries "K=V" replace the inherited ones, and
 * LD_PRELOAD and ZV_AGENT_ROOT are never inherited. */
inline run_result run(const std::string &prog, const std::vector<std::string> &args,
                      const std::vector<std::string> &env, const std::string &scratch,
                      const std::string &argv0 = "")
{
    run_result r;
    std::string outp = scratch + "/.stdout", errp = scratch + "/.stderr";
    std::vector<std::string> envs;
    for (char **e = environ; *e; e++) {
        std::string kv = *e, key = kv.substr(0, kv.find('=') + 1);
        bool replaced = key == "LD_PRELOAD=" || key == "ZV_AGENT_ROOT=";
        for (const auto &n : env)
            replaced = replaced || n.compare(0, key.size(), key) == 0;
        if (!replaced)
            envs.push_back(kv);
    }
    envs.insert(envs.end(), env.begin(), env.end());
    std::vector<char *> av, ev;
    std::string a0 = argv0.empty() ? prog : argv0;
    av.push_back(const_cast<char *>(a0.c_str()));
    for (const auto &a : args)
        av.push_back(const_cast<char *>(a.c_str()));
    av.push_back(nullptr);
    for (auto &e : envs)
        ev.push_back(const_cast<char *>(e.c_str()));
    ev.push_back(nullptr);

    pid_t pid = fork();
    if (pid == 0) {
        int o = open(outp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int e = open(errp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (o < 0 || e < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0)
            _exit(126);
        execve(prog.c_str(), av.data(), ev.data());
        _exit(127);
    }
    int st = 0;
    if (pid > 0)
        waitpid(pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    r.out = read_file(outp);
    r.err = read_file(errp);
    unlink(outp.c_str());
    unlink(errp.c_str());
    return r;
}

/* A private sandbox with the device file in place, and the blob of the
 * sample rule document compiled by zvc. */
class DriverSandbox : public ::testing::Test {
protected:
    std::string root;
    void SetUp() override
    {
        root = make_temp_dir();
        ASSERT_FALSE(root.empty());
        ASSERT_EQ(mkdir((root + "/dev").c_str(), 0755), 0);
        write_file(device(), "");
    }
    void TearDown() override { remove_tree(root); }
    std::string device() const { return root + "/dev/zva"; }
    std::string state() const { return root + "/dev/" ZVA_STANDIN_STATE_NAME; }

    std::string compiled_blob()
    {
        const char *src = getenv("QORB_SOURCE_DIR");
        std::string out = root + "/config.bin";
        run_result r = run(build_dir() + "/bin/zvc",
                           {"-r", "-c", std::string(src ? src : ".") + "/zvx/samples/rules.xml", "-o", out}, {},
                           root);
        EXPECT_EQ(r.status, 0) << r.err;
        return out;
    }
};

} // namespace drvtest

#endif
