/* Start and stop of OpenSSL for the whole process, and the choice between
 * the FIPS and the default provider configuration. */
#include <atomic>

#include <openssl/conf.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>

#include <wx/filename.h>
#include <wx/log.h>

#include "agent_app.h"
#include "agent_trace.h"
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

bool FipsModeRequested(const wxString &fipsMode)
{
    return !fipsMode.empty() && fipsMode.CmpNoCase("0") != 0;
}

/* The oldest queued OpenSSL error as text (the queue is then cleared). */
static wxString OpenSSLErrorText()
{
    unsigned long code = ERR_peek_error();
    char text[256] = "no error reported";
    if (code != 0)
        ERR_error_string_n(code, text, sizeof text);
    ERR_clear_error();
    return wxString(text);
}

int ConfigureOpenSSLProviders(const wxString &fipsMode, const wxString &libDir)
{
    OSSL_PROVIDER_set_default_search_path(nullptr, libDir.fn_str());
    if (!FipsModeRequested(fipsMode)) {
        /* Optional: without it OpenSSL keeps its built-in defaults. */
        wxString config = wxFileName(libDir, "openssl-default.cnf").GetFullPath();
        OSSL_LIB_CTX_load_config(nullptr, config.fn_str());
        ERR_clear_error();
        AGENT_TRACE("FIPS provider is not loaded");
        return 0;
    }
    if (!wxFileName::FileExists(wxFileName(libDir, "fips.so").GetFullPath())) {
        wxLogError("FIPS library doesn't exist");
        return 1;
    }
    wxString config = wxFileName(libDir, "openssl-fips.cnf").GetFullPath();
    if (!wxFileName::FileExists(config)) {
        wxLogError("FIPS configuration file doesn't exist");
        return 1;
    }
    /* A configuration whose provider fails to activate still "loads", so
     * the provider itself is asked before FIPS mode is reported. */
    if (OSSL_LIB_CTX_load_config(nullptr, config.fn_str()) != 1) {
        wxLogError("FIPS configuration file can't be loaded: %s", OpenSSLErrorText());
        return 1;
    }
    if (!OSSL_PROVIDER_available(nullptr, "fips")) {
        wxLogError("FIPS provider can't be loaded: %s", OpenSSLErrorText());
        return 1;
    }
    if (EVP_default_properties_enable_fips(nullptr, 1) != 1) {
        wxLogError("FIPS properties can't be enabled: %s", OpenSSLErrorText());
        return 1;
    }
    AGENT_TRACE("FIPS provider is loaded");
    return 0;
}
