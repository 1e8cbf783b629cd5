/* Helpers of the rule compiler's tests: running the built zvc, and the
 * "Salted__" form of a document. */
#ifndef ZVX_TEST_UTIL_H
#define ZVX_TEST_UTIL_H

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <string>
#include <vector>

#include "build_paths.h"
#include "program_runner.h"

namespace zvxtest {

inline std::string zvc_path() { return qorbtest::BuildDir() + "/bin/zvc"; }

/* Runs the built zvc with args under the given options (working folder,
 * first word, file size limit, ZV_AGENT_ROOT). */
inline qorbtest::ProgramResult run_zvc(const std::vector<std::string> &args, const qorbtest::ProgramOptions &options)
{
    return qorbtest::RunProgram(zvc_path(), args, options);
}

/* The compiler's built-in password. */
static const unsigned char zvc_password[32] = {
    0x7e, 0x1a, 0x4c, 0x09, 0xb3, 0x5d, 0x82, 0xf6, 0xe4, 0xa9, 0x01, 0x7c, 0x5d, 0x3b, 0x68, 0xe2,
    0xa0, 0xc4, 0x9f, 0x17, 0x34, 0xde, 0x8b, 0x62, 0x05, 0xaf, 0x39, 0xc7, 0xe1, 0xd4, 0xb8, 0x0f,
};

/* "Salted__", a 16-byte salt, then AES-256-CBC with key and IV from
 * PBKDF2-HMAC-SHA-512 (1000 iterations) over the password and the salt. */
inline std::string encrypt(const std::string &plain, const unsigned char *pw = zvc_password, size_t pwlen = 32)
{
    unsigned char salt[16], km[48];
    RAND_bytes(salt, sizeof salt);
    PKCS5_PBKDF2_HMAC((const char *)pw, (int)pwlen, salt, sizeof salt, 1000, EVP_sha512(), sizeof km, km);
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, km, km + 32);
    std::vector<unsigned char> out(plain.size() + 32);
    int n = 0, m = 0;
    EVP_EncryptUpdate(ctx, out.data(), &n, (const unsigned char *)plain.data(), (int)plain.size());
    EVP_EncryptFinal_ex(ctx, out.data() + n, &m);
    EVP_CIPHER_CTX_free(ctx);
    return std::string("Salted__") + std::string((const char *)salt, sizeof salt) +
           std::string((const char *)out.data(), (size_t)(n + m));
}

} // namespace zvxtest

#endif
