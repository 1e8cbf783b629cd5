/* Helpers of the command channel tests: a private working folder, a client
 * of "am_cmd_socket", a thread-safe log capture, process counters and a
 * socket pair whose sender is cut short. */
#ifndef CMD_TEST_UTIL_H
#define CMD_TEST_UTIL_H

#include <dirent.h>
#include <errno.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cmd_reply.h"
#include "cmd_rq.h"
#include "cmd_wire.h"
#include "file_io.h"
#include "module_mgr.h"
#include "qorb_event.h"
#include "qorb_module.h"
#include "qorb_log.h"
#include "temp_dir.h"
#include "unix_socket.h"
#include "wait_for.h"
#include "working_dir.h"

namespace cmdtest {

/* Failure bound of a client's socket reads; never a pass condition. */
constexpr int kWaitMs = 30000;

using qorbtest::WaitFor;

/* A fresh folder made the working folder for the test's life. */
class WorkDir {
public:
    const std::string &path() const { return dir_.Path(); }

private:
    qorbtest::TempDir dir_{"qorb_cmd_test"};
    qorbtest::WorkingDir here_{dir_.Path()};
};

/* Collects the log lines while alive, with every level on.  A capture that
 * begins or ends while the module's threads run passes set_mask false and
 * leaves the level as it is, so that it never changes under them. */
class LogCapture {
public:
    explicit LogCapture(bool set_mask = true) : set_mask_(set_mask), saved_mask_(qorb_log_get_mask())
    {
        if (set_mask_)
            qorb_log_set_mask(0xff);
        old_ = g_log_set_default_handler(&LogCapture::Handler, this);
    }
    ~LogCapture()
    {
        g_log_set_default_handler(old_, nullptr);
        if (set_mask_)
            qorb_log_set_mask(saved_mask_);
    }
    int Count(const std::string &text)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        int n = 0;
        for (const std::string &l : lines_)
            if (l.find(text) != std::string::npos)
                n++;
        return n;
    }
    bool HasLine(int level, const std::string &text)
    {
        return Count("[zv_am/" + std::to_string(level) + "] | " + text + " | ") > 0;
    }

private:
    static void Handler(const gchar *, GLogLevelFlags, const gchar *msg, gpointer self)
    {
        LogCapture *cap = static_cast<LogCapture *>(self);
        std::lock_guard<std::mutex> lock(cap->mutex_);
        cap->lines_.emplace_back(msg);
    }
    std::mutex mutex_;
    std::vector<std::string> lines_;
    bool set_mask_;
    int saved_mask_;
    GLogFunc old_;
};

inline int CountEntries(const char *dir)
{
    DIR *d = opendir(dir);
    if (d == NULL)
        return -1;
    int n = 0;
    while (struct dirent *e = readdir(d))
        if (e->d_name[0] != '.')
            n++;
    closedir(d);
    return n;
}
/* The directory stream holds one descriptor while it counts. */
inline int OpenFds() { return CountEntries("/proc/self/fd") - 1; }
inline int Threads() { return CountEntries("/proc/self/task"); }

/* What write(fd) put through one end of a socket pair whose send buffer
 * is small, while its first send is cut short: once the pair is full and
 * that send blocks, a signal without SA_RESTART interrupts it, which makes
 * it return the part already taken.  write must hand over more than the
 * pair holds.  Returns every byte that arrived at the other end. */
inline std::string ShortSendThrough(const std::function<void(int fd)> &write)
{
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
        return "socketpair failed";
    int small = 4096;
    setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof(small));
    struct sigaction wake, saved;
    memset(&wake, 0, sizeof(wake));
    wake.sa_handler = [](int) {};
    sigemptyset(&wake.sa_mask);
    sigaction(SIGUSR2, &wake, &saved);

    std::atomic<pid_t> tid(0);
    std::thread writer([&] {
        tid = (pid_t)syscall(SYS_gettid);
        write(sv[0]);
        shutdown(sv[0], SHUT_WR);
    });
    /* The first send has filled the pair and sleeps in the kernel. */
    WaitFor([&] { return tid != 0 && qorbtest::BlockedInAWrite(tid); });
    pthread_kill(writer.native_handle(), SIGUSR2);

    std::string got;
    char buf[65536];
    for (;;) {
        ssize_t r = recv(sv[1], buf, sizeof(buf), 0);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        got.append(buf, (size_t)r);
    }
    writer.join();
    sigaction(SIGUSR2, &saved, nullptr);
    close(sv[0]);
    close(sv[1]);
    return got;
}

