/* OpenSSL 3 does its own locking; what is left is start-up and the per
 * thread state. */
#include "zva_core/openssl_threads.h"

#include <mutex>

#include <openssl/crypto.h>

namespace ZvaCore {

static std::mutex g_lock;
static int g_users = 0;

void OpenSSLThreadSetup(void)
{
    std::lock_guard<std::mutex> hold(g_lock);
    if (g_users++ == 0)
        OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
}

void OpenSSLThreadShutdown(void)
{
    std::lock_guard<std::mutex> hold(g_lock);
    if (g_users == 0)
        return;
    if (--g_users == 0)
        OPENSSL_thread_stop();
}

} // namespace ZvaCore
