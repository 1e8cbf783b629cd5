/* The command socket's peer for the round-trip benchmark: a minimal server
 * on a Unix socket that takes each request (header and body) and answers
 * with a reply of given bytes, one thread per connection as the command
 * handler has, with the same socket time-outs.  It does nothing else, so the ratio of the two rates is the
 * command handler's cost over a bare socket's. */
#ifndef BENCH_CMD_PEER_SERVER_H
#define BENCH_CMD_PEER_SERVER_H

#include <stddef.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cmd_wire.h"

/* Exactly n bytes, over short transfers and EINTR; false when the peer
 * closed or the socket failed first. */
bool SocketReadAll(int fd, void *buf, size_t n);
bool SocketWriteAll(int fd, const void *buf, size_t n);

class PeerServer {
public:
    PeerServer() = default;
    ~PeerServer() { Stop(); }
    PeerServer(const PeerServer &) = delete;
    PeerServer &operator=(const PeerServer &) = delete;

    /* Listens on path; every reply is the 12-byte header (the request's
     * sequence number, result 0, the body's length) and body, sent after
     * work(request header) when work is given.  False when the socket
     * cannot be made. */
    bool Start(const std::string &path, const std::string &body,
               std::function<void(const ZvAmRqHdr &)> work = nullptr);
    /* Stops accepting and waits for the connections, which end when their
     * clients close them. */
    void Stop();

private:
    void Accept();
    void Serve(int fd);

    int m_listen = -1;
    std::string m_body;
    std::function<void(const ZvAmRqHdr &)> m_work;
    std::thread m_acceptor;
    std::mutex m_mutex;
    std::vector<std::thread> m_connections;   /* under m_mutex */
};

#endif
