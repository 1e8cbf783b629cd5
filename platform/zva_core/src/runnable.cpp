/* Threads of the agent core. */
#include "zva_core/runnable.h"

#include <cerrno>
#include <chrono>
#include <csignal>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <wx/log.h>

#include "zva_core/settings_domain.h"

namespace ZvaCore {

const int CRunnable::SigThreadDelete = SIGRTMIN + 3;

/* How often join repeats the interrupt of a thread asked to exit. */
static const long kInterruptRepeatNs = 50 * 1000 * 1000;

/* A real-time signal left at its default would end the process. */
static void InterruptOnly(int) {}

static void EnsureInterruptHandler()
{
    struct sigaction current;
    if (sigaction(CRunnable::SigThreadDelete, nullptr, &current) != 0)
        return;
    if (!(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_DFL) {
        struct sigaction sa = {};
        sa.sa_handler = InterruptOnly;
        sigemptyset(&sa.sa_mask);
        sigaction(CRunnable::SigThreadDelete, &sa, nullptr);
    }
}

CRunnable::CRunnable(bool, int priority, bool)
    : m_priority(priority), m_dom(nullptr), m_thread(), m_started(false), m_running(false),
      m_exitRequested(false), m_result(-1), m_begun(false), m_logTarget(nullptr)
{
}

CRunnable::~CRunnable()
{
    join();
    if (m_dom)
        m_dom->Release();
}

void CRunnable::SetDom(CDom *dom)
{
    if (dom)
        dom->AddRef();
    if (m_dom)
        m_dom->Release();
    m_dom = dom;
}

void *CRunnable::ThreadEntry(void *arg)
{
    CRunnable *self = static_cast<CRunnable *>(arg);
    pthread_setname_np(pthread_self(), self->GetName());
    if (self->m_priority != -1)
        setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), self->m_priority);
    /* Log records of this thread go straight to the process's target. */
    if (self->m_logTarget)
        wxLog::SetThreadActiveTarget(static_cast<wxLog *>(self->m_logTarget));
    {
        std::lock_guard<std::mutex> hold(self->m_lock);
        self->m_begun = true;
    }
    self->m_startedCv.notify_all();
    int result = -1;
    try {
        result = self->Run();
    } catch (...) {
        /* No exception leaves a thread entry. */
        result = -1;
    }
    self->m_result = result;
    self->m_running.store(false);
    return nullptr;
}

bool CRunnable::start(unsigned waitMs, bool waitRunning, size_t stackSize)
{
    if (m_started)
        return false;
    EnsureInterruptHandler();
    m_logTarget = wxLog::GetActiveTarget();
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    if (stackSize > 0)
        pthread_attr_setstacksize(&attr, stackSize);
    m_running.store(true);
    int rc = pthread_create(&m_thread, &attr, ThreadEntry, this);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        m_running.store(false);
        errno = rc;
        return false;
    }
    m_started = true;
    if (waitRunning) {
        std::unique_lock<std::mutex> hold(m_lock);
        m_startedCv.wait_for(hold, std::chrono::milliseconds(waitMs), [this] { return m_begun; });
    }
    return true;
}

void CRunnable::requestExit()
{
    m_exitRequested.store(true);
    if (m_started && m_running.load())
        pthread_kill(m_thread, SigThreadDelete);
}

/* A thread asked to exit can look at the flag just before the interrupt
 * and enter its blocking call just after it, where the interrupt is lost:
 * so, while it runs, the interrupt is sent again now and then. */
int CRunnable::join()
{
    if (!m_started)
        return m_result;
    while (m_exitRequested.load()) {
        struct timespec until;
        clock_gettime(CLOCK_REALTIME, &until);
        until.tv_nsec += kInterruptRepeatNs;
        if (until.tv_nsec >= 1000000000L) {
            until.tv_sec++;
            until.tv_nsec -= 1000000000L;
        }
        if (pthread_timedjoin_np(m_thread, nullptr, &until) == 0) {
            m_started = false;
            return m_result;
        }
        if (m_running.load())
            pthread_kill(m_thread, SigThreadDelete);
    }
    pthread_join(m_thread, nullptr);
    m_started = false;
    return m_result;
}

} // namespace ZvaCore
