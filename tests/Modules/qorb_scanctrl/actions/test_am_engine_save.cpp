/* Copies of a file or a buffer into a new temporary file: whole, or no file
 * at all. */
#include <gtest/gtest.h>

#include "file_io.h"
#include "temp_dir.h"
#include "am_engine_action.h"
#include "file_size_limit.h"

namespace {

int CountFiles(const std::string &dir)
{
    return (int)qorbtest::FolderNames(dir).size();
}

}  // namespace

// Each template ends in XXXXXX and is passed as a writable buffer; the tests then read the file
// through that same string, so the created name is written back into it.
TEST(SaveCopies, WholeOrNotAtAll)
{
    qorbtest::TempDir dir;
    std::string source = dir.Path("source.bin");
    std::string content(5000, 'c');
    qorbtest::WriteFile(source, content);

    std::string tmpl = dir.Path("copy.XXXXXX");
    ASSERT_EQ(backup_file(source.c_str(), &tmpl[0]), 0);
    EXPECT_EQ(qorbtest::ReadFile(tmpl), content);
    tmpl = dir.Path("saved.XXXXXX");
    ASSERT_EQ(save_file("buffer", 6, &tmpl[0]), 0);
    EXPECT_EQ(qorbtest::ReadFile(tmpl), "buffer");
    // Three entries: the source and the two copies.
    EXPECT_EQ(CountFiles(dir.Path()), 3);

    tmpl = dir.Path("missing.XXXXXX");
    EXPECT_EQ(backup_file(dir.Path("absent").c_str(), &tmpl[0]), -1);
    // A copy of an absent source fails and leaves no file behind.
    EXPECT_EQ(CountFiles(dir.Path()), 3);
    {
        // Under a 1000-byte limit both 5000-byte writes fail, and the unchanged count afterwards
        // shows no partial copy is left.
        FileSizeLimit limit(1000);
        tmpl = dir.Path("short.XXXXXX");
        EXPECT_EQ(backup_file(source.c_str(), &tmpl[0]), -1);
        tmpl = dir.Path("short.XXXXXX");
        EXPECT_EQ(save_file(content.data(), (int)content.size(), &tmpl[0]), -1);
    }
    EXPECT_EQ(CountFiles(dir.Path()), 3);
    tmpl = dir.Path("bad.XXXXXX");
    // A null buffer and a negative length are both refused.
    EXPECT_EQ(save_file(nullptr, 5, &tmpl[0]), -1);
    EXPECT_EQ(save_file("x", -1, &tmpl[0]), -1);
}
