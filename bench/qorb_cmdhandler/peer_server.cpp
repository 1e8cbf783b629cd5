/*
 * Runs the benchmark's command-socket peer. Start binds a Unix stream socket and starts an
 * accepting thread, which starts one Serve thread per connection. Serve reads each request's
 * header and body in full, runs the optional work callback, and answers with the fixed body under
 * a header that carries the request's sequence number. Stop ends accepting first, then joins every
 * connection thread.
 */
#include "peer_server.h"

#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>

#include "cmd_channel.h"
#include "cmd_wire.h"

bool SocketReadAll(int fd, void *buf, size_t n)
{
    for (size_t got = 0; got < n;) {
        // recv may return fewer bytes than asked, so the loop continues until n are in; a return
        // of 0 means the peer closed and counts as failure.
        ssize_t r = recv(fd, (char *)buf + got, n - got, 0);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        got += (size_t)r;
    }
    return true;
}

bool SocketWriteAll(int fd, const void *buf, size_t n)
{
    for (size_t sent = 0; sent < n;) {
        // MSG_NOSIGNAL makes a closed peer give EPIPE here instead of raising SIGPIPE in the
        // process.
        ssize_t r = send(fd, (const char *)buf + sent, n - sent, MSG_NOSIGNAL);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        sent += (size_t)r;
    }
    return true;
}

bool PeerServer::Start(const std::string &path, const std::string &body,
                       std::function<void(const ZvAmRqHdr &)> work)
{
    struct sockaddr_un addr;
    memset(&addr, 0, sizeof(addr));
    addr.sun_family = AF_UNIX;
    // sun_path needs room for a terminating zero, which the memset supplies, so a path filling it
    // is refused.
    if (path.size() >= sizeof(addr.sun_path))
        return false;
    memcpy(addr.sun_path, path.c_str(), path.size());
    m_listen = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listen < 0)
        return false;
    // A socket file left from an earlier run would make bind fail with EADDRINUSE.
    unlink(path.c_str());
    if (bind(m_listen, (struct sockaddr *)&addr, sizeof(addr)) != 0 || listen(m_listen, 64) != 0) {
        close(m_listen);
        m_listen = -1;
        return false;
    }
    m_body = body;
    m_work = std::move(work);
    m_acceptor = std::thread(&PeerServer::Accept, this);
    return true;
}

void PeerServer::Accept()
{
    for (;;) {
        int fd = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return;   /* shut down */
        }
        /* The command server's time-outs, so that both sockets are alike. */
        struct timeval rcv = {CMD_RECV_TIMEOUT_S, 0}, snd = {CMD_REQUEST_DEADLINE_S, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &rcv, sizeof(rcv));
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &snd, sizeof(snd));
        std::lock_guard<std::mutex> guard(m_mutex);
        m_connections.emplace_back(&PeerServer::Serve, this, fd);
    }
}

void PeerServer::Serve(int fd)
{
    // The reply is built once per connection; only its header is rewritten for each request.
    std::string reply(ZVAM_RSP_HDR_SIZE + m_body.size(), '\0');
    memcpy(&reply[ZVAM_RSP_HDR_SIZE], m_body.data(), m_body.size());
    std::string body;
    for (;;) {
        uint8_t raw[ZVAM_RQ_HDR_SIZE];
        if (!SocketReadAll(fd, raw, sizeof(raw)))
            break;
        cmd_reader rd;
        cmd_reader_init(&rd, raw, sizeof(raw));
        ZvAmRqHdr rq;
        // A header that does not decode, or whose length the check refuses, ends the connection
        // before body is resized to it.
        if (zvam_rq_hdr_decode(&rd, &rq) != 0 || !zvam_rq_body_len_ok(&rq))
            break;
        body.resize((size_t)rq.data_len);
        if (rq.data_len > 0 && !SocketReadAll(fd, &body[0], body.size()))
            break;
        if (m_work)
            m_work(rq);
        ZvAmRspHdr rsp = {rq.seq, 0, (int32_t)m_body.size()};
        zvam_rsp_hdr_encode(&rsp, (uint8_t *)&reply[0]);
        if (!SocketWriteAll(fd, reply.data(), reply.size()))
            break;
    }
    close(fd);
}

void PeerServer::Stop()
{
    if (m_listen < 0)
        return;
    // shutdown wakes the accept blocked in the other thread; the descriptor is closed only after
    // the join, so it cannot be reused while accept still holds it.
    shutdown(m_listen, SHUT_RDWR);
    if (m_acceptor.joinable())
        m_acceptor.join();
    close(m_listen);
    m_listen = -1;
    for (std::thread &t : m_connections)
        t.join();
    m_connections.clear();
}
