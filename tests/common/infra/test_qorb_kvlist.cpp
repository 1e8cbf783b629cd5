/* The key=value list reader shared by module arguments, the daemon's
 * settings line and the command handler's arguments. */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "qorb_kvlist.h"

namespace {

// Pairs are kept in the order the callback saw them, so each case checks both the content and the
// order.
typedef std::vector<std::pair<std::string, std::string>> Pairs;

// Records each key and value into the Pairs passed as arg; returning 0 lets the walk go on to the
// next pair.
int Collect(const char *key, const char *value, void *arg)
{
    static_cast<Pairs *>(arg)->emplace_back(key, value);
    return 0;
}

TEST(QorbKvList, SplitsAsStrtokAndStopsAtAPairWithoutBothParts)
{
    // "a=" plus 497 characters fills positions 0 to 498, so "cut=123456789" runs from 500 to 512
    // and straddles position 511.
    const std::string filler(497, 'x');
    const struct Case {
        const char *what;
        std::string list;
        Pairs want;
    } cases[] = {
        {"plain", "mode=fast,level=3", {{"mode", "fast"}, {"level", "3"}}},
        {"empty tokens", ",,a=1,,b=2,", {{"a", "1"}, {"b", "2"}}},
        {"no value", "a=1,novalue,b=2", {{"a", "1"}}},
        {"empty value", "a=,b=2", {}},
        {"runs of =", "a==b=c,d=e", {{"a", "b"}, {"d", "e"}}},
        {"no key", "=x,b=2", {}},
        {"line end kept", "k=v\n", {{"k", "v\n"}}},
        {"case kept", "Key=Value", {{"Key", "Value"}}},
        {"empty", "", {}},
        /* Read whole, however long: no value cut, no pair dropped. */
        {"past 511 characters", "a=" + filler + ",cut=123456789,late=1",
         {{"a", filler}, {"cut", "123456789"}, {"late", "1"}}},
        {"last pair at 500", std::string(499, ',') + "debug_level=7", {{"debug_level", "7"}}},
        {"last pair past 64 K", std::string(70000, ',') + "debug_level=7",
         {{"debug_level", "7"}}},
    };
    for (const Case &c : cases) {
        Pairs got;
        // The return is the number of pairs handed to the callback: "a=1,novalue,b=2" gives 1
        // because the walk ends at "novalue".
        EXPECT_EQ((int)c.want.size(), qorb_kvlist_split(c.list.c_str(), Collect, &got)) << c.what;
        EXPECT_EQ(c.want, got) << c.what;
    }
    Pairs none;
    // A null list or a null callback gives 0, with no call made.
    EXPECT_EQ(0, qorb_kvlist_split(nullptr, Collect, &none));
    EXPECT_EQ(0, qorb_kvlist_split("a=1", nullptr, nullptr));
}

TEST(QorbKvList, TheCallbackEndsTheWalk)
{
    int seen = 0;
    auto first_only = [](const char *, const char *, void *arg) {
        // Returning nonzero ends the walk after "a=1", and the returned count still includes that
        // pair.
        ++*static_cast<int *>(arg);
        return 1;
    };
    EXPECT_EQ(1, qorb_kvlist_split("a=1,b=2,c=3", first_only, &seen));
    EXPECT_EQ(1, seen);
}

} // namespace
