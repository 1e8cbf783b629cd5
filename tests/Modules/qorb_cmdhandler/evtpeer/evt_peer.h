/* A stand-in for the agent's plugin on the event side: it listens on
 * "event_socket_am" and "event_socket_ac" in a folder, accepts any number
 * of connections and takes the stream apart into events.  It reads the
 * 68-byte header by its own offsets, independently of the daemon's
 * encoder, so that a fault there shows here. */
#ifndef EVT_PEER_H
#define EVT_PEER_H

#include <stdint.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace evtpeer {

struct Event {
    std::string socket;   /* "am" or "ac": where it arrived */
    int conn = 0;         /* connection on that socket, from 1 */
    int32_t version = 0;
    int32_t seq = 0;
    int32_t code = 0;
    std::string vm_id;    /* the 48 bytes as sent */
    int32_t data_len = 0;
    int32_t flags = 0;
    std::string body;

    /* The machine id up to its first NUL. */
    std::string VmText() const;
};

/* Name of an event kind ("EVT_AM_EVENT"), or "" for a number without one. */
const char *KindName(int32_t code);

/* One event as a line of text and, when there is a body, the body (as it
 * is when it is printable UTF-8, else as hexadecimal). */
std::string Describe(const Event &e);

struct Options {
    /* Close each connection after its first whole event. */
    bool close_after_each = false;
    /* A header announcing more body bytes than this ends its connection. */
    int32_t max_body = 64 * 1024 * 1024;
    /* listen() backlog. */
    int backlog = 16;
    /* Keep the events for Events(); false only counts them. */
    bool keep = true;
    /* Called on the peer's thread for every event, in arrival order, and
     * for every framing fault. */
    std::function<void(const Event &)> on_event;
    std::function<void(const std::string &)> on_error;
};

class Peer {
public:
    /* Sockets dir + "/event_socket_am" and dir + "/event_socket_ac". */
    explicit Peer(std::string dir, Options options = Options());
    ~Peer();
    Peer(const Peer &) = delete;
    Peer &operator=(const Peer &) = delete;

    /* Binds, listens and starts reading; false with the reason in err. */
    bool Start(std::string *err = nullptr);
    /* Stops reading, closes every socket and removes the socket files. */
    void Stop();

    std::vector<Event> Events() const;
    size_t Count() const;
    /* Polls until at least n events arrived; false after seconds. */
    bool WaitCount(size_t n, int seconds = 90) const;
    /* Framing faults seen (a connection that broke off inside an event, a
     * length out of bounds). */
    std::vector<std::string> Errors() const;
    /* Connections accepted on "am" or "ac" so far. */
    int Connections(const std::string &socket) const;

private:
    struct Conn;
    void Run();
    bool Accept(int lfd, const std::string &socket);
    bool Feed(Conn &c);
    void Record(Event e);
    void Error(const std::string &what);

    std::string dir_;
    Options options_;
    int listen_am_ = -1;
    int listen_ac_ = -1;
    int wake_[2] = {-1, -1};
    std::thread thread_;
    bool started_ = false;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Event> events_;
    size_t count_ = 0;
    std::vector<std::string> errors_;
    int conns_am_ = 0;
    int conns_ac_ = 0;
};

} // namespace evtpeer

#endif /* EVT_PEER_H */
