/* Captures the runtime library's log lines for a test's scope. */
#ifndef QORB_TEST_LOG_CAPTURE_H
#define QORB_TEST_LOG_CAPTURE_H

#include <glib.h>

#include <mutex>
#include <string>
#include <vector>

#include "qorb_log.h"

namespace qorbtest {

/* Captures what goes through GLib's default handler while alive.  It ends
 * only after the threads that log into it have stopped: a later line would
 * reach a capture that is gone, and the level it puts back would change
 * under them. */
class LogCapture {
public:
    explicit LogCapture(int mask = 255) : m_savedMask(qorb_log_get_mask())
    {
        qorb_log_set_mask(mask);
        m_old = g_log_set_default_handler(&LogCapture::Handler, this);
    }
    ~LogCapture()
    {
        g_log_set_default_handler(m_old, nullptr);
        qorb_log_set_mask(m_savedMask);
    }
    std::vector<std::string> Lines()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }
    /* Lines that hold text. */
    int Count(const std::string &text)
    {
        int n = 0;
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
        cap->m_lines.push_back(msg ? msg : "");
    }

    GLogFunc m_old;
    int m_savedMask;
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

} // namespace qorbtest

#endif
