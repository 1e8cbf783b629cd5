/* OpenSSL set-up and clean-up of the worker. */
#include <errno.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <openssl/ssl.h>

#include <string>

#include "main_log.h"
#include "qorb_main.h"
#include "qorb_prefix.h"

// Registered with OPENSSL_atexit, it runs from OPENSSL_cleanup in crypto_term;
// OPENSSL_INIT_NO_ATEXIT keeps OpenSSL from running its clean-up at process exit.
static void crypto_at_exit_cb(void)
{
    MAIN_LOG(QORB_LOG_CRIT, "[OSSL] ATEXIT callback executed");
}

void crypto_init(bool fips)
{
    std::string libdir = QORBPrefix::GetInstance()->GetLibDir();

    OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS | OPENSSL_INIT_ADD_ALL_CIPHERS |
                            OPENSSL_INIT_ADD_ALL_DIGESTS | OPENSSL_INIT_NO_ATEXIT,
                        NULL);
    // Config loading is left to OSSL_LIB_CTX_load_config below, which picks the file by mode.
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_NO_LOAD_CONFIG, NULL);
    OPENSSL_atexit(crypto_at_exit_cb);
    // NULL is the default library context; providers such as fips are loaded from libdir.
    OSSL_PROVIDER_set_default_search_path(NULL, libdir.c_str());

    std::string cnf = libdir + (fips ? "openssl-fips.cnf" : "openssl-default.cnf");
    /* The default file is optional: without it the built-in providers
     * serve.  FIPS mode needs its file. */
    if (!fips && access(cnf.c_str(), F_OK) != 0 && errno == ENOENT)
        MAIN_LOG(QORB_LOG_DEBUG, "[OSSL] %s not present, built-in configuration used",
                 cnf.c_str());
    else if (!OSSL_LIB_CTX_load_config(NULL, cnf.c_str()))
        MAIN_LOG(QORB_LOG_CRIT, "[OSSL] OSSL_LIB_CTX_load_config(%s) failed", cnf.c_str());
    // Fetches without explicit properties then ask for fips=yes in the default context;
    // qorb_fips_mode_on stays as it was otherwise.
    if (fips) {
        EVP_default_properties_enable_fips(NULL, 1);
        qorb_fips_mode_on = 1;
    }
    MAIN_LOG(QORB_LOG_CRIT, "[OSSL] fips_mode=%d", qorb_fips_mode_on);
    MAIN_LOG(QORB_LOG_CRIT, "[OSSL] OSSL_PROVIDER_available(base)=%d",
             OSSL_PROVIDER_available(NULL, "base"));
    MAIN_LOG(QORB_LOG_CRIT, "[OSSL] OSSL_PROVIDER_available(default)=%d",
             OSSL_PROVIDER_available(NULL, "default"));
    MAIN_LOG(QORB_LOG_CRIT, "[OSSL] OSSL_PROVIDER_available(fips)=%d",
             OSSL_PROVIDER_available(NULL, "fips"));
}

void crypto_term(void)
{
    MAIN_LOG(QORB_LOG_CRIT, "[OSSL] cleanup doing");
    // Runs the handlers registered with OPENSSL_atexit, so the callback's line falls between these
    // two; OpenSSL cannot be set up again after this.
    OPENSSL_cleanup();
    MAIN_LOG(QORB_LOG_CRIT, "[OSSL] cleanup done");
}
