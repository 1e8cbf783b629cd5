/* Symmetric cipher of the agent core for stored secrets, with the library's
 * own key.  The enciphered form is authenticated: a changed or cut one does
 * not decipher. */
#ifndef ZVA_CORE_CRYPT_H
#define ZVA_CORE_CRYPT_H

#include <cstddef>

#include <wx/stream.h>

namespace ZvaCore {

/* The only key generation this library holds. */
enum { CRYPT_SYMM_KEY_VERSION = 2 };

/* Enciphers (encrypt true) or deciphers `length` bytes of `data` and writes
 * the result to `out`.  hexText: the enciphered side is hexadecimal text
 * (written when enciphering, expected when deciphering) rather than bytes.
 * keyVersion must be CRYPT_SYMM_KEY_VERSION.  True on success; on failure
 * nothing is written.  An empty secret enciphers and deciphers like any
 * other. */
bool Crypt_SymmKeyOp(const void *data, size_t length, wxOutputStream &out,
                     bool encrypt, bool hexText, int keyVersion);

/* The same, and then clears the `length` bytes of `data`, whatever the
 * outcome. */
bool Crypt_SymmKeyOp_and_Cleanse(void *data, size_t length, wxOutputStream &out,
                                 bool encrypt, bool hexText, int keyVersion);

} // namespace ZvaCore

#endif
