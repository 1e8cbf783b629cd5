#ifndef ZVA_CORE_OPENSSL_THREADS_H
#define ZVA_CORE_OPENSSL_THREADS_H

namespace ZvaCore {

extern "C" {
/* OpenSSL 3 locks itself; these initialise the crypto library once and free
 * the calling thread's OpenSSL state.  Counted: the first set-up and the
 * matching last shut-down act. */
void OpenSSLThreadSetup(void);
void OpenSSLThreadShutdown(void);
}

} // namespace ZvaCore

#endif
