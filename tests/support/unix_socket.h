/* Local stream sockets for tests that stand in for a peer of the daemon. */
#ifndef QORB_TEST_UNIX_SOCKET_H
#define QORB_TEST_UNIX_SOCKET_H

#include <string>

namespace qorbtest {

/* A socket bound to path and listening with the given backlog; -1 with
 * errno set when any step fails (nothing is left open then). */
int ListenUnix(const std::string &path, int backlog);

/* A socket connected to path; -1 with errno set on failure. */
int ConnectUnix(const std::string &path);

} // namespace qorbtest

#endif
