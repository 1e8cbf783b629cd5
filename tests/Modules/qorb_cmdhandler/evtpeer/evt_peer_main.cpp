/* qorbtest-evt-peer: listens on "event_socket_am" and "event_socket_ac" in
 * a folder, as the agent's plugin does, and prints every event it takes
 * apart, until it is stopped (SIGTERM, SIGINT), has seen COUNT events or
 * SECONDS have passed.
 *
 *   qorbtest-evt-peer [-d DIR] [-n COUNT] [-t SECONDS] [-c]
 *
 * DIR defaults to the working folder; -c closes each connection after its
 * first event.  Exit status 0, 1 when a stream broke off inside an event
 * or announced an impossible length, 2 for bad arguments or sockets. */
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include "evt_peer.h"

static void Usage()
{
    fprintf(stderr, "usage: qorbtest-evt-peer [-d DIR] [-n COUNT] [-t SECONDS] [-c]\n");
}

int main(int argc, char **argv)
{
    std::string dir = ".";
    long count = 0, seconds = 0;
    evtpeer::Options options;
    int opt;
    while ((opt = getopt(argc, argv, "d:n:t:c")) != -1) {
        switch (opt) {
        case 'd':
            dir = optarg;
            break;
        case 'n':
            count = strtol(optarg, NULL, 10);
            break;
        case 't':
            seconds = strtol(optarg, NULL, 10);
            break;
        case 'c':
            options.close_after_each = true;
            break;
        default:
            Usage();
            return 2;
        }
    }
    if (optind != argc || count < 0 || seconds < 0) {
        Usage();
        return 2;
    }

    /* Stop signals are taken by sigtimedwait below, on this thread only. */
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop, NULL);

    std::mutex out;
    options.keep = false;
    options.on_event = [&](const evtpeer::Event &e) {
        std::lock_guard<std::mutex> lock(out);
        fputs(evtpeer::Describe(e).c_str(), stdout);
        fflush(stdout);
    };
    options.on_error = [&](const std::string &what) {
        std::lock_guard<std::mutex> lock(out);
        printf("error: %s\n", what.c_str());
        fflush(stdout);
    };
    evtpeer::Peer peer(dir, options);
    std::string err;
    if (!peer.Start(&err)) {
        fprintf(stderr, "qorbtest-evt-peer: %s\n", err.c_str());
        return 2;
    }
    fprintf(stderr, "qorbtest-evt-peer: listening on %s/event_socket_am and %s/event_socket_ac\n",
            dir.c_str(), dir.c_str());

    const time_t end = seconds > 0 ? time(NULL) + seconds : 0;
    for (;;) {
        if (count > 0 && peer.Count() >= (size_t)count)
            break;
        if (end != 0 && time(NULL) >= end)
            break;
        struct timespec step = {0, 50 * 1000 * 1000};
        if (sigtimedwait(&stop, NULL, &step) > 0)
            break;
    }
    peer.Stop();
    std::lock_guard<std::mutex> lock(out);
    printf("events: %zu\n", peer.Count());
    return peer.Errors().empty() ? 0 : 1;
}
