/* The de-duplication cache stand-in: a fresh name on a miss, a hit within
 * the time-to-live, the stored name again after it, records that follow
 * their copies, and bad input answered without touching the records. */
#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "file_io.h"
#include "temp_dir.h"
#include "farlocache.h"

namespace {

struct Query {
    uint32_t status;
    std::string name;
};

class FarloCache : public ::testing::Test {
protected:
    qorbtest::TempDir dir;
    std::string folder;
    uint8_t file_a[20], file_b[20], path_a[20];

    void SetUp() override
    {
        folder = dir.Path() + "/";
        memset(file_a, 0xa1, 20);
        memset(file_b, 0xb2, 20);
        memset(path_a, 0x0c, 20);
    }
    Query Ask(const uint8_t *file, const uint8_t *path, uint64_t ttl)
    {
        char name[FARLOCACHE_NAME_MAX];
        memset(name, 'x', sizeof name);
        uint32_t len = sizeof name;
        uint32_t status = query_copy_file(folder.c_str(), file, path, 2, "Suspicious.Name", ttl, &len, name);
        Query q{status, ""};
        if (status == FARLOCACHE_MISS || status == FARLOCACHE_TTL_EXPIRED) {
            EXPECT_EQ(strlen(name), len);
            q.name = name;
        }
        return q;
    }
    /* The caller's side: the copy is made and encoded. */
    void Keep(const std::string &name) { qorbtest::WriteFile(folder + name + ".qtn", "encoded"); }
};

}  // namespace

TEST_F(FarloCache, MissHitAndExpiry)
{
    Query miss = Ask(file_a, path_a, 100);
    ASSERT_EQ(miss.status, FARLOCACHE_MISS);
    EXPECT_EQ(miss.name.size(), 12u);
    EXPECT_FALSE(qorbtest::Exists(folder + miss.name));
    Keep(miss.name);
    EXPECT_TRUE(qorbtest::Exists(folder + FARLOCACHE_DB_NAME));

    EXPECT_EQ(Ask(file_a, path_a, 100).status, FARLOCACHE_HIT);
    Query other = Ask(file_b, path_a, 100);
    EXPECT_EQ(other.status, FARLOCACHE_MISS);
    EXPECT_NE(other.name, miss.name);
    Keep(other.name);

    Query expired = Ask(file_a, path_a, 0);
    EXPECT_EQ(expired.status, FARLOCACHE_TTL_EXPIRED);
    EXPECT_EQ(expired.name, miss.name);
    /* Reported again now: within the time-to-live from here on. */
    EXPECT_EQ(Ask(file_a, path_a, 100).status, FARLOCACHE_HIT);
}

TEST_F(FarloCache, ARecordFollowsItsCopy)
{
    Query first = Ask(file_a, path_a, 100);
    /* While the copy is being made under its bare name the record stays. */
    qorbtest::WriteFile(folder + first.name, "copying");
    EXPECT_EQ(Ask(file_b, path_a, 100).status, FARLOCACHE_MISS);
    EXPECT_EQ(Ask(file_a, path_a, 100).status, FARLOCACHE_HIT);
    /* Neither the copy nor its encoded form: not kept any more. */
    unlink((folder + first.name).c_str());
    Query again = Ask(file_a, path_a, 100);
    EXPECT_EQ(again.status, FARLOCACHE_MISS);
    EXPECT_NE(again.name, first.name);
    std::string db = qorbtest::ReadFile(folder + FARLOCACHE_DB_NAME);
    EXPECT_EQ(db.find(first.name), std::string::npos);
}

TEST_F(FarloCache, BadInputChangesNothing)
{
    char name[FARLOCACHE_NAME_MAX];
    uint32_t len = sizeof name;
    EXPECT_EQ(query_copy_file(nullptr, file_a, path_a, 0, "n", 1, &len, name), FARLOCACHE_EINVAL);
    EXPECT_EQ(query_copy_file(folder.c_str(), nullptr, path_a, 0, "n", 1, &len, name), FARLOCACHE_EINVAL);
    EXPECT_EQ(query_copy_file(folder.c_str(), file_a, path_a, 0, "n", 1, nullptr, name), FARLOCACHE_EINVAL);
    len = 5;     /* too short for a name */
    EXPECT_EQ(query_copy_file(folder.c_str(), file_a, path_a, 0, "n", 1, &len, name), FARLOCACHE_EINVAL);
    EXPECT_FALSE(qorbtest::Exists(folder + FARLOCACHE_DB_NAME));

    /* Lines that are not records are dropped; good ones survive. */
    Query kept = Ask(file_a, path_a, 100);
    Keep(kept.name);
    std::string db = qorbtest::ReadFile(folder + FARLOCACHE_DB_NAME);
    qorbtest::WriteFile(folder + FARLOCACHE_DB_NAME,
                        "garbage\n" + db + "zz 00 1 1 ../escape x\n" + std::string(40, 'a') + " short 1 1 n x\n");
    EXPECT_EQ(Ask(file_a, path_a, 100).status, FARLOCACHE_HIT);

    /* A record file that cannot be read is an error, not an empty cache. */
    qorbtest::TempDir other;
    folder = other.Path() + "/";
    ASSERT_EQ(0, mkdir((folder + FARLOCACHE_DB_NAME).c_str(), 0755));
    EXPECT_EQ(Ask(file_a, path_a, 100).status, FARLOCACHE_EIO);
    /* A folder that does not exist takes no record. */
    folder = dir.Path() + "/missing/";
    EXPECT_EQ(Ask(file_a, path_a, 100).status, FARLOCACHE_EIO);
}
