/* Captures the daemon's log lines for a test's scope, with every level on. */
#ifndef RECORDS_LOG_CAPTURE_H
#define RECORDS_LOG_CAPTURE_H

#include <string>
#include <vector>

#include "qorb_log.h"

class LogCapture {
public:
    LogCapture() : saved_mask_(qorb_log_get_mask())
    {
        qorb_log_set_mask(0xff);
        old_ = g_log_set_default_handler(&LogCapture::handler, this);
    }
    ~LogCapture()
    {
        g_log_set_default_handler(old_, nullptr);
        qorb_log_set_mask(saved_mask_);
    }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    /* Whether some captured line holds text. */
    bool contains(const std::string &text) const
    {
        for (const std::string &l : lines)
            if (l.find(text) != std::string::npos)
                return true;
        return false;
    }
    /* Whether some line is "[zv_am/<level>] | <text> | ...". */
    bool has_line(int level, const std::string &text) const
    {
        return contains("[zv_am/" + std::to_string(level) + "] | " + text + " | ");
    }

    std::vector<std::string> lines;

private:
    static void handler(const gchar *, GLogLevelFlags, const gchar *msg, gpointer self)
    {
        static_cast<LogCapture *>(self)->lines.emplace_back(msg);
    }
    int saved_mask_;
    GLogFunc old_;
};

#endif
