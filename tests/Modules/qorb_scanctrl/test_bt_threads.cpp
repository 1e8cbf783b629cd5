// After building, matching and decoding only read shared tables: scan
// threads use them at once (run under ThreadSanitizer too).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "bt_codec_driver.h"

namespace {

// Registering the environment at static initialisation makes gtest set up CodecTables before any
// test runs. The pointer is kept only so that the call happens.
const testing::Environment *const tables = testing::AddGlobalTestEnvironment(new CodecTables);

// Runs the HTML, base64 and UTF-7 decoders on fixed inputs and joins their outputs, so one
// comparison checks all three decoders.
Bytes decode_all(bt_encoding enc, const Bytes &html)
{
    Result r = run_once(html_decoder(enc, 0), html, uint32_t(html.size() * 4), true);
    Bytes out = r.out;
    Result b = run_once(base64_decoder(enc, 0), units_of("PHNjcmlwdD4=", enc), 16, true);
    out.insert(out.end(), b.out.begin(), b.out.end());
    int state = BT_UTF7_FINAL;
    Bytes u = units_of("+ADw-script+AD4-", enc);
    std::vector<uint8_t> buf(64);
    uint32_t len = 64;
    bt_utf7_decode(u.data(), uint32_t(u.size()), buf.data(), &len, enc, &state);
    out.insert(out.end(), buf.begin(), buf.begin() + len);
    return out;
}

TEST(BtThreads, SharedTablesServeConcurrentScans)
{
    bt_row rows[] = {{0, "<script", 7, 1}, {0, "<iframe", 7, 16}, {0, "<!--", 4, 12}};
    bt_gstrs groups[3];
    for (bt_encoding enc : {0, 1, 2})
        ASSERT_EQ(bt_gstrs_init(&groups[enc], rows, 3,
                                BT_NOCASE | (enc == 1 ? BT_BUILD_UTF16LE : enc == 2 ? BT_BUILD_UTF16BE : 0)),
                  0);
    const std::string text = "&lt;ScRiPt&#62;&#x61;&amp;&quot";
    Bytes expect[3];
    // The expected outputs are computed on one thread before any scan thread starts; the threads
    // only compare against them.
    for (bt_encoding enc : {0, 1, 2})
        expect[enc] = decode_all(enc, units_of(text, enc));

    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; t++)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; i++) {
                // (t + i) % 3 rotates the encodings, so all three groups and decoders are used at
                // the same time.
                bt_encoding enc = (t + i) % 3;
                if (decode_all(enc, units_of(text, enc)) != expect[enc])
                    failures++;
                Bytes tag = units_of("<IFRAME src", enc);
                const bt_str *item = nullptr;
                // "<IFRAME src" must fold onto "<iframe" and return its id, 16.
                if (bt_gstrs_match(&groups[enc], tag.data(), uint32_t(tag.size()), 0, &item) != 0 || !item ||
                    item->id != 16)
                    failures++;
            }
        });
    for (auto &th : threads)
        th.join();
    EXPECT_EQ(failures.load(), 0);
    // Groups are released only after every thread has joined.
    for (auto &g : groups)
        bt_gstrs_fini(&g);
}

}  // namespace
