/* Symmetric cipher for stored secrets: AES-256-GCM under the library's own
 * key.  Enciphered form: one byte key version, 12 bytes nonce, the cipher
 * text, 16 bytes tag.  The tag covers the version byte, so any change to the
 * stored form fails to decipher instead of giving other bytes. */
#include "zva_core/crypt.h"

#include <cstring>
#include <string>
#include <vector>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "zva_core/hex.h"

namespace ZvaCore {

// Sizes of the enciphered form: a 5-byte secret becomes 1 + 12 + 5 + 16 = 34 bytes, or 68
// characters as hex text. Input over 16 MiB is refused before any work.
enum {
    CRYPT_NONCE_LEN = 12,
    CRYPT_TAG_LEN = 16,
    CRYPT_HEADER_LEN = 1 + CRYPT_NONCE_LEN,
    CRYPT_MAX_INPUT = 16 * 1024 * 1024
};

/* The library's own key (key version 2).  It keeps secrets out of plain
 * sight in the stored files; it is no protection against someone who can
 * read this library. */
static const unsigned char crypt_key_v2[32] = {
    0x5a, 0x76, 0x61, 0x43, 0x6f, 0x72, 0x65, 0x9e, 0x31, 0xc4, 0x07, 0xd2, 0x88, 0x4b, 0xf0, 0x16,
    0xa3, 0x5d, 0x29, 0xe7, 0x70, 0x0c, 0xbb, 0x94, 0x3e, 0x61, 0xdf, 0x12, 0x85, 0xca, 0x4f, 0x02,
};

/* Scrubbed on release so that deciphered secrets do not linger on the heap. */
struct SecretBuf {
    std::vector<unsigned char> bytes;
    ~SecretBuf()
    {
        if (!bytes.empty())
            OPENSSL_cleanse(bytes.data(), bytes.size());
    }
};

// Fills out with the version byte, a fresh random nonce, the cipher text and the tag. GCM is a
// stream mode, so the cipher text is exactly len bytes and the final step adds none. On failure
// out may hold partial bytes, which SecretBuf scrubs.
static bool crypt_encrypt(const unsigned char *in, size_t len, SecretBuf &out)
{
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    bool ok = false;
    // These are declared before the first goto, since C++ does not allow a jump past an
    // initialised declaration.
    int n = 0, fin = 0;

    out.bytes.assign(CRYPT_HEADER_LEN + len + CRYPT_TAG_LEN, 0);
    unsigned char *p = out.bytes.data();
    p[0] = CRYPT_SYMM_KEY_VERSION;
    if (ctx == nullptr || RAND_bytes(p + 1, CRYPT_NONCE_LEN) != 1)
        goto out;
    // The version byte is fed with a null output buffer as additional authenticated data, so the
    // tag covers it without it being enciphered.
    if (EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, CRYPT_NONCE_LEN, nullptr) != 1 ||
        EVP_EncryptInit_ex(ctx, nullptr, nullptr, crypt_key_v2, p + 1) != 1 ||
        EVP_EncryptUpdate(ctx, nullptr, &n, p, 1) != 1)
        goto out;
    if (len > 0 && EVP_EncryptUpdate(ctx, p + CRYPT_HEADER_LEN, &n, in, int(len)) != 1)
        goto out;
    if (EVP_EncryptFinal_ex(ctx, p + CRYPT_HEADER_LEN + n, &fin) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, CRYPT_TAG_LEN, p + CRYPT_HEADER_LEN + len) != 1)
        goto out;
    ok = true;
out:
    EVP_CIPHER_CTX_free(ctx);
    return ok;
}

