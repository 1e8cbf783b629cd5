/* Process chains from /proc: the process first, then its parents, with a
 * bounded length; none for a process that is gone or whose start time
 * differs from the one given. */
#include <gtest/gtest.h>
#include <glib.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "qorb_processchain.h"

namespace {

TEST(ProcessChain, OwnChainStartsWithThisProcess)
{
    cJSON *doc = GetProcessChain(getpid(), 0, 0);
    ASSERT_NE(doc, nullptr);
    cJSON *chain = cJSON_GetObjectItemCaseSensitive(doc, "process_chain_info");
    ASSERT_TRUE(cJSON_IsArray(chain));
    int n = cJSON_GetArraySize(chain);
    ASSERT_GE(n, 2);
    EXPECT_LE(n, QORB_PROCESS_CHAIN_MAX_PARENTS + 1);
    cJSON *self = cJSON_GetArrayItem(chain, 0);
    EXPECT_EQ(cJSON_GetObjectItem(self, "pid")->valueint, getpid());
    EXPECT_EQ(cJSON_GetObjectItem(self, "ppid")->valueint, getppid());
    EXPECT_EQ(cJSON_GetObjectItem(cJSON_GetArrayItem(chain, 1), "pid")->valueint, getppid());
    std::string path = cJSON_GetObjectItem(self, "path")->valuestring;
    EXPECT_NE(path.find("test_qorb_processchain"), std::string::npos) << path;

    /* The same process named with its start time; another time is another process. */
    uint64_t start = (uint64_t)cJSON_GetObjectItem(self, "start_time")->valuedouble;
    cJSON_Delete(doc);
    doc = GetProcessChain(getpid(), 0, start);
    EXPECT_NE(doc, nullptr);
    cJSON_Delete(doc);
    EXPECT_EQ(GetProcessChain(getpid(), 0, start + 1), nullptr);
}

/* A process's name is whatever bytes its owner set: the document carries
 * each ill-formed sequence as U+FFFD, so that it stays JSON. */
TEST(ProcessChain, NamesThatAreNotUTF8AreReplaced)
{
    int ready[2];
    ASSERT_EQ(0, pipe(ready));
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        prctl(PR_SET_NAME, "a\xff\xfe\x01" "b", 0, 0, 0);
        (void)!write(ready[1], "x", 1);
        pause();
        _exit(0);
    }
    char c;
    ASSERT_EQ(1, read(ready[0], &c, 1));
    cJSON *doc = GetProcessChain(child, 0, 0);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    close(ready[0]);
    close(ready[1]);
    ASSERT_NE(doc, nullptr);
    char *text = cJSON_PrintUnformatted(doc);
    EXPECT_TRUE(g_utf8_validate(text, -1, nullptr)) << text;
    cJSON_free(text);
    cJSON *self = cJSON_GetArrayItem(cJSON_GetObjectItem(doc, "process_chain_info"), 0);
    EXPECT_STREQ("a\xef\xbf\xbd\xef\xbf\xbd\x01" "b", cJSON_GetObjectItem(self, "name")->valuestring);
    cJSON_Delete(doc);
}

TEST(ProcessChain, GoneOrInvalidProcess)
{
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        _exit(0);
    ASSERT_EQ(waitpid(child, nullptr, 0), child);
    EXPECT_EQ(GetProcessChain(child, 0, 0), nullptr);
    EXPECT_EQ(GetProcessChain(0, 0, 0), nullptr);
    EXPECT_EQ(GetProcessChain(-5, 0, 0), nullptr);
}

}  // namespace
