/* Copies of a file or a buffer into a new temporary file: whole, or no file
 * at all. */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include "../../../common/infra/test_support.h"
#include "am_engine_action.h"

namespace {

/* Writes above `bytes` fail (EFBIG) while alive. */
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &saved_);
        old_handler_ = signal(SIGXFSZ, SIG_IGN);
        struct rlimit l = saved_;
        l.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &l);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &saved_);
        signal(SIGXFSZ, old_handler_);
    }

private:
    struct rlimit saved_;
    sighandler_t old_handler_;
};

int CountFiles(const std::string &dir)
{
    int n = 0;
    DIR *d = opendir(dir.c_str());
    while (struct dirent *e = d ? readdir(d) : nullptr)
        n += e->d_name[0] != '.';
    if (d)
        closedir(d);
    return n;
}

}  // namespace

TEST(SaveCopies, WholeOrNotAtAll)
{
    qorbtest::TempDir dir;
    std::string source = dir.File("source.bin");
    std::string content(5000, 'c');
    qorbtest::WriteFile(source, content);

    std::string tmpl = dir.File("copy.XXXXXX");
    ASSERT_EQ(backup_file(source.c_str(), &tmpl[0]), 0);
    EXPECT_EQ(qorbtest::ReadFile(tmpl), content);
    tmpl = dir.File("saved.XXXXXX");
    ASSERT_EQ(save_file("buffer", 6, &tmpl[0]), 0);
    EXPECT_EQ(qorbtest::ReadFile(tmpl), "buffer");
    EXPECT_EQ(CountFiles(dir.Path()), 3);

    tmpl = dir.File("missing.XXXXXX");
    EXPECT_EQ(backup_file(dir.File("absent").c_str(), &tmpl[0]), -1);
    EXPECT_EQ(CountFiles(dir.Path()), 3);
    {
        FileSizeLimit limit(1000);
        tmpl = dir.File("short.XXXXXX");
        EXPECT_EQ(backup_file(source.c_str(), &tmpl[0]), -1);
        tmpl = dir.File("short.XXXXXX");
        EXPECT_EQ(save_file(content.data(), (int)content.size(), &tmpl[0]), -1);
    }
    EXPECT_EQ(CountFiles(dir.Path()), 3);
    tmpl = dir.File("bad.XXXXXX");
    EXPECT_EQ(save_file(nullptr, 5, &tmpl[0]), -1);
    EXPECT_EQ(save_file("x", -1, &tmpl[0]), -1);
}
