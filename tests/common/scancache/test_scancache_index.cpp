/* The hash index of a store: entries found by their full key, removals
 * that keep every other entry reachable, growth, and keys whose first
 * eight bytes (the part the index hashes) collide. */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <map>
#include <random>
#include <vector>

#include "scancache_int.h"

namespace {

/* A key whose first eight bytes are tag, the rest serial. */
cachenode *NewNode(uint64_t tag, uint32_t serial)
{
    cachenode *node = (cachenode *)calloc(1, sizeof(cachenode));
    memcpy(node->key, &tag, sizeof(tag));
    memcpy(node->key + 8, &serial, sizeof(serial));
    return node;
}

/* Tags that share their low bits land in one run of slots, so a removal
 * in the middle of the run must move the rest up. */
TEST(ScanCacheIndex, RandomStepsOverCollidingTagsMatchAMap)
{
    const struct {
        const char *what;
        uint64_t tag_mask;
    } cases[] = {
        {"every tag its own", ~0ull},
        {"same home in small tables", 0xFFFF000000000000ull},
        {"one tag for all", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::mt19937_64 rng(7);
        ScanCacheIndex index;
        std::map<uint32_t, cachenode *> model;
        std::vector<cachenode *> all;
        for (int step = 0; step < 4000; step++) {
            uint32_t serial = (uint32_t)(rng() % 300);
            uint64_t tag = (rng() & c.tag_mask) | (c.tag_mask == ~0ull ? 0 : serial % 3);
            if (model.count(serial) == 0 && rng() % 2 == 0) {
                cachenode *node = NewNode(tag, serial);
                all.push_back(node);
                ASSERT_EQ(ScanCacheIndex::ADDED, index.Insert(node));
                model[serial] = node;
            } else if (model.count(serial) != 0) {
                cachenode *same = NewNode(0, 0);
                memcpy(same->key, model[serial]->key, SCANCACHE_KEY_LEN);
                EXPECT_EQ(ScanCacheIndex::SAME_KEY, index.Insert(same));
                free(same);
                index.Remove(model[serial]);
                model.erase(serial);
            }
            if (step % 97 == 0) {
                for (const auto &entry : model)
                    ASSERT_EQ(entry.second, index.Find(entry.second->key)) << "step " << step;
            }
        }
        for (const auto &entry : model)
            EXPECT_EQ(entry.second, index.Find(entry.second->key));
        cachenode *absent = NewNode(12345, 99999);
        EXPECT_EQ(nullptr, index.Find(absent->key));
        free(absent);
        index.Clear();
        for (const auto &entry : model)
            EXPECT_EQ(nullptr, index.Find(entry.second->key));
        for (cachenode *node : all)
            free(node);
    }
}

TEST(ScanCacheIndex, EmptyIndexFindsAndRemovesNothing)
{
    ScanCacheIndex index;
    cachenode *node = NewNode(1, 1);
    EXPECT_EQ(nullptr, index.Find(node->key));
    index.Remove(node);
    EXPECT_EQ(ScanCacheIndex::ADDED, index.Insert(node));
    cachenode *other = NewNode(1, 2);
    index.Remove(other);   /* not in it: nothing changes */
    EXPECT_EQ(node, index.Find(node->key));
    free(other);
    free(node);
}

} // namespace
