/* The event peer: one thread polls both listening sockets and every
 * accepted connection, and takes each stream apart into events. */
#include "evt_peer.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <memory>

namespace evtpeer {

namespace {

/* The header by its wire offsets, little-endian. */
constexpr size_t kHeaderSize = 68;
// Header layout: version at 0, seq at 4, code at 8, a 48-byte machine id at 12 to 59, data_len at
// 60 and flags at 64, for 68 bytes in all.
constexpr size_t kOffVersion = 0, kOffSeq = 4, kOffCode = 8, kOffVmId = 12, kOffDataLen = 60,
                 kOffFlags = 64, kVmIdSize = 48;

// Builds the value byte by byte, so it does not depend on host byte order; e.g. bytes 08 00 00 00
// give 8. A set top bit gives a negative value, which Feed treats as an invalid length. The caller
// must ensure that at + 4 is within buf.
int32_t GetI32(const std::string &buf, size_t at)
{
    const unsigned char *p = (const unsigned char *)buf.data() + at;
    return (int32_t)((uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 |
                     (uint32_t)p[3] << 24);
}

// The path must fit in sun_path together with its NUL, hence the >= test. Any stale socket file is
// unlinked first, because bind fails if the path already exists. Returns the listening fd, or -1
// with err set.
int Listen(const std::string &path, int backlog, std::string *err)
{
    struct sockaddr_un addr;
    memset(&addr, 0, sizeof(addr));
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof(addr.sun_path)) {
        *err = "socket path too long: " + path;
        return -1;
    }
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *err = std::string("socket: ") + strerror(errno);
        return -1;
    }
    unlink(path.c_str());
    if (bind(fd, (struct sockaddr *)&addr, sizeof(addr)) != 0 || listen(fd, backlog) != 0) {
        *err = path + ": " + strerror(errno);
        close(fd);
        return -1;
    }
    return fd;
}

// Rejects only control bytes below 0x20 other than tab, LF and CR; 0x7f and every byte from 0x80
// up count as printable.
bool Printable(const std::string &s)
{
    for (unsigned char ch : s)
        if (ch < 0x20 && ch != '\t' && ch != '\n' && ch != '\r')
            return false;
    return true;
}

} // namespace

// buf holds bytes received but not yet consumed as whole events; number counts connections per
// socket, starting at 1.
struct Peer::Conn {
    int fd;
    std::string socket;
    int number;
    std::string buf;
};

std::string Event::VmText() const
{
    return vm_id.substr(0, strnlen(vm_id.data(), vm_id.size()));
}

const char *KindName(int32_t code)
{
    static const struct {
        int32_t code;
        const char *name;
    } kinds[] = {
        {1, "EVT_AGENT_EVENT"}, {2, "EVT_AM_EVENT"}, {3, "EVT_IM_EVENTS"},
        {4, "EVT_IM_SCAN_COMPLETE"}, {7, "EVT_AC_EVENT"}, {8, "EVT_AC_SCAN_COMPLETE"},
        {12, "EVT_AC_INV_REPORT"}, {15, "EVT_RTIM_EVENT"}, {17, "EVT_BM_EVENT"},
        {18, "EVT_IM_BASELINE_SCAN_COMPLETED"}, {19, "EVT_IM_SCAN_FOR_CHANGES_COMPLETE"},
        {20, "EVT_IM_EVENT_FQ"}, {21, "EVT_IM_PARTIAL_BASELINE_SCAN_COMPLETED"},
        {22, "EVT_SUSPICIOUS_EVENT"}, {23, "EVT_ADC_EVENT"},
    };
    for (const auto &k : kinds)
        if (k.code == code)
            return k.name;
    return "";
}

