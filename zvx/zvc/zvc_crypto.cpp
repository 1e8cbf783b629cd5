/* The input chain: the "Salted__" document deciphered on the fly
 * (AES-256-CBC, key and IV from PBKDF2-HMAC-SHA-512), or the plain file. */
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <string.h>

#include "zvc.h"

// Compared with the first eight bytes read from the input; any mismatch rejects the input and
// suggests giving -r.
static const unsigned char magic[8] = {'S', 'a', 'l', 't', 'e', 'd', '_', '_'};
// Passphrase bytes that PBKDF2 combines with the 16-byte salt read from the file.
static const unsigned char pw[32] = {
    0x7e, 0x1a, 0x4c, 0x09, 0xb3, 0x5d, 0x82, 0xf6, 0xe4, 0xa9, 0x01, 0x7c, 0x5d, 0x3b, 0x68, 0xe2,
    0xa0, 0xc4, 0x9f, 0x17, 0x34, 0xde, 0x8b, 0x62, 0x05, 0xaf, 0x39, 0xc7, 0xe1, 0xd4, 0xb8, 0x0f,
};

// Returns the top of a BIO chain to read from: the bare file BIO when zvc_use_bio is zero, else a
// buffer over a decrypting cipher over the file. On failure it prints a message, frees what it
// built and returns nullptr; BIO_NOCLOSE leaves the FILE open either way.
BIO *zvc_crypto_setup(FILE *in)
{
    BIO *file = BIO_new_fp(in, BIO_NOCLOSE);
    if (!file) {
        fprintf(stderr, "cannot wrap the input file");
        return nullptr;
    }
    if (!zvc_use_bio)
        return file;

    unsigned char head[8], salt[16];
    // Consumes the 8-byte header and 16-byte salt, so the cipher BIO pushed later sees only
    // ciphertext.
    if (BIO_read(file, head, sizeof head) != (int)sizeof head ||
        BIO_read(file, salt, sizeof salt) != (int)sizeof salt) {
        fprintf(stderr, "Error reading salt from encrypted input file");
        BIO_free_all(file);
        return nullptr;
    }
    if (memcmp(head, magic, sizeof magic) != 0) {
        fprintf(stderr, "Error reading salt from encrypted input file - invalid magic number"
                        " (is it a plain XML document? then give -r)\n");
        BIO_free_all(file);
        return nullptr;
    }
    const EVP_CIPHER *cipher = EVP_get_cipherbyname("aes-256-cbc");
    const EVP_MD *md = EVP_get_digestbyname("sha512");
    if (!cipher || !md) {
        fprintf(stderr, "cipher aes-256-cbc or digest sha512 not available\n");
        BIO_free_all(file);
        return nullptr;
    }
    // For aes-256-cbc these are 32 and 16, so one 48-byte PBKDF2 output holds the key followed by
    // the IV; the check against the 64-byte buffer keeps other lengths from overflowing it.
    int klen = EVP_CIPHER_get_key_length(cipher), ivlen = EVP_CIPHER_get_iv_length(cipher);
    unsigned char key[64];
    BIO *top = file;
    int ok = klen > 0 && ivlen >= 0 && klen + ivlen <= (int)sizeof key &&
             PKCS5_PBKDF2_HMAC((const char *)pw, sizeof pw, salt, sizeof salt, 1000, md, klen + ivlen, key) == 1;
    if (!ok) {
        /* Deciphering with an underived key would only yield garbage. */
        fprintf(stderr, "key derivation failed");
    } else {
        BIO *dec = BIO_new(BIO_f_cipher());
        // The IV is the derived bytes after the key; the final 0 selects decryption.
        if (!dec || BIO_set_cipher(dec, cipher, key, key + klen, 0) != 1) {
            BIO_free(dec);
            fprintf(stderr, "cipher set-up failed");
            ok = 0;
        } else {
            top = BIO_push(dec, top);
        }
    }
    // Wiped on every path once the cipher context has been set up from it.
    OPENSSL_cleanse(key, sizeof key);
    // After an earlier failure buf stays null, so one branch frees whatever chain exists; the
    // message here is only for buffering itself failing.
    BIO *buf = ok ? BIO_new(BIO_f_buffer()) : nullptr;
    if (!buf) {
        if (ok)
            fprintf(stderr, "cannot buffer the input");
        BIO_free_all(top);
        return nullptr;
    }
    return BIO_push(buf, top);
}

// Frees every BIO of the chain; the FILE stays open because of BIO_NOCLOSE.
void zvc_crypto_cleanup(BIO *chain) { BIO_free_all(chain); }