inline ZvAmRqHdr MakeHeader(int32_t code, int32_t seq, int32_t data_len, const char *vm_id = "")
{
    ZvAmRqHdr h;
    memset(&h, 0, sizeof(h));
    h.version = 1;
    h.seq = seq;
    h.code = code;
    memcpy(h.vm_id, vm_id, strnlen(vm_id, sizeof(h.vm_id) - 1));
    h.data_len = data_len;
    return h;
}

/* What one request run through the command table gave: its result, its
 * text reply and its binary reply. */
struct DirectAnswer {
    int rc = 0;
    std::string text;
    std::string bin;
    int32_t bin_len = 0;
};

/* Runs one request with this body through the command table, in this
 * thread. */
inline DirectAnswer RunDirect(int32_t code, const std::string &body, const char *vm_id = "")
{
    ZvAmRqHdr hdr = MakeHeader(code, 1, (int32_t)body.size(), vm_id);
    cmd_reply_text text;
    cmd_reply_text_init(&text);
    void *bin = NULL;
    int32_t bin_len = 0;
    DirectAnswer a;
    a.rc = do_rq(&hdr, body.empty() ? NULL : (const uint8_t *)body.data(), hdr.data_len, &text, &bin,
                 &bin_len);
    a.text.assign((const char *)text.data, text.len);
    a.bin_len = bin_len;
    if (bin != NULL)
        a.bin.assign((const char *)bin, (size_t)bin_len);
    cmd_reply_text_free(&text);
    free(bin);
    return a;
}

/* One connection to "am_cmd_socket" in the working folder. */
class Client {
public:
    Client() = default;
    ~Client() { Close(); }
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;

    bool Connect(const std::string &path = "am_cmd_socket")
    {
        Close();
        fd_ = qorbtest::ConnectUnix(path);
        if (fd_ < 0)
            return false;
        struct timeval tv = {kWaitMs / 1000, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
        return true;
    }
    void Close()
    {
        if (fd_ >= 0)
            close(fd_);
        fd_ = -1;
    }
    int fd() const { return fd_; }

    bool SendRaw(const void *buf, size_t n)
    {
        size_t put = 0;
        while (put < n) {
            ssize_t w = send(fd_, (const char *)buf + put, n - put, MSG_NOSIGNAL);
            if (w <= 0)
                return false;
            put += (size_t)w;
        }
        return true;
    }
    bool SendHeader(const ZvAmRqHdr &h)
    {
        uint8_t raw[ZVAM_RQ_HDR_SIZE];
        zvam_rq_hdr_encode(&h, raw);
        return SendRaw(raw, sizeof(raw));
    }
    bool SendRequest(int32_t code, int32_t seq, const std::string &body = "",
                     const char *vm_id = "")
    {
        return SendHeader(MakeHeader(code, seq, (int32_t)body.size(), vm_id)) &&
               SendRaw(body.data(), body.size());
    }
    /* 1 all n bytes, 0 the server closed first, -1 failure or time-out. */
    int RecvFull(void *buf, size_t n)
    {
        size_t got = 0;
        while (got < n) {
            ssize_t r = recv(fd_, (char *)buf + got, n - got, 0);
            if (r == 0)
                return 0;
            if (r < 0) {
                if (errno == EINTR)
                    continue;
                return errno == ECONNRESET ? 0 : -1;
            }
            got += (size_t)r;
        }
        return 1;
    }
    /* Reads a reply header and, on result 0, its body. */
    bool ReadReply(ZvAmRspHdr &rsp, std::string &body)
    {
        uint8_t raw[ZVAM_RSP_HDR_SIZE];
        if (RecvFull(raw, sizeof(raw)) != 1)
            return false;
        cmd_reader rd;
        cmd_reader_init(&rd, raw, sizeof(raw));
        zvam_rsp_hdr_decode(&rd, &rsp);
        body.clear();
        if (rsp.result == 0 && rsp.length > 0) {
            body.resize((size_t)rsp.length);
            if (RecvFull(&body[0], body.size()) != 1)
                return false;
        }
        return true;
    }
    /* Whether the server closes the connection without sending anything. */
    bool ClosedByServer()
    {
        char c;
        return RecvFull(&c, 1) == 0;
    }

    /* A request whose body is not taken: answered -1 under its number,
     * then the connection ends. */
    bool RefusedThenClosed(int32_t seq)
    {
        ZvAmRspHdr rsp;
        std::string body;
        return ReadReply(rsp, body) && rsp.result == -1 && rsp.seq == seq && ClosedByServer();
    }

private:
    int fd_ = -1;
};

/* The event dispatcher the command handler needs to start, as a module
 * that takes every event and passes none on; registered for the life of
 * the object unless one runs already. */
class Dispatcher {
public:
    /* start false: registered only, for a module to be registered beside
     * it (registering is refused while modules run); Start() then. */
    explicit Dispatcher(bool start = true)
    {
        static qorb_module_operations ops = {
            [](const char *) -> void * { return calloc(1, 1); }, [](void *c) { free(c); },
            [](void *) { return 0; }, [](void *) {}, NULL,
            [](void *, qorb_event *, void **, uint64_t *) { return 0; },
            []() -> QORB_MODULE_ID { return QORB_MODULE_DISPATCHER; }, NULL, NULL};
        ModuleMgr *mgr = ModuleMgr::GetInstance();
        if (!mgr->IsModuleStarted(QORB_MODULE_DISPATCHER))
            mine_ = mgr->RegisterModule(QORB_MODULE_DISPATCHER, "test dispatcher", &ops, "", start);
    }
    void Start()
    {
        if (mine_)
            ModuleMgr::GetInstance()->StartModule(QORB_MODULE_DISPATCHER);
    }
    ~Dispatcher()
    {
        if (mine_)
            ModuleMgr::GetInstance()->UnregisterModule(QORB_MODULE_DISPATCHER);
    }
    Dispatcher(const Dispatcher &) = delete;
    Dispatcher &operator=(const Dispatcher &) = delete;

private:
    bool mine_ = false;
};

/* The command handler driven through the module manager as the daemon
 * drives it: registered and started beside a dispatcher, then made ready
 * by the state-ready event, finally notified, stopped and unloaded. */
class Server {
public:
    explicit Server(qorb_module_operations *ops) : ops_(ops) {}
    ~Server() { Unload(); }