// The temporary from VmText() lives until the end of the snprintf statement, so its c_str() stays
// valid. %#x prints a zero flag as "0", which matches "flags=0". When bit 0 of the flags is set,
// the machine id is printed as empty.
std::string Describe(const Event &e)
{
    char line[256];
    snprintf(line, sizeof(line), "%s#%d seq=%d version=%d kind=%d %s vm=\"%s\" flags=%#x data_len=%d\n",
             e.socket.c_str(), e.conn, e.seq, e.version, e.code, KindName(e.code),
             (e.flags & 1) ? "" : e.VmText().c_str(), (unsigned)e.flags, e.data_len);
    std::string out = line;
    if (e.body.empty())
        return out;
    if (Printable(e.body)) {
        out += e.body;
    } else {
        static const char hex[] = "0123456789abcdef";
        for (unsigned char ch : e.body) {
            out += hex[ch >> 4];
            out += hex[ch & 15];
        }
    }
    if (out.back() != '\n')
        out += '\n';
    return out;
}

Peer::Peer(std::string dir, Options options) : dir_(std::move(dir)), options_(std::move(options)) {}

Peer::~Peer()
{
    Stop();
}

// The steps run in order: am socket, then ac socket, then the wake pipe, each only if the step
// before it worked. wake_[0] therefore stays -1 after any failure, and Stop closes whatever was
// opened.
bool Peer::Start(std::string *err)
{
    std::string why;
    listen_am_ = Listen(dir_ + "/event_socket_am", options_.backlog, &why);
    if (listen_am_ >= 0)
        listen_ac_ = Listen(dir_ + "/event_socket_ac", options_.backlog, &why);
    if (listen_ac_ >= 0 && pipe2(wake_, O_CLOEXEC) != 0)
        why = std::string("pipe: ") + strerror(errno);
    if (wake_[0] < 0) {
        if (err != nullptr)
            *err = why;
        Stop();
        return false;
    }
    started_ = true;
    // started_ is set before the thread exists, so a Stop from any later point joins it.
    thread_ = std::thread(&Peer::Run, this);
    return true;
}

void Peer::Stop()
{
    if (started_) {
        char c = 0;
        // The byte makes poll in Run report the pipe as readable, and Run returns on that; the
        // write is retried if a signal interrupts it.
        while (write(wake_[1], &c, 1) < 0 && errno == EINTR) {
        }
        // The thread is joined before any fd is closed, so Run never polls a closed descriptor. A
        // second call, as from the destructor, finds nothing to join or close.
        thread_.join();
        started_ = false;
    }
    for (int *fd : {&listen_am_, &listen_ac_, &wake_[0], &wake_[1]}) {
        if (*fd >= 0)
            close(*fd);
        *fd = -1;
    }
    unlink((dir_ + "/event_socket_am").c_str());
    unlink((dir_ + "/event_socket_ac").c_str());
}

void Peer::Run()
{
    std::vector<std::unique_ptr<Conn>> conns;
    for (;;) {
        // The poll list is rebuilt on every pass: index 0 is the wake pipe, 1 and 2 are the
        // listeners, and 3 + i is conns[i]. The loops below depend on this order.
        std::vector<struct pollfd> fds = {{wake_[0], POLLIN, 0}, {listen_am_, POLLIN, 0},
                                          {listen_ac_, POLLIN, 0}};
        for (const auto &c : conns)
            fds.push_back({c->fd, POLLIN, 0});
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            Error(std::string("poll: ") + strerror(errno));
            break;
        }
        // A wake-up ends the loop before any pending data is read.
        if (fds[0].revents != 0)
            break;
        std::vector<std::unique_ptr<Conn>> kept;
        for (size_t i = 0; i < conns.size(); i++) {
            // conns has not changed since fds was built, because new connections are only appended
            // after this loop; those join the poll list on the next pass.
            if (fds[3 + i].revents == 0 || Feed(*conns[i]))
                kept.push_back(std::move(conns[i]));
            else
                close(conns[i]->fd);
        }
        conns = std::move(kept);
        for (int k = 1; k <= 2; k++) {
            if (!(fds[k].revents & POLLIN))
                continue;
            int fd = accept4(fds[k].fd, NULL, NULL, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            // The counters are locked because Connections() reads them from other threads.
            std::lock_guard<std::mutex> lock(mutex_);
            int &n = k == 1 ? conns_am_ : conns_ac_;
            conns.emplace_back(new Conn{fd, k == 1 ? "am" : "ac", ++n, std::string()});
        }
    }
    for (const auto &c : conns)
        close(c->fd);
}

