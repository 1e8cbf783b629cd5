/* The secret cipher and hex conversion: round trips of any secret, the
 * input cleared, and every change to the enciphered form refused. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <wx/mstream.h>

#include "zva_core/crypt.h"
#include "zva_core/hex.h"

using namespace ZvaCore;

namespace {

typedef std::vector<unsigned char> Bytes;

// Copies what the stream holds into a vector; CopyTo is skipped when nothing was written, so
// data() of an empty vector is never used as a target.
Bytes stream_bytes(wxMemoryOutputStream &out)
{
    Bytes b(out.GetLength());
    if (!b.empty())
        out.CopyTo(b.data(), b.size());
    return b;
}

// plain is taken by value because the cleansing call zeroes the buffer it is given, and the caller
// still needs its copy to compare after the round trip.
bool encipher(Bytes plain, Bytes &sealed)
{
    wxMemoryOutputStream out;
    // true enciphers, and false selects binary output rather than hex text (HexTextMode passes
    // true there).
    bool ok = Crypt_SymmKeyOp_and_Cleanse(plain.data(), plain.size(), out, true, false,
                                          CRYPT_SYMM_KEY_VERSION);
    sealed = stream_bytes(out);
    return ok;
}

// Uses the call that does not cleanse, since sealed is const and is compared or reused afterwards.
bool decipher(const Bytes &sealed, Bytes &plain)
{
    wxMemoryOutputStream out;
    bool ok = Crypt_SymmKeyOp(sealed.data(), sealed.size(), out, false, false, CRYPT_SYMM_KEY_VERSION);
    plain = stream_bytes(out);
    return ok;
}

Bytes bytes_of(const std::string &s)
{
    return Bytes(s.begin(), s.end());
}

TEST(Crypt, SecretsRoundTripThroughHexText)
{
    // Cases cover empty input, one byte, an embedded NUL (the length 10 is given so the literal
    // does not stop at the NUL), multibyte UTF-8, and a 5000-byte secret.
    const std::vector<std::string> secrets = {
        "", "x", "p@ss w0rd", std::string("nul\0inside", 10),
        "\xc3\xa4\xe6\x97\xa5", std::string(5000, 'k'),
    };
    for (const std::string &s : secrets) {
        SCOPED_TRACE(s.size());
        Bytes plain = bytes_of(s);
        Bytes sealed;
        ASSERT_TRUE(encipher(plain, sealed));
        // Even the empty secret enciphers to more than zero bytes, so the sealed form always
        // carries data beyond the plaintext.
        EXPECT_GT(sealed.size(), plain.size());

        wxString hex = toHexString(sealed.data(), sealed.size(), false);
        wxMemoryOutputStream again_out;
        again_out.Write(sealed.data(), sealed.size());
        // The buffer overload and the stream overload of toHexString must give the same text for
        // the same bytes.
        EXPECT_EQ(hex, toHexString(again_out, false));
        EXPECT_EQ(sealed.size() * 2, hex.length());
        // With false as the last argument, the hex uses lower-case digits and two characters per
        // byte.
        EXPECT_EQ(hex, hex.Lower());
        wxMemoryBuffer raw = fromHexString(hex);
        Bytes again(static_cast<unsigned char *>(raw.GetData()),
                    static_cast<unsigned char *>(raw.GetData()) + raw.GetDataLen());
        ASSERT_EQ(sealed, again);

        Bytes back;
        ASSERT_TRUE(decipher(again, back));
        EXPECT_EQ(plain, back);
    }
}

TEST(Crypt, CleanseClearsTheInputEvenOnFailure)
{
    std::string secret = "top secret";
    wxMemoryOutputStream out;
    ASSERT_TRUE(Crypt_SymmKeyOp_and_Cleanse(&secret[0], secret.size(), out, true, false,
                                            CRYPT_SYMM_KEY_VERSION));
    // On success the ten input bytes are all overwritten with zeros.
    EXPECT_EQ(std::string(10, '\0'), secret);

    std::string junk = "not enciphered";
    wxMemoryOutputStream out2;
    EXPECT_FALSE(Crypt_SymmKeyOp_and_Cleanse(&junk[0], junk.size(), out2, false, false,
                                             CRYPT_SYMM_KEY_VERSION));
    // Deciphering text that was never enciphered fails, yet the input is still zeroed and nothing
    // is written to the output.
    EXPECT_EQ(std::string(junk.size(), '\0'), junk);
    EXPECT_EQ(0u, out2.GetLength());
}

TEST(Crypt, EveryChangedOrCutFormIsRefused)
{
    for (const std::string &s : {std::string(), std::string("secret")}) {
        Bytes sealed;
        ASSERT_TRUE(encipher(bytes_of(s), sealed));
        Bytes plain;
        for (size_t i = 0; i < sealed.size(); i++) {
            Bytes bad = sealed;
            // Flipping the lowest bit of each byte in turn checks that a change at any position is
            // detected and that the output stays empty.
            bad[i] ^= 0x01;
            EXPECT_FALSE(decipher(bad, plain)) << "flipped byte " << i;
            EXPECT_TRUE(plain.empty());
        }
        for (size_t n = 0; n < sealed.size(); n++) {
            // Every prefix shorter than the full form, including the empty one, is refused.
            Bytes cut(sealed.begin(), sealed.begin() + n);
            EXPECT_FALSE(decipher(cut, plain)) << "cut to " << n;
        }
        Bytes longer = sealed;
        // One extra trailing byte is refused too, so the length must match exactly.
        longer.push_back(0);
        EXPECT_FALSE(decipher(longer, plain));
    }
}

TEST(Crypt, FreshNonceAndKeyVersionChecked)
{
    Bytes a, b;
    ASSERT_TRUE(encipher(bytes_of("same"), a));
    ASSERT_TRUE(encipher(bytes_of("same"), b));
    // The same plaintext enciphered twice gives different bytes, so each call uses fresh
    // randomness.
    EXPECT_NE(a, b);

    wxMemoryOutputStream out;
    // Key version 1 is refused for enciphering and version 3 for deciphering, and neither call
    // writes anything to out.
    EXPECT_FALSE(Crypt_SymmKeyOp("x", 1, out, true, false, 1));
    EXPECT_FALSE(Crypt_SymmKeyOp(a.data(), a.size(), out, false, false, 3));
    EXPECT_EQ(0u, out.GetLength());
}

TEST(Crypt, HexTextMode)
{
    std::string secret = "hex mode";
    wxMemoryOutputStream sealed;
    ASSERT_TRUE(Crypt_SymmKeyOp(secret.data(), secret.size(), sealed, true, true, CRYPT_SYMM_KEY_VERSION));
    Bytes text = stream_bytes(sealed);
    for (unsigned char c : text)
        EXPECT_TRUE(isxdigit(c));

    wxMemoryOutputStream plain;
    ASSERT_TRUE(Crypt_SymmKeyOp(text.data(), text.size(), plain, false, true, CRYPT_SYMM_KEY_VERSION));
    EXPECT_EQ(bytes_of(secret), stream_bytes(plain));

    // 'z' is not a hex digit, so hex-mode deciphering refuses the text before it gets to the
    // cipher.
    text[0] = 'z';
    wxMemoryOutputStream none;
    EXPECT_FALSE(Crypt_SymmKeyOp(text.data(), text.size(), none, false, true, CRYPT_SYMM_KEY_VERSION));
}

class FailingOutput : public wxOutputStream {
protected:
    size_t OnSysWrite(const void *, size_t) override
    {
        // Every write fails and sets the stream's error, so callers have to look at the stream
        // state to notice.
        m_lasterror = wxSTREAM_WRITE_ERROR;
        return 0;
    }
};

TEST(Crypt, FailedOutputIsFailure)
{
    FailingOutput out;
    // The cipher must report a failure when its output cannot be written, not only when the input
    // is bad.
    EXPECT_FALSE(Crypt_SymmKeyOp("abc", 3, out, true, false, CRYPT_SYMM_KEY_VERSION));
}

TEST(Hex, Conversion)
{
    const unsigned char bytes[] = {0x00, 0x7f, 0xa5, 0xff};
    EXPECT_EQ("007fa5ff", toHexString(bytes, sizeof bytes, false));
    EXPECT_EQ("007FA5FF", toHexString(bytes, sizeof bytes, true));
    EXPECT_EQ("", toHexString(bytes, 0, false));

    wxMemoryBuffer out;
    // Both upper-case and lower-case digits are accepted in one string.
    ASSERT_TRUE(fromHexString("007FA5ff", out));
    ASSERT_EQ(4u, out.GetDataLen());
    EXPECT_EQ(0, memcmp(bytes, out.GetData(), 4));
    EXPECT_EQ("007fa5ff", toHexString(out, false));

    wxMemoryBuffer kept;
    kept.AppendByte(9);
    for (const char *bad : {"0", "abc", "0g", "zz", " 00", "00 ", "+1"}) {
        // Odd length, non-hex characters, leading or trailing blanks and a sign are all refused.
        EXPECT_FALSE(fromHexString(bad, kept)) << bad;
        // The buffer still holds only its first byte, so a refused conversion appends nothing.
        EXPECT_EQ(1u, kept.GetDataLen());
        // The one-argument form signals failure by returning an empty buffer.
        EXPECT_EQ(0u, fromHexString(wxString(bad)).GetDataLen());
    }
    // out held four bytes from the earlier conversion; empty text succeeds and leaves it empty, so
    // the result replaces what was there.
    EXPECT_TRUE(fromHexString("", out));
    EXPECT_EQ(0u, out.GetDataLen());
}

} // namespace
