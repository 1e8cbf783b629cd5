#ifndef ZVA_CORE_RUNNABLE_H
#define ZVA_CORE_RUNNABLE_H

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>

#include <pthread.h>

namespace ZvaCore {

class CDom;

/*
 * A thread running the virtual Run.  requestExit sets a flag that Run
 * polls and interrupts a blocking call of the thread with SigThreadDelete
 * (whose handler must not have SA_RESTART for that to work).
 */
class CRunnable {
public:
    /* Real-time signal used to interrupt the thread's blocking calls. */
    static const int SigThreadDelete;

    /* autoDelete and detached are kept for callers of the interface; this
     * stand-in always joins, so neither changes behaviour.  priority -1
     * leaves the scheduling priority alone, otherwise it is the nice value
     * the thread sets on itself. */
    CRunnable(bool autoDelete, int priority, bool detached);
    virtual ~CRunnable();

    /* The thread keeps a reference to dom while it exists. */
    void SetDom(CDom *dom);
    CDom *GetDom() const { return m_dom; }

    /* Starts the thread with stackSize bytes of stack (0: the default).
     * With waitRunning it waits up to waitMs for Run to begin.  False when
     * the thread could not be created or is already started. */
    bool start(unsigned waitMs, bool waitRunning, size_t stackSize);
    void requestExit();
    bool exitRequested() const { return m_exitRequested.load(); }
    /* Waits for the thread; returns Run's result, -1 when never started.
     * After requestExit it repeats the interrupt until the thread ends. */
    int join();
    bool isRunning() const { return m_running.load(); }

    virtual const char *GetName() const { return "CRunnable"; }

    CRunnable(const CRunnable &) = delete;
    CRunnable &operator=(const CRunnable &) = delete;

protected:
    virtual int Run() = 0;

private:
    static void *ThreadEntry(void *arg);

    int m_priority;
    CDom *m_dom;
    pthread_t m_thread;
    bool m_started;
    std::atomic<bool> m_running;
    std::atomic<bool> m_exitRequested;
    int m_result;
    std::mutex m_lock;
    std::condition_variable m_startedCv;
    bool m_begun;
    void *m_logTarget;
};

} // namespace ZvaCore

#endif
