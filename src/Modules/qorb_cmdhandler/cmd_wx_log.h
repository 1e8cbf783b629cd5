/* The wxWidgets log of a reload's thread, switched off while it runs.
 * Only for threads that live on (the event pools' and the daemon's own):
 * wxWidgets keeps the switch in a record per thread that it never gives
 * back for a thread it did not start, so a thread per connection would
 * leave one behind each time. */
#ifndef CMD_WX_LOG_H
#define CMD_WX_LOG_H

#include <wx/log.h>
#include <wx/thread.h>

/* A reload runs with the wxWidgets log of its thread switched off (on a
 * thread other than wxWidgets' main one that switch is the thread's own).
 * Before wxWidgets is initialised every thread counts as its main thread
 * and the switch would be one global flag that connections saving and
 * restoring it at once could leave off: then it is left alone. */
class CmdWxLogOff {
public:
    CmdWxLogOff() : active_(wxThread::GetMainId() != 0), prev_(true)
    {
        if (active_)
            prev_ = wxLog::EnableLogging(false);
    }
    ~CmdWxLogOff()
    {
        if (active_)
            wxLog::EnableLogging(prev_);
    }

private:
    bool active_;
    bool prev_;
};

#endif /* CMD_WX_LOG_H */
