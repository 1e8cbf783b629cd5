/* Process chains from /proc: each process's stat line gives its parent and
 * start time, its exe link and cmdline file the rest. */
#include "qorb_processchain.h"

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include <glib.h>

namespace {

struct proc_stat {
    int32_t ppid = 0;
    uint64_t start_time = 0;
    std::string name;
};

bool read_file(const std::string &path, std::string &out, size_t limit)
{
    FILE *f = fopen(path.c_str(), "re");
    if (!f)
        return false;
    out.clear();
    char buf[4096];
    size_t n;
    while (out.size() < limit && (n = fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, n);
    fclose(f);
    if (out.size() > limit)
        out.resize(limit);
    return true;
}

/* The name sits in parentheses and may itself hold ") ": the fields
 * after it start at the last ')'. */
bool read_stat(int32_t pid, proc_stat &st)
{
    std::string text;
    if (!read_file("/proc/" + std::to_string(pid) + "/stat", text, 4096))
        return false;
    size_t open = text.find('(');
    size_t close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open)
        return false;
    st.name = text.substr(open + 1, close - open - 1);
    char state;
    int ppid;
    unsigned long long start = 0;
    /* state ppid pgrp session tty tpgid flags minflt cminflt majflt cmajflt
     * utime stime cutime cstime priority nice threads itrealvalue starttime */
    if (sscanf(text.c_str() + close + 1,
               " %c %d %*d %*d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %*d %*d %llu", &state, &ppid,
               &start) != 3)
        return false;
    st.ppid = ppid;
    st.start_time = start;
    return true;
}

std::string exe_of(int32_t pid)
{
    char path[PATH_MAX];
    ssize_t n = readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), path, sizeof path - 1);
    return n > 0 ? std::string(path, (size_t)n) : std::string();
}

std::string cmdline_of(int32_t pid)
{
    std::string text;
    if (!read_file("/proc/" + std::to_string(pid) + "/cmdline", text, 8192))
        return std::string();
    while (!text.empty() && text.back() == '\0')
        text.pop_back();
    for (char &c : text)
        if (c == '\0')
            c = ' ';
    return text;
}

long uid_of(int32_t pid)
{
    std::string text;
    if (!read_file("/proc/" + std::to_string(pid) + "/status", text, 16384))
        return -1;
    size_t at = text.find("\nUid:");
    return at == std::string::npos ? -1 : strtol(text.c_str() + at + 5, NULL, 10);
}

/* A process's name, exe path and command line are whatever bytes its
 * owner chose: each ill-formed UTF-8 sequence becomes U+FFFD, so that the
 * document stays JSON for a strict reader (cJSON copies bytes as they are). */
std::string valid_utf8(const std::string &text)
{
    if (g_utf8_validate(text.data(), (gssize)text.size(), NULL))
        return text;
    gchar *valid = g_utf8_make_valid(text.data(), (gssize)text.size());
    std::string out(valid);
    g_free(valid);
    return out;
}

cJSON *entry(int32_t pid, const proc_stat &st)
{
    cJSON *e = cJSON_CreateObject();
    if (!e)
        return NULL;
    cJSON_AddNumberToObject(e, "pid", pid);
    cJSON_AddNumberToObject(e, "ppid", st.ppid);
    cJSON_AddStringToObject(e, "name", valid_utf8(st.name).c_str());
    cJSON_AddStringToObject(e, "path", valid_utf8(exe_of(pid)).c_str());
    cJSON_AddStringToObject(e, "cmdline", valid_utf8(cmdline_of(pid)).c_str());
    cJSON_AddNumberToObject(e, "uid", (double)uid_of(pid));
    cJSON_AddNumberToObject(e, "start_time", (double)st.start_time);
    return e;
}

}  // namespace

extern "C" cJSON *GetProcessChain(int32_t pid, uint64_t key2, uint64_t key1)
{
    (void)key2;
    proc_stat st;
    if (pid <= 0 || !read_stat(pid, st) || (key1 != 0 && key1 != st.start_time))
        return NULL;
    cJSON *doc = cJSON_CreateObject();
    cJSON *chain = doc ? cJSON_AddArrayToObject(doc, "process_chain_info") : NULL;
    if (!chain) {
        cJSON_Delete(doc);
        return NULL;
    }
    int32_t current = pid;
    for (int depth = 0; depth <= QORB_PROCESS_CHAIN_MAX_PARENTS; depth++) {
        cJSON *e = entry(current, st);
        if (!e) {
            cJSON_Delete(doc);
            return NULL;
        }
        cJSON_AddItemToArray(chain, e);
        if (st.ppid <= 0 || st.ppid == current || !read_stat(st.ppid, st))
            break;
        current = (int32_t)cJSON_GetObjectItem(e, "ppid")->valuedouble;
    }
    return doc;
}