/* Reads what is there; false ends the connection. */
bool Peer::Feed(Conn &c)
{
    char chunk[64 * 1024];
    ssize_t r = recv(c.fd, chunk, sizeof(chunk), 0);
    // The sockets block, but poll reported data, so a retry on the next pass is enough.
    if (r < 0 && (errno == EINTR || errno == EAGAIN))
        return true;
    // On EOF or error with a partial event buffered, Feed reports the size; e.g. 30 header bytes
    // give "am#1 ended inside an event after 30 bytes".
    if (r <= 0) {
        if (!c.buf.empty())
            Error(c.socket + "#" + std::to_string(c.number) + " ended inside an event after " +
                  std::to_string(c.buf.size()) + " bytes");
        return false;
    }
    c.buf.append(chunk, (size_t)r);
    size_t pos = 0;
    bool open = true;
    // Takes every whole event out of the buffer; pos marks the offset, and the consumed bytes are
    // erased once at the end.
    while (open && c.buf.size() - pos >= kHeaderSize) {
        int32_t len = GetI32(c.buf, pos + kOffDataLen);
        // The length is checked before waiting for the body, so a huge or negative announced
        // length ends the connection instead of buffering without limit.
        if (len < 0 || len > options_.max_body) {
            Error(c.socket + "#" + std::to_string(c.number) + " announced " + std::to_string(len) +
                  " body bytes");
            return false;
        }
        if (c.buf.size() - pos - kHeaderSize < (size_t)len)
            break;
        Event e;
        e.socket = c.socket;
        e.conn = c.number;
        e.version = GetI32(c.buf, pos + kOffVersion);
        e.seq = GetI32(c.buf, pos + kOffSeq);
        e.code = GetI32(c.buf, pos + kOffCode);
        e.vm_id = c.buf.substr(pos + kOffVmId, kVmIdSize);
        e.data_len = len;
        e.flags = GetI32(c.buf, pos + kOffFlags);
        // The body is copied only when someone will see it; data_len always keeps the length from
        // the header.
        if (options_.keep || options_.on_event)
            e.body = c.buf.substr(pos + kHeaderSize, (size_t)len);
        pos += kHeaderSize + (size_t)len;
        /* Shut before the event counts as received: a sender told of it
         * must find this connection gone. */
        open = !options_.close_after_each;
        if (!open)
            shutdown(c.fd, SHUT_RDWR);
        Record(std::move(e));
    }
    // With close_after_each, any bytes after the first event are dropped and Run closes the fd.
    if (!open)
        return false;
    c.buf.erase(0, pos);
    return true;
}

void Peer::Record(Event e)
{
    // The callback runs without the mutex held, so it can call Events() or Count() without
    // deadlocking; it runs before the count goes up.
    if (options_.on_event)
        options_.on_event(e);
    std::lock_guard<std::mutex> lock(mutex_);
    count_++;
    if (options_.keep)
        events_.push_back(std::move(e));
    changed_.notify_all();
}

void Peer::Error(const std::string &what)
{
    if (options_.on_error)
        options_.on_error(what);
    std::lock_guard<std::mutex> lock(mutex_);
    errors_.push_back(what);
    changed_.notify_all();
}

std::vector<Event> Peer::Events() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
}

size_t Peer::Count() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return count_;
}

bool Peer::WaitCount(size_t n, int seconds) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    // Returns the result of the predicate at timeout, so the count reached just as the wait
    // expires still gives true.
    return changed_.wait_for(lock, std::chrono::seconds(seconds), [&] { return count_ >= n; });
}

std::vector<std::string> Peer::Errors() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return errors_;
}

int Peer::Connections(const std::string &socket) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Any name other than "ac" returns the count for am.
    return socket == "ac" ? conns_ac_ : conns_am_;
}

} // namespace evtpeer
