/* Start and stop of OpenSSL for the whole process. */
#include <atomic>

#include <openssl/conf.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>

#include "agent_app.h"
#include "zva_core/openssl_threads.h"
#include "zva_core/sqlite_database.h"

static std::atomic<bool> s_started{false};
static std::atomic<bool> s_stopped{false};

void StartOpenSSL()
{
    if (s_started.exchange(true))
        return;
    OPENSSL_init_ssl(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS | OPENSSL_INIT_NO_LOAD_CONFIG |
                         OPENSSL_INIT_NO_ATEXIT,
                     nullptr);
    ZvaCore::OpenSSLThreadSetup();
    for (int attempt = 0; attempt < 100; attempt++) {
        RAND_poll();
        if (RAND_status() == 1)
            break;
    }
}

void StopOpenSSL()
{
    if (s_stopped.exchange(true))
        return;
    ZvaCore::OpenSSLThreadShutdown();
    CONF_modules_unload(1);
    OPENSSL_cleanup();
    ZvaCore::CSqliteDatabase::ShutdownSQLite();
}