    bool Load(const char *args = "")
    {
        ModuleMgr *mgr = ModuleMgr::GetInstance();
        if (dispatcher_ == nullptr)
            dispatcher_ = new Dispatcher(false);
        loaded_ = mgr->RegisterModule(QORB_MODULE_CMDHANDLER, "libqorb_cmdhandler", ops_, args, false);
        dispatcher_->Start();
        return loaded_ && mgr->StartModule(QORB_MODULE_CMDHANDLER);
    }
    static void SendEvent(QORB_EVENT_ID id, void *reply = NULL, uint64_t reply_size = 0)
    {
        qorb_event *ev = qorb_event_alloc(0);
        ASSERT_NE(nullptr, ev);
        ev->destination = QORB_MODULE_CMDHANDLER;
        ev->source = QORB_MODULE_DISPATCHER;
        ev->event_id = id;
        ev->reply = reply;
        ev->reply_size = reply_size;
        send_qorb_event_sync(ev);
        ev->reply = NULL;   /* the caller's block */
        qorb_event_release(ev);
    }
    static bool Connectable()
    {
        Client c;
        return c.Connect();
    }
    /* Loaded, made ready, and accepting. */
    bool Start(const char *args = "")
    {
        if (!Load(args))
            return false;
        SendEvent(QORB_EVENT_DISPATCHER_STATE_READY);
        return WaitFor(Connectable);
    }
    void NotifyStop() { ops_->notify_stop(NULL); }
    void Unload()
    {
        if (loaded_)
            ModuleMgr::GetInstance()->UnregisterModule(QORB_MODULE_CMDHANDLER);
        loaded_ = false;
        delete dispatcher_;
        dispatcher_ = nullptr;
    }

private:
    qorb_module_operations *ops_;
    bool loaded_ = false;
    Dispatcher *dispatcher_ = nullptr;
};

}  // namespace cmdtest

#endif /* CMD_TEST_UTIL_H */