// Rejects anything shorter than 29 bytes, or with another key version, before touching the cipher.
static bool crypt_decrypt(const unsigned char *in, size_t len, SecretBuf &out)
{
    if (len < CRYPT_HEADER_LEN + CRYPT_TAG_LEN || in[0] != CRYPT_SYMM_KEY_VERSION)
        return false;

    size_t body = len - CRYPT_HEADER_LEN - CRYPT_TAG_LEN;
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    unsigned char tag[CRYPT_TAG_LEN];
    unsigned char scratch[16];
    bool ok = false;
    int n = 0, fin = 0;

    memcpy(tag, in + len - CRYPT_TAG_LEN, CRYPT_TAG_LEN);
    out.bytes.assign(body, 0);
    if (ctx == nullptr)
        goto out;
    if (EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, CRYPT_NONCE_LEN, nullptr) != 1 ||
        EVP_DecryptInit_ex(ctx, nullptr, nullptr, crypt_key_v2, in + 1) != 1 ||
        EVP_DecryptUpdate(ctx, nullptr, &n, in, 1) != 1)
        goto out;
    // Resets the count left by the version-byte step so that it never offsets where the final step
    // writes.
    n = 0;
    if (body > 0 && EVP_DecryptUpdate(ctx, out.bytes.data(), &n, in + CRYPT_HEADER_LEN, int(body)) != 1)
        goto out;
    // The tag must be set before the final step, because that is where GCM checks it. On a
    // mismatch the final step fails, and the unverified plain text in out is never written; it is
    // scrubbed when the caller's SecretBuf goes.
    if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, CRYPT_TAG_LEN, tag) != 1 ||
        EVP_DecryptFinal_ex(ctx, body > 0 ? out.bytes.data() + n : scratch, &fin) != 1)
        goto out;
    ok = true;
out:
    EVP_CIPHER_CTX_free(ctx);
    return ok;
}

// A zero length writes nothing and only reports the stream state; otherwise a short write counts
// as failure.
static bool write_all(wxOutputStream &out, const void *data, size_t len)
{
    if (len == 0)
        return out.IsOk();
    out.Write(data, len);
    return out.LastWrite() == len && out.IsOk();
}

// Enciphers to raw bytes or lowercase hex text, or deciphers from either. Nothing is written when
// checking, hex parsing or the cipher fails. The length limit applies to the given data, so hex
// input counts two characters per byte.
bool Crypt_SymmKeyOp(const void *data, size_t length, wxOutputStream &out,
                     bool encrypt, bool hexText, int keyVersion)
{
    if (keyVersion != CRYPT_SYMM_KEY_VERSION || (data == nullptr && length > 0) ||
        length > CRYPT_MAX_INPUT)
        return false;

    const unsigned char *in = static_cast<const unsigned char *>(data);
    SecretBuf result;

    if (encrypt) {
        if (!crypt_encrypt(in, length, result))
            return false;
        if (!hexText)
            return write_all(out, result.bytes.data(), result.bytes.size());
        std::string hex = toHexString(result.bytes.data(), result.bytes.size(), false).ToStdString();
        return write_all(out, hex.data(), hex.size());
    }

    if (hexText) {
        wxMemoryBuffer raw;
        // The hex text is taken byte for byte, and an odd length or a non-hex character fails
        // here.
        if (!fromHexString(wxString::From8BitData(static_cast<const char *>(data), length), raw))
            return false;
        // Holds the decoded copy so that it is scrubbed on return as well.
        SecretBuf blob;
        blob.bytes.assign(static_cast<unsigned char *>(raw.GetData()),
                          static_cast<unsigned char *>(raw.GetData()) + raw.GetDataLen());
        if (!crypt_decrypt(blob.bytes.data(), blob.bytes.size(), result))
            return false;
    } else if (!crypt_decrypt(in, length, result)) {
        return false;
    }
    return write_all(out, result.bytes.data(), result.bytes.size());
}

// Scrubs the caller's input buffer after the operation, whether or not it succeeded.
bool Crypt_SymmKeyOp_and_Cleanse(void *data, size_t length, wxOutputStream &out,
                                 bool encrypt, bool hexText, int keyVersion)
{
    bool ok = Crypt_SymmKeyOp(data, length, out, encrypt, hexText, keyVersion);
    if (data != nullptr && length > 0)
        OPENSSL_cleanse(data, length);
    return ok;
}

} // namespace ZvaCore
