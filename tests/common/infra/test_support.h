/* Helpers shared by the runtime library's infrastructure tests. */
#ifndef QORB_TEST_SUPPORT_H
#define QORB_TEST_SUPPORT_H

#include <glib.h>
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "qorb_log.h"

namespace qorbtest {

/* Captures what goes through GLib's default handler while alive. */
class LogCapture {
public:
    // The global log mask is saved so the destructor can restore it. The default of 255 turns
    // every level on while the capture is alive.
    explicit LogCapture(int mask = 255) : m_savedMask(qorb_log_mask)
    {
        qorb_log_mask = mask;
        // The previous default handler is kept for the destructor. This object's address is passed
        // as user data so that the static Handler can reach this instance.
        m_old = g_log_set_default_handler(&LogCapture::Handler, this);
    }
    ~LogCapture()
    {
        // The old handler is put back with no user data. Any thread that is still logging must
        // finish before the object goes away, because Handler dereferences it.
        g_log_set_default_handler(m_old, nullptr);
        qorb_log_mask = m_savedMask;
    }
    std::vector<std::string> Lines()
    {
        // A copy is returned under the lock, so callers can walk the lines while other threads
        // keep appending.
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }
    /* Lines that hold text. */
    int Count(const std::string &text)
    {
        int n = 0;
        // Each line adds at most 1, however often text occurs in it. For example, "ab ab" counts
        // once for "ab".
        for (const std::string &line : Lines())
            n += line.find(text) != std::string::npos;
        return n;
    }
    bool Has(const std::string &text) { return Count(text) > 0; }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.clear();
    }

private:
    static void Handler(const gchar *, GLogLevelFlags, const gchar *msg, gpointer self)
    {
        LogCapture *cap = static_cast<LogCapture *>(self);
        std::lock_guard<std::mutex> lock(cap->m_mutex);
        // A null message is stored as an empty string, so no std::string is ever built from a null
        // pointer.
        cap->m_lines.push_back(msg ? msg : "");
    }

    GLogFunc m_old;
    int m_savedMask;
    // The mutex guards m_lines because GLib may call Handler from any thread that logs.
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

/* A fresh folder, removed with everything in it. */
class TempDir {
public:
    TempDir()
    {
        // mkdtemp rewrites the six X's in place, so the template must be a writable array.
        char tmpl[] = "/tmp/qorb_test_XXXXXX";
        char *dir = mkdtemp(tmpl);
        EXPECT_NE(nullptr, dir);
        // On failure the test is marked failed, but the object still holds a path, so File() keeps
        // working and file operations under it simply fail.
        m_path = dir ? dir : "/nonexistent";
    }
    ~TempDir()
    {
        // The folder is removed by running rm -rf, found through PATH. Its exit status and output
        // are ignored.
        gchar *argv[] = {(gchar *)"rm", (gchar *)"-rf", (gchar *)m_path.c_str(), nullptr};
        g_spawn_sync(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr,
                     nullptr, nullptr, nullptr);
    }
    const std::string &Path() const { return m_path; }
    std::string File(const std::string &name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

inline std::string ReadFile(const std::string &path)
{
    // Binary mode keeps the bytes as they are. A file that cannot be opened yields an empty
    // string.
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void WriteFile(const std::string &path, const std::string &data)
{
    // trunc replaces any earlier content. Write errors are not reported.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
}

inline bool Exists(const std::string &path)
{
    // Only existence is tested, not read or write permission.
    return access(path.c_str(), F_OK) == 0;
}

} // namespace qorbtest

#endif
