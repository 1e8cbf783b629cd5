/* The configuration commands and the operations through the command table,
 * with the partner modules played in-process: storing with the secrets
 * enciphered, the update answer, refused documents, concurrent stores,
 * reload, shutdown, quarantine names, scan status and the synchronous
 * manual scan. */
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <chrono>
#include <thread>
#include <vector>

#include <wx/mstream.h>

#include "cmd_config_apply.h"
#include "cmd_doc_work.h"
#include "cmd_global_convert.h"
#include "cmd_handler_module.h"
#include "cmd_ods_sync.h"
#include "cmd_ops.h"
#include "cmd_peer_modules.h"
#include "cmd_rq.h"
#include "cmd_tavrin_list.h"
#include "cmd_test_util.h"
#include "cmd_watchdog.h"
#include "file_io.h"
#include "qorb_agent_version.h"
#include "qorb_event_dispatch.h"
#include "qorb_file_int.h"
#include "qorb_global_config.h"
#include "qorb_prefix.h"
#include "qorb_vm_config.h"
#include "scancache.h"
#include "temp_dir.h"
#include "wait_for.h"
#include "working_dir.h"

namespace {

/* The agent version file and every other absolute path of the runtime go
 * below a private root. */
class RootEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        root_ = new qorbtest::TempDir("qorb_cmd_root");
        qorbtest::MakeDirs(root_->Path("var/opt/zv_agent/am"));
        setenv("ZV_AGENT_ROOT", root_->Path().c_str(), 1);
        cmdpeers::Install();
    }
    void TearDown() override { delete root_; }

private:
    qorbtest::TempDir *root_ = nullptr;
};
::testing::Environment *const root_env = ::testing::AddGlobalTestEnvironment(new RootEnvironment);

using Answer = cmdtest::DirectAnswer;

/* The working folder "am" beside "guests" and "patterns", as the daemon's. */
class CmdConfig : public ::testing::Test {
protected:
    void SetUp() override
    {
        qorbtest::MakeDirs(dir_.Path("am"));
        qorbtest::MakeDirs(dir_.Path("guests/vm-a"));
        here_ = new qorbtest::WorkingDir(dir_.Path("am"));
        cmdpeers::Reset();
        cmdpeers::Take();
        am_cmd_handler_stop.store(0);
    }
    void TearDown() override
    {
        am_cmd_handler_stop.store(0);
        delete here_;
    }

    static Answer Run(int32_t code, const std::string &body, const char *vm = ZVAM_HOST_VM_ID)
    {
        return cmdtest::RunDirect(code, body, vm);
    }

    qorbtest::TempDir dir_{"qorb_cmd_apply"};
    qorbtest::WorkingDir *here_ = nullptr;
};

std::string GlobalDoc(const std::string &attrs, const std::string &children = "")
{
    return "<AmGlobalConfig agentVersion=\"20.0.1.1234\" " + attrs + ">" + children + "</AmGlobalConfig>";
}

const char *kSecrets =
    "<ProxyConfigurations>"
    "<ProxyConfiguration id=\"1\" address=\"p1\" port=\"81\" user=\"\" password=\"\"/>"
    "<ProxyConfiguration id=\"2\" address=\"p2\" port=\"82\" user=\"u\" password=\"proxysecret\"/>"
    "</ProxyConfigurations>";

const char *kList =
    "<SuspiciousObjects><SuspiciousObject ruleName=\"r\" filterCRC=\"1\" sha1=\"aa\" detectedAction=\"1\""
    " sourceType=\"0\" expireTime=\"5\"/></SuspiciousObjects>";

TEST_F(CmdConfig, GlobalConfigurationIsStoredWithItsSecretsEnciphered)
{
    const std::string doc = GlobalDoc("databaseKey=\"\" jqdHardcodeDeviceKey=\"hardsecret\" jqdDeviceKey=\"devsecret\""
                                      " jqdServerKey=\"\" agentHardenPassword=\"\"",
                                      kSecrets);
    ASSERT_EQ(0, Run(ZvAmRqHdr::GLOBAL_CONFIG, doc).rc);
    std::string stored = qorbtest::ReadFile("amgblcfg.xml");
    ASSERT_FALSE(stored.empty());
    ZvaPluginAm::CAmGlobalConfig parsed;
    wxMemoryInputStream in(stored.data(), stored.size());
    ASSERT_EQ(0, parsed.FromXML(in)) << stored;
    for (const wxString *secret : {&parsed.m_databaseKey, &parsed.m_jqdHardcodeDeviceKey, &parsed.m_jqdDeviceKey,
                                   &parsed.m_jqdServerKey})
        EXPECT_TRUE(secret->StartsWith("$crypto$")) << stored;
    EXPECT_TRUE(parsed.m_agentHardenPassword.empty());
    ASSERT_EQ(2u, parsed.m_proxyConfigurations.Count());
    EXPECT_TRUE(parsed.m_proxyConfigurations.ItemAt(0)->m_password.empty());
    EXPECT_TRUE(parsed.m_proxyConfigurations.ItemAt(1)->m_password.StartsWith("$crypto$"));
    for (const char *clear : {"hardsecret", "devsecret", "proxysecret"})
        EXPECT_EQ(std::string::npos, stored.find(clear)) << clear;
    EXPECT_TRUE(qorbtest::FolderNames(".") == std::vector<std::string>({"amgblcfg.xml"}))
        << "no temporary file left";

    /* The applied record had the secrets in clear. */
    std::string applied_key;
    cmdpeers::Inspect(QORB_EVENT_DISPATCHER_GLOBAL_CONFIG, [&](qorb_event *ev) {
        const qorb_global_config *g = (const qorb_global_config *)ev->payload;
        applied_key = g->jqd_device_key != NULL ? g->jqd_device_key : "";
    });
    ASSERT_EQ(0, Run(ZvAmRqHdr::GLOBAL_CONFIG, doc).rc);
    EXPECT_EQ("devsecret", applied_key);
}

TEST_F(CmdConfig, UpdateComponentAnswers)
{
    const std::string off = GlobalDoc("databaseKey=\"k\"", "<NebuSetting pravixEnabled=\"false\"/>");
    const std::string on = GlobalDoc("databaseKey=\"k\"", "<NebuSetting pravixEnabled=\"true\"/>");
    /* The first after start, or after a new agent version, answers it. */
    Answer a = Run(ZvAmRqHdr::GLOBAL_CONFIG, "<AmGlobalConfig agentVersion=\"9.9.9.9\"/>");
    EXPECT_EQ(0, a.rc);
    a = Run(ZvAmRqHdr::GLOBAL_CONFIG, off);
    EXPECT_EQ(0, a.rc);
    EXPECT_EQ("UpdateComponent", a.text.substr(0, 15));
    a = Run(ZvAmRqHdr::GLOBAL_CONFIG, off);
    EXPECT_EQ(0, a.rc);
    EXPECT_EQ("", a.text);
    a = Run(ZvAmRqHdr::GLOBAL_CONFIG, on);
    EXPECT_EQ("UpdateComponent", a.text.substr(0, 15));
    a = Run(ZvAmRqHdr::GLOBAL_CONFIG, on);
    EXPECT_EQ("", a.text);

    /* A new thread-pool mode: only the restart event, answer 0 without it. */
    cmdpeers::Take();
    a = Run(ZvAmRqHdr::GLOBAL_CONFIG, GlobalDoc("databaseKey=\"k\" threadPoolMode=\"2\"",
                                                "<NebuSetting pravixEnabled=\"false\"/>"));
    EXPECT_EQ(0, a.rc);
    EXPECT_EQ("", a.text);
    std::vector<cmdpeers::Seen> seen;
    for (int i = 0; i < 3000 && cmdpeers::Of(seen, QORB_EVENT_MAIN_CHANGE_THREAD_POOL_MODE).empty(); i++) {
        for (const cmdpeers::Seen &s : cmdpeers::Take())
            seen.push_back(s);
        usleep(10000);
    }
    EXPECT_EQ(1u, cmdpeers::Of(seen, QORB_EVENT_MAIN_CHANGE_THREAD_POOL_MODE).size());
    EXPECT_TRUE(cmdpeers::Of(seen, QORB_EVENT_DISPATCHER_GLOBAL_CONFIG).empty());
}

/* A body that is no document is refused and replaces nothing. */
TEST_F(CmdConfig, MalformedBodiesAreRefusedAndKeepTheStoredFiles)
{
    ASSERT_EQ(0, Run(ZvAmRqHdr::GLOBAL_CONFIG, GlobalDoc("hostName=\"good\"")).rc);
    ASSERT_EQ(0, Run(ZvAmRqHdr::VM_CONFIG, "<AmSecurityConfig tenantId=\"3\"/>", "vm-a").rc);
    const std::string global = qorbtest::ReadFile("amgblcfg.xml");
    const std::string vm = qorbtest::ReadFile("../guests/vm-a/amvmcfg.xml");
    cmdpeers::Take();
    for (const char *bad : {"<AmGlobalConfig", "not xml at all", "<Other/>"}) {
        EXPECT_EQ(-1, Run(ZvAmRqHdr::GLOBAL_CONFIG, bad).rc) << bad;
        EXPECT_EQ(-1, Run(ZvAmRqHdr::VM_CONFIG, bad, "vm-a").rc) << bad;
    }
    /* An agent version that could not take effect */
    for (const char *bad : {"20.0.1.1000abc", "1.2.3.4 ", "21.0.0.1-", "2"})
        EXPECT_EQ(-1, Run(ZvAmRqHdr::GLOBAL_CONFIG, "<AmGlobalConfig agentVersion=\"" + std::string(bad) + "\"/>").rc)
            << bad;
    EXPECT_EQ(global, qorbtest::ReadFile("amgblcfg.xml"));
    EXPECT_EQ(vm, qorbtest::ReadFile("../guests/vm-a/amvmcfg.xml"));
    EXPECT_TRUE(cmdpeers::Take().empty()) << "nothing applied";
}

/* A machine document of count scan configurations (ids 1 to count) with
 * the manual scan assigned to the configuration manual_id. */
std::string MachineDoc(int count, int manual_id)
{
    std::string doc = "<AmSecurityConfig tenantId=\"3\"><AntiMalwares>";
    for (int i = 1; i <= count; i++)
        doc += "<AntiMalware id=\"" + std::to_string(i) + "\"/>";
    return doc + "</AntiMalwares><AntiMalwareAssignments><AntiMalwareAssignment antiMalwareId=\"" +
           std::to_string(manual_id) + "\" antiMalwareType=\"1\"/></AntiMalwareAssignments></AmSecurityConfig>";
}

/* A disk that is full: every write of a stored file fails. */
ssize_t FullDiskWrite(int, const void *, size_t)
{
    errno = ENOSPC;
    return -1;
}

/* A disk with room for the stored document but not for a list file:
 * only the writes of the list's temporaries fail. */
int g_list_fd = -1;
int ListFullOpen(int dirfd, const char *name, int flags, mode_t mode)
{
    int fd = openat(dirfd, name, flags, mode);
    if (strncmp(name, "TavrinList", 10) == 0)
        g_list_fd = fd;
    return fd;
}
ssize_t ListFullWrite(int fd, const void *buf, size_t len)
{
    if (fd == g_list_fd) {
        errno = ENOSPC;
        return -1;
    }
    return write(fd, buf, len);
}

/* A configuration command that fails at any step (its document refused,
 * its conversion refused, its store failed, its list files not written,
 * a link where a stored file or a machine's folder should be) answers -1
 * and changes neither a stored file nor anything applied, nor what a
 * link leads to; a good document afterwards is both stored and applied. */
TEST_F(CmdConfig, FailedConfigurationCommandChangesNothing)
{
    const std::string global = GlobalDoc("timeoutZvamCommandChannel=\"333\" cpuUsage=\"EL\"", kList);
    const std::string vm = MachineDoc(3, 2);
    ASSERT_EQ(0, Run(ZvAmRqHdr::GLOBAL_CONFIG, global).rc);
    ASSERT_EQ(0, Run(ZvAmRqHdr::VM_CONFIG, vm, "vm-a").rc);
    const std::vector<std::string> files = {"amgblcfg.xml", TAVRIN_LIST_CDF, "../guests/vm-a/amvmcfg.xml"};
    std::vector<std::string> before;
    for (const std::string &f : files)
        before.push_back(qorbtest::ReadFile(f));
    const std::vector<std::string> names = qorbtest::FolderNames(".");
    const std::string other_global = GlobalDoc("timeoutZvamCommandChannel=\"444\" cpuUsage=\"L\"");
    static const qorb_file_io full_disk = {qorb_file_get_io()->open, FullDiskWrite, qorb_file_get_io()->fchmod,
                                           qorb_file_get_io()->fsync, qorb_file_get_io()->close,
                                           qorb_file_get_io()->rename};
    static const qorb_file_io list_full = {ListFullOpen, ListFullWrite, qorb_file_get_io()->fchmod,
                                           qorb_file_get_io()->fsync, qorb_file_get_io()->close,
                                           qorb_file_get_io()->rename};
    const char *kOtherList =
        "<SuspiciousObjects><SuspiciousObject ruleName=\"n\" filterCRC=\"2\" sha1=\"bb\" detectedAction=\"1\""
        " sourceType=\"0\" expireTime=\"5\"/></SuspiciousObjects>";
    std::string negative_expiry = MachineDoc(2, 1);
    negative_expiry.insert(negative_expiry.rfind("</AmSecurityConfig>"),
                           "<ScanCachePolicys><ScanCachePolicy id=\"4\" expiryTimeSecs=\"-5\"/></ScanCachePolicys>");
    /* What a link made by the plugin leads to: a file, a folder. */
    const std::string victim = dir_.Path("victim");
    qorbtest::WriteFile(victim, "precious");
    qorbtest::MakeDirs(dir_.Path("victim-dir"));
    enum Io { NONE, DISK_FULL, LIST_FULL };
    struct Case {
        const char *what;
        int32_t code;
        std::string body;
        const char *vm;
        Io io;
        const char *log;
        const char *link_at;   /* a link to the victim made there first; the file there moved aside */
    } cases[] = {
        {"assignment naming no configuration", ZvAmRqHdr::VM_CONFIG, MachineDoc(3, 9), "vm-a", NONE,
         "Get object index failed: GetAntiMalwareId=9"},
        {"257 scan configurations", ZvAmRqHdr::VM_CONFIG, MachineDoc(257, 257), "vm-a", NONE,
         "element \"AntiMalwares\" holds more than 128 elements \"AntiMalware\""},
        {"200 scan configurations", ZvAmRqHdr::VM_CONFIG, MachineDoc(200, 200), "vm-a", NONE,
         "element \"AntiMalwares\" holds more than 128 elements \"AntiMalware\""},
        {"129 scan configurations", ZvAmRqHdr::VM_CONFIG, MachineDoc(129, 1), "vm-a", NONE,
         "element \"AntiMalwares\" holds more than 128 elements \"AntiMalware\""},
        {"two suspicious-object lists", ZvAmRqHdr::GLOBAL_CONFIG,
         GlobalDoc("cpuUsage=\"L\"", std::string(kOtherList) + kList), ZVAM_HOST_VM_ID, NONE,
         "element \"SuspiciousObjects\" appears more than once in element \"AmGlobalConfig\""},
        {"two scan cache settings", ZvAmRqHdr::GLOBAL_CONFIG,
         GlobalDoc("cpuUsage=\"L\"", "<ScanCacheSettings/><ScanCacheSettings/>"), ZVAM_HOST_VM_ID, NONE,
         "element \"ScanCacheSettings\" appears more than once in element \"AmGlobalConfig\""},
        {"negative cache expiry", ZvAmRqHdr::VM_CONFIG, negative_expiry, "vm-a", NONE,
         "convert_vm_config() - scan cache policy 4: expiryTimeSecs -5 is negative"},
        {"empty global configuration", ZvAmRqHdr::GLOBAL_CONFIG, "", ZVAM_HOST_VM_ID, NONE,
         "[AMCMDIPC] GLOBAL_CONFIG: empty body refused"},
        {"global configuration on a full disk", ZvAmRqHdr::GLOBAL_CONFIG, other_global, ZVAM_HOST_VM_ID, DISK_FULL,
         "[AMCMDIPC] write am global cfg (amgblcfg.xml.tmp) failed: No space left on device"},
        {"list file on a full disk", ZvAmRqHdr::GLOBAL_CONFIG, GlobalDoc("cpuUsage=\"L\"", kOtherList),
         ZVAM_HOST_VM_ID, LIST_FULL,
         "am_set_global_config() failed: the suspicious-object lists could not be written"},
        {"machine configuration on a full disk", ZvAmRqHdr::VM_CONFIG, MachineDoc(2, 1), "vm-a", DISK_FULL,
         "[AMCMDIPC] write am vm cfg (../guests/vm-a/amvmcfg.xml.tmp) failed: No space left on device"},
        {"empty machine id", ZvAmRqHdr::VM_CONFIG, vm, "", NONE,
         "[AMCMDIPC] refused VM_CONFIG: machine id is not a plain name"},
        {"machine id \".\"", ZvAmRqHdr::VM_CONFIG, vm, ".", NONE,
         "[AMCMDIPC] refused VM_CONFIG: machine id is not a plain name"},
        {"machine id \".hidden\"", ZvAmRqHdr::VM_CONFIG, vm, ".hidden", NONE,
         "[AMCMDIPC] refused VM_CONFIG: machine id is not a plain name"},
        {"link at the global document", ZvAmRqHdr::GLOBAL_CONFIG, other_global, ZVAM_HOST_VM_ID, NONE,
         "[AMCMDIPC] write am global cfg refused: amgblcfg.xml or its folder is a symbolic link",
         "amgblcfg.xml"},
        {"link at the machine document", ZvAmRqHdr::VM_CONFIG, MachineDoc(2, 1), "vm-a", NONE,
         "[AMCMDIPC] write am vm cfg refused: ../guests/vm-a/amvmcfg.xml or its folder is a symbolic link",
         "../guests/vm-a/amvmcfg.xml"},
        {"link as the machine folder", ZvAmRqHdr::VM_CONFIG, MachineDoc(2, 1), "vm-link", NONE,
         "[AMCMDIPC] write am vm cfg refused: ../guests/vm-link/amvmcfg.xml or its folder is a symbolic link",
         "../guests/vm-link"},
    };
    cmdpeers::Take();
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        cmdtest::LogCapture log;
        std::string aside;
        if (k.link_at != nullptr) {
            bool folder = strcmp(k.link_at, "../guests/vm-link") == 0;
            aside = std::string(k.link_at) + ".aside";
            rename(k.link_at, aside.c_str());
            ASSERT_EQ(0, symlink(folder ? dir_.Path("victim-dir").c_str() : victim.c_str(), k.link_at));
        }
        if (k.io != NONE)
            qorb_file_set_io(k.io == DISK_FULL ? &full_disk : &list_full);
        Answer a = Run(k.code, k.body, k.vm);
        qorb_file_set_io(nullptr);
        EXPECT_EQ(-1, a.rc);
        EXPECT_EQ(1, log.Count(k.log));
        EXPECT_EQ("precious", qorbtest::ReadFile(victim));
        EXPECT_TRUE(qorbtest::FolderNames(dir_.Path("victim-dir")).empty());
        if (k.link_at != nullptr) {
            struct stat st;
            EXPECT_EQ(0, lstat(k.link_at, &st));
            EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays a link";
            unlink(k.link_at);
            rename(aside.c_str(), k.link_at);
        }
        for (size_t i = 0; i < files.size(); i++)
            EXPECT_EQ(before[i], qorbtest::ReadFile(files[i])) << files[i];
        EXPECT_TRUE(qorbtest::FolderNames(".") == names) << "no file made or left";
        EXPECT_FALSE(qorbtest::Exists("../guests/amvmcfg.xml"));
        EXPECT_FALSE(qorbtest::Exists("../guests/.hidden"));
        EXPECT_TRUE(cmdpeers::Take().empty()) << "nothing applied";
        EXPECT_EQ("EL", cmd_cpu_label());
        EXPECT_EQ(333, qorb_ipc_conn_timeout.load());
    }

    /* Good documents afterwards: stored and applied. */
    ASSERT_EQ(0, Run(ZvAmRqHdr::GLOBAL_CONFIG, other_global).rc);
    ASSERT_EQ(0, Run(ZvAmRqHdr::VM_CONFIG, MachineDoc(2, 1), "vm-a").rc);
    EXPECT_EQ(MachineDoc(2, 1), qorbtest::ReadFile("../guests/vm-a/amvmcfg.xml"));
    EXPECT_NE(before[0], qorbtest::ReadFile("amgblcfg.xml"));
    EXPECT_FALSE(qorbtest::Exists(TAVRIN_LIST_CDF)) << "the new document has no list";
    EXPECT_EQ("L", cmd_cpu_label());
    EXPECT_EQ(444, qorb_ipc_conn_timeout.load());
    std::vector<cmdpeers::Seen> seen = cmdpeers::Take();
    EXPECT_EQ(1u, cmdpeers::Of(seen, QORB_EVENT_DISPATCHER_GLOBAL_CONFIG).size());
    EXPECT_EQ(1u, cmdpeers::Of(seen, QORB_EVENT_DISPATCHER_VM_CONFIG).size());
}

/* The assignment's positions fit up to 128 configurations: the manual scan
 * runs the last of them. */
TEST_F(CmdConfig, MachineWith128ConfigurationsIsApplied)
{
    int manual_id = 0;
    cmdpeers::Inspect(QORB_EVENT_DISPATCHER_VM_CONFIG, [&](qorb_event *ev) {
        const qorb_vm_config *v = (const qorb_vm_config *)ev->payload;
        int ix = v->assignment.manual_scan_index;
        manual_id = ix >= 0 && ix < v->n_am_config ? v->am_config[ix]->config_id : -1;
    });
    ASSERT_EQ(0, Run(ZvAmRqHdr::VM_CONFIG, MachineDoc(128, 128), "vm-a").rc);
    EXPECT_EQ(128, manual_id);
}

/* Stored documents hold secrets: their owner's only, also when an older
 * file was readable by others. */
TEST_F(CmdConfig, StoredDocumentsAreTheOwnersOnly)
{
    qorbtest::WriteFile("amgblcfg.xml", "old");
    ASSERT_EQ(0, chmod("amgblcfg.xml", 0644));
    ASSERT_EQ(0, Run(ZvAmRqHdr::GLOBAL_CONFIG, GlobalDoc("databaseKey=\"k\"")).rc);
    ASSERT_EQ(0, Run(ZvAmRqHdr::VM_CONFIG, MachineDoc(1, 1), "vm-a").rc);
    for (const char *path : {"amgblcfg.xml", "../guests/vm-a/amvmcfg.xml"}) {
        struct stat st;
        ASSERT_EQ(0, stat(path, &st)) << path;
        EXPECT_EQ(0600u, st.st_mode & 07777) << path;
    }
}

TEST_F(CmdConfig, MachineConfigurationIsStoredByteForByte)
{
    const std::string doc = "<AmSecurityConfig  tenantId=\"3\" >\n<!-- as sent -->\n</AmSecurityConfig>";
    EXPECT_EQ(0, Run(ZvAmRqHdr::VM_CONFIG, doc, "vm-a").rc);
    EXPECT_EQ(doc, qorbtest::ReadFile("../guests/vm-a/amvmcfg.xml"));
    std::vector<cmdpeers::Seen> seen = cmdpeers::Take();
    ASSERT_EQ(1u, cmdpeers::Of(seen, QORB_EVENT_DISPATCHER_VM_CONFIG).size());
    EXPECT_EQ(1u, cmdpeers::Of(seen, QORB_EVENT_SAP_SET_VM_CONFIG).size());
    /* An empty body stores an empty file. */
    Run(ZvAmRqHdr::VM_CONFIG, "", "vm-a");
    EXPECT_TRUE(qorbtest::Exists("../guests/vm-a/amvmcfg.xml"));
    EXPECT_EQ("", qorbtest::ReadFile("../guests/vm-a/amvmcfg.xml"));
    EXPECT_TRUE(qorbtest::FolderNames("../guests/vm-a") == std::vector<std::string>({"amvmcfg.xml"}));
}

/* Eight commands storing at once leave one of their documents whole. */
TEST_F(CmdConfig, ConcurrentStoresLeaveOneDocumentWhole)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; t++)
        threads.emplace_back([t] {
            std::string big(20000, 'a' + t);
            Run(ZvAmRqHdr::GLOBAL_CONFIG, GlobalDoc("hostName=\"" + big + "\""));
        });
    for (std::thread &t : threads)
        t.join();
    std::string stored = qorbtest::ReadFile("amgblcfg.xml");
    ZvaPluginAm::CAmGlobalConfig parsed;
    wxMemoryInputStream in(stored.data(), stored.size());
    ASSERT_EQ(0, parsed.FromXML(in));
    std::string host = (const char *)parsed.m_hostName.utf8_str();
    ASSERT_EQ(20000u, host.size());
    EXPECT_EQ(std::string(20000, host[0]), host);
    EXPECT_TRUE(qorbtest::FolderNames(".") == std::vector<std::string>({"amgblcfg.xml"}));
}

/* The reload event applies the stored documents again: the global one
 * first, its list files made anew, then every machine folder's. */
TEST_F(CmdConfig, ReloadAppliesTheStoredDocumentsAgain)
{
    ASSERT_EQ(0, Run(ZvAmRqHdr::GLOBAL_CONFIG, GlobalDoc("jqdDeviceKey=\"devsecret\"", kList)).rc);
    ASSERT_EQ(0, Run(ZvAmRqHdr::VM_CONFIG, "<AmSecurityConfig tenantId=\"3\"/>", "vm-a").rc);
    qorbtest::MakeDirs("../guests/.hidden");
    qorbtest::MakeDirs("../guests/vm-empty");
    qorbtest::WriteFile("../guests/plainfile", "x");
    ASSERT_EQ(0, unlink(TAVRIN_LIST_CDF));
    std::string key;
    int from = -1;
    cmdpeers::Inspect(QORB_EVENT_DISPATCHER_GLOBAL_CONFIG, [&](qorb_event *ev) {
        const qorb_global_config *g = (const qorb_global_config *)ev->payload;
        key = g->jqd_device_key != NULL ? g->jqd_device_key : "";
        from = g->conf_from_agent;
    });
    std::vector<std::string> machines;
    cmdpeers::Inspect(QORB_EVENT_DISPATCHER_VM_CONFIG, [&](qorb_event *ev) {
        machines.push_back(((const qorb_vm_config *)ev->payload)->vm_uuid);
    });
    cmdpeers::Take();
    cmdtest::LogCapture log;
    qorb_event *ev = qorb_event_alloc(0);
    ev->event_id = QORB_EVENT_CMDHANDLER_RELOAD_ALL_CONFIG;
    ev->destination = QORB_MODULE_CMDHANDLER;
    cmd_handler_module_receive_event(NULL, ev, NULL, NULL);
    qorb_event_release(ev);
    EXPECT_EQ("devsecret", key);
    EXPECT_EQ(0, from);
    EXPECT_TRUE(machines == std::vector<std::string>({"vm-a"}));
    EXPECT_TRUE(qorbtest::Exists(TAVRIN_LIST_CDF)) << "the list file came back";
    EXPECT_EQ(0, log.Count("vm-empty")) << "a folder without a document (a deleted machine) has nothing to load";
}

/* A reload that read a machine's document and waits (here at the work
 * budget) while a command applies a newer one leaves the newer one
 * applied.  Had the reload not read yet, it applies the newer one again:
 * either way the command's document is the one that runs. */
TEST_F(CmdConfig, ReloadNeverPutsBackAnOlderDocument)
{
    ASSERT_EQ(0, Run(ZvAmRqHdr::VM_CONFIG, "<AmSecurityConfig tenantId=\"3\"/>", "vm-a").rc);
    std::vector<std::string> machines;
    cmdpeers::Inspect(QORB_EVENT_DISPATCHER_VM_CONFIG, [&](qorb_event *ev) {
        machines.push_back(((const qorb_vm_config *)ev->payload)->vm_uuid);
    });
    cmdtest::LogCapture log;
    std::thread reload;
    {
        cmd_doc_work budget("test", CMD_DOC_WORK_BUDGET);
        ASSERT_TRUE(budget.held());
        reload = std::thread([] { zvam_reload(); });
        std::this_thread::sleep_for(std::chrono::milliseconds(200));   /* read, then waiting */
        EXPECT_EQ(0, Run(ZvAmRqHdr::VM_CONFIG, "<AmSecurityConfig tenantId=\"4\"/>", "vm-a").rc);
    }
    reload.join();
    EXPECT_TRUE(machines == std::vector<std::string>({"vm-a"})) << machines.size() << " applies";
    EXPECT_EQ(1, log.Count("amvmcfg.xml not reloaded: a command stored a newer one meanwhile"));
    zvam_reload();
    EXPECT_EQ(2u, machines.size()) << "a later reload applies the stored document";
}

/* What the reload reads, a plugin may have put in a machine's folder: a
 * pipe is not waited on, a link is not followed, and a document with a
 * value no command could send is not parsed; the other machines load. */
TEST_F(CmdConfig, ReloadReadsOnlyWhatACommandCouldHaveStored)
{
    dir_.Write("guests/vm-a/amvmcfg.xml", "<AmSecurityConfig tenantId=\"3\"/>");
    ASSERT_TRUE(qorbtest::MakeDirs(dir_.Path("guests/vm-fifo")));
    ASSERT_EQ(0, mkfifo(dir_.Path("guests/vm-fifo/amvmcfg.xml").c_str(), 0600));
    dir_.Write("elsewhere/amvmcfg.xml", "<AmSecurityConfig tenantId=\"4\"/>");
    ASSERT_EQ(0, symlink(dir_.Path("elsewhere").c_str(), dir_.Path("guests/vm-link").c_str()));
    dir_.Write("guests/vm-big/amvmcfg.xml",
               "<AmSecurityConfig excludedScanFileList=\"" + std::string(CMD_DOC_VALUE_MAX + 1, 'x') + "\"/>");
    /* stored before the reader refused undefined entities */
    dir_.Write("guests/vm-nbsp/amvmcfg.xml", "<AmSecurityConfig tenantId=\"5&nbsp;\"/>");
    std::vector<std::string> machines;
    cmdpeers::Inspect(QORB_EVENT_DISPATCHER_VM_CONFIG, [&](qorb_event *ev) {
        machines.push_back(((const qorb_vm_config *)ev->payload)->vm_uuid);
    });
    cmdtest::LogCapture log;
    zvam_reload();
    EXPECT_TRUE(machines == std::vector<std::string>({"vm-a"}));
    EXPECT_EQ(1, log.Count("could not load vm config from ../guests/vm-fifo/amvmcfg.xml"));
    EXPECT_EQ(1, log.Count("could not load vm config from ../guests/vm-big/amvmcfg.xml"));
    EXPECT_EQ(1, log.Count("refused: a value of more than"));
    EXPECT_EQ(1, log.Count("could not load vm config from ../guests/vm-nbsp/amvmcfg.xml"));
    EXPECT_EQ(1, log.Count("[AMCMDIPC] stored ../guests/vm-nbsp/amvmcfg.xml refused: attribute "
                           "\"tenantId\" of element \"AmSecurityConfig\": the value holds \"&nbsp;\""));
}

/* The first global configuration re-applies the stored machines while it
 * holds its share of the work budget; a reload that began meanwhile waits
 * for that budget for a stored machine.  The command leaves the machines
 * to that reload instead of waiting for it: both end, and the machine is
 * applied after the global configuration. */
TEST_F(CmdConfig, FirstGlobalConfigurationAndAReloadNeverWaitForEachOther)
{
    /* Blanks inside the tag weigh the documents without a large value. */
    const std::string machine = "<AmSecurityConfig" + std::string(9 << 20, ' ') + " tenantId=\"3\"/>";
    ASSERT_EQ(0, Run(ZvAmRqHdr::VM_CONFIG, machine, "vm-a").rc);
    std::thread reload;
    std::atomic<bool> reload_done(false);
    cmdpeers::Inspect(QORB_EVENT_DISPATCHER_GLOBAL_CONFIG, [&](qorb_event *) {
        if (reload.joinable())
            return;
        /* Started while the command holds its share: the reload applies
         * the global document, then waits for the budget for vm-a. */
        reload = std::thread([&] {
            zvam_reload();
            reload_done.store(true);
        });
    });
    std::vector<std::string> machines;
    cmdpeers::Inspect(QORB_EVENT_DISPATCHER_VM_CONFIG, [&](qorb_event *ev) {
        machines.push_back(((const qorb_vm_config *)ev->payload)->vm_uuid);
    });
    cmdpeers::Take();
    cmdtest::LogCapture log;
    auto answer = std::async(std::launch::async, [&] {
        return Run(ZvAmRqHdr::GLOBAL_CONFIG, GlobalDoc(std::string(12 << 20, ' '))).rc;
    });
    bool answered = answer.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    bool reloaded = qorbtest::WaitFor([&] { return reload_done.load(); });
    if (!answered || !reloaded)
        am_cmd_handler_stop.store(1);   /* ends the waits, so that the test can end */
    EXPECT_TRUE(answered) << "the command waited for the reload";
    EXPECT_TRUE(reloaded) << "the reload waited for the command";
    EXPECT_EQ(0, answer.get());
    reload.join();
    cmdpeers::Reset();
    EXPECT_FALSE(machines.empty()) << "vm-a is handed on again";
}

/* A deleted machine's stored document goes with it: no later reload
 * brings it back, nor one that read the document before the delete. */
TEST_F(CmdConfig, DeletedMachineStaysDeleted)
{
    ASSERT_EQ(0, Run(ZvAmRqHdr::VM_CONFIG, "<AmSecurityConfig tenantId=\"3\"/>", "vm-a").rc);
    ASSERT_TRUE(qorbtest::MakeDirs("../guests/vm-b"));
    ASSERT_EQ(0, Run(ZvAmRqHdr::VM_CONFIG, "<AmSecurityConfig tenantId=\"3\"/>", "vm-b").rc);
    std::vector<std::string> machines;
    cmdpeers::Inspect(QORB_EVENT_DISPATCHER_VM_CONFIG, [&](qorb_event *ev) {
        machines.push_back(((const qorb_vm_config *)ev->payload)->vm_uuid);
    });
    ASSERT_EQ(0, Run(ZvAmRqHdr::DELETE_VM, "", "vm-a").rc);
    EXPECT_FALSE(qorbtest::Exists("../guests/vm-a/amvmcfg.xml"));
    zvam_reload();
    EXPECT_EQ((std::vector<std::string>{"vm-b"}), machines);

    /* A reload that read vm-b and waits at the budget meets the delete. */
    machines.clear();
    cmdtest::LogCapture log;
    std::thread reload;
    {
        cmd_doc_work budget("test", CMD_DOC_WORK_BUDGET);
        ASSERT_TRUE(budget.held());
        reload = std::thread([] { zvam_reload(); });
        std::this_thread::sleep_for(std::chrono::milliseconds(200));   /* read, then waiting */
        EXPECT_EQ(0, Run(ZvAmRqHdr::DELETE_VM, "", "vm-b").rc);
    }
    reload.join();
    EXPECT_TRUE(machines.empty()) << machines.size() << " applies";
    zvam_reload();
    EXPECT_TRUE(machines.empty());

    /* A document that cannot be removed keeps the machine: -1, and the
     * dispatcher is not told. */
    ASSERT_TRUE(qorbtest::MakeDirs("../guests/vm-c/amvmcfg.xml"));
    cmdpeers::Take();
    EXPECT_EQ(-1, Run(ZvAmRqHdr::DELETE_VM, "", "vm-c").rc);
    EXPECT_TRUE(cmdpeers::Of(cmdpeers::Take(), QORB_EVENT_DISPATCHER_DELETE_VM).empty());
    EXPECT_EQ(0, Run(ZvAmRqHdr::DELETE_VM, "", "vm-none").rc) << "nothing stored: nothing to remove";
    /* A delete the dispatcher refuses (its scan control being replaced)
     * answers -1 and keeps the machine: its document is put back, and the
     * next reload applies it. */
    ASSERT_TRUE(qorbtest::MakeDirs("../guests/vm-d"));
    ASSERT_EQ(0, Run(ZvAmRqHdr::VM_CONFIG, "<AmSecurityConfig tenantId=\"4\"/>", "vm-d").rc);
    cmdpeers::Refuse(QORB_EVENT_DISPATCHER_DELETE_VM, 3);
    EXPECT_EQ(-1, Run(ZvAmRqHdr::DELETE_VM, "", "vm-d").rc);
    EXPECT_EQ("<AmSecurityConfig tenantId=\"4\"/>", qorbtest::ReadFile("../guests/vm-d/amvmcfg.xml"));
    EXPECT_FALSE(qorbtest::Exists("../guests/vm-d/amvmcfg.xml.deleted"));
    cmdpeers::Reset();
    machines.clear();
    cmdpeers::Inspect(QORB_EVENT_DISPATCHER_VM_CONFIG, [&](qorb_event *ev) {
        machines.push_back(((const qorb_vm_config *)ev->payload)->vm_uuid);
    });
    zvam_reload();
    EXPECT_EQ((std::vector<std::string>{"vm-d"}), machines);
    EXPECT_EQ(0, Run(ZvAmRqHdr::DELETE_VM, "", "vm-d").rc);
    EXPECT_FALSE(qorbtest::Exists("../guests/vm-d/amvmcfg.xml"));
    EXPECT_FALSE(qorbtest::Exists("../guests/vm-d/amvmcfg.xml.deleted"));
    /* The host's empty id names no folder: nothing beside the machines'
     * folders is removed. */
    qorbtest::WriteFile("../guests/amvmcfg.xml", "not a machine's");
    EXPECT_EQ(0, Run(ZvAmRqHdr::DELETE_VM, "", "").rc);
    EXPECT_TRUE(qorbtest::Exists("../guests/amvmcfg.xml"));
    cmdpeers::Reset();
}

/* What a configuration command answers 0 for, the next start's reader
 * takes: a rewrite that grows past the value bound ('>' is written as
 * "&gt;") and a version the version file cannot keep whole are refused,
 * and the stored document stays. */
TEST_F(CmdConfig, WhatIsStoredPassesTheReaderOfTheNextStart)
{
    ASSERT_EQ(0, Run(ZvAmRqHdr::GLOBAL_CONFIG, GlobalDoc("hostName=\"before\"")).rc);
    const std::string before = qorbtest::ReadFile("amgblcfg.xml");
    const std::string grows = "hostName=\"" + std::string(CMD_DOC_VALUE_MAX / 2, '>') + "\"";
    /* As many elements as a document may hold: the rewrite adds the ones
     * it always writes, and the start would refuse it. */
    std::string full = "<SuspiciousObjects>";
    for (int i = 0; i < 100000 - 2; i++)
        full += "<SuspiciousObject/>";
    full += "</SuspiciousObjects>";
    const struct {
        std::string attrs, children;
    } cases[] = {
        {grows, ""},
        {"agentVersion=\"1.2.3.4-" + std::string(300, 'b') + "\"", ""},
        {"agentVersion=\"1.2.3.4-" + std::string(256 - 8, 'b') + "\"", ""},
        {"agentVersion=\"1.2.3.4-beta 2\"", ""},
        {"", full},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.attrs.substr(0, 40) + k.children.substr(0, 40));
        std::string doc = "<AmGlobalConfig " + k.attrs + ">" + k.children + "</AmGlobalConfig>";
        EXPECT_EQ(-1, Run(ZvAmRqHdr::GLOBAL_CONFIG, doc).rc);
        EXPECT_EQ(before, qorbtest::ReadFile("amgblcfg.xml"));
    }
    EXPECT_EQ(0, Run(ZvAmRqHdr::GLOBAL_CONFIG, "<AmGlobalConfig agentVersion=\"1.2.3.4-beta2\"/>").rc);

    /* The longest version is written whole and read back by the start;
     * one that differs only past its first 128 bytes is another. */
    const std::string longest = "1.2.3.4-" + std::string(255 - 8, 'c');
    for (const std::string &tail : {std::string(255 - 8, 'c'), std::string(140, 'c')}) {
        const std::string version = "1.2.3.4-" + tail;
        SCOPED_TRACE(version.size());
        auto set = Run(ZvAmRqHdr::GLOBAL_CONFIG, "<AmGlobalConfig agentVersion=\"" + version + "\"/>");
        EXPECT_EQ(0, set.rc);
        EXPECT_NE(std::string::npos, set.text.find("UpdateComponent")) << "a new version is told";
        EXPECT_EQ(version + '\0', qorbtest::ReadFile(QORBPrefix::GetInstance()->GetAgentVersionFilePath()));
        AgentVersion::GetInstance()->SetAgentVersion("1.0.0.0");
        EXPECT_TRUE(AgentVersion::GetInstance()->ReadAgentVersionFromFile());
        std::string read;
        AgentVersion::GetInstance()->GetAgentFullVersionString(read);
        EXPECT_EQ(version, read);
    }
}

/* An empty machine document is taken (a machine without settings) and
 * stored as sent: the next start's reload takes it as well. */
TEST_F(CmdConfig, EmptyMachineDocumentIsReloaded)
{
    ASSERT_EQ(0, Run(ZvAmRqHdr::VM_CONFIG, "", "vm-a").rc);
    std::vector<std::string> machines;
    cmdpeers::Inspect(QORB_EVENT_DISPATCHER_VM_CONFIG, [&](qorb_event *ev) {
        machines.push_back(((const qorb_vm_config *)ev->payload)->vm_uuid);
    });
    cmdtest::LogCapture log;
    zvam_reload();
    cmdpeers::Reset();
    EXPECT_EQ((std::vector<std::string>{"vm-a"}), machines);
    EXPECT_EQ(0, log.Count("not loaded"));
}

/* A stored document the reload cannot read is said: the status counts it
 * until a command stores that machine's document again. */
TEST_F(CmdConfig, StatusSaysWhenAStoredDocumentWasNotLoaded)
{
    auto status = [] { return Run(ZvAmRqHdr::GET_ZVVA_STATUS, "").text; };
    zvam_reload();   /* forgets what an earlier test's reload refused */
    EXPECT_EQ(std::string::npos, status().find("storedConfigsNotLoaded"));
    dir_.Write("guests/vm-nbsp/amvmcfg.xml", "<AmSecurityConfig tenantId=\"5&nbsp;\"/>");
    cmdtest::LogCapture log;
    zvam_reload();
    EXPECT_NE(std::string::npos, status().find("storedConfigsNotLoaded=\"1\"")) << status();
    EXPECT_EQ(1, log.Count("1 stored configuration(s) not loaded"));
    /* Still said while a later reload runs (here read, then waiting at
     * the budget). */
    auto budget = std::make_unique<cmd_doc_work>("test", CMD_DOC_WORK_BUDGET);
    ASSERT_TRUE(budget->held());
    std::thread reload([] { zvam_reload(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_NE(std::string::npos, status().find("storedConfigsNotLoaded=\"1\"")) << status();
    budget.reset();
    reload.join();
    ASSERT_EQ(0, Run(ZvAmRqHdr::VM_CONFIG, "<AmSecurityConfig tenantId=\"5\"/>", "vm-nbsp").rc);
    EXPECT_EQ(std::string::npos, status().find("storedConfigsNotLoaded")) << status();
}

/* A machine document stored before a negative cache expiry was refused
 * still loads: its policy keeps nothing, as the wrapped value did, and the
 * log says so. */
TEST_F(CmdConfig, StoredNegativeCacheExpiryLoadsAndIsSaid)
{
    dir_.Write("guests/vm-a/amvmcfg.xml", "<AmSecurityConfig tenantId=\"3\"><ScanCachePolicys>"
                                          "<ScanCachePolicy id=\"4\" expiryTimeSecs=\"-5\"/>"
                                          "</ScanCachePolicys></AmSecurityConfig>");
    std::vector<std::string> machines;
    cmdpeers::Inspect(QORB_EVENT_DISPATCHER_VM_CONFIG, [&](qorb_event *ev) {
        machines.push_back(((const qorb_vm_config *)ev->payload)->vm_uuid);
    });
    cmdtest::LogCapture log;
    zvam_reload();
    EXPECT_TRUE(machines == std::vector<std::string>({"vm-a"}));
    EXPECT_EQ(1, log.Count("scan cache policy 4: expiryTimeSecs -5 is negative: entries expire at once"));
    scancache_policy_s *policy = scancache_policy_get(3, 4);
    ASSERT_NE(nullptr, policy);
    EXPECT_EQ(0u, policy->expiry);
    scancache_policy_put(policy);
}

/* The files a global configuration reads besides its body, the agent
 * version file and the suspicious-object list files, are read only when
 * regular: a FIFO in their place holds neither the command nor, through
 * it, the stop.  A list file or version file that cannot be replaced
 * refuses the command before anything is stored.  Should a command hang,
 * the FIFO is opened from here after a bound, so that the test ends and
 * fails. */
TEST_F(CmdConfig, FifoInPlaceOfAFileReadHoldsNoCommand)
{
    const std::string version = QORBPrefix::GetInstance()->GetAgentVersionFilePath();
    const struct {
        std::string fifo;
        int rc;
        const char *log;
    } cases[] = {
        {version, -1, "cmd_handler - writing agent version file"},
        {TAVRIN_LIST_CDF, -1, "[write_tavrin_list_data] TavrinListCDF.dat cannot be read or replaced: Invalid argument"},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.fifo);
        unlink(k.fifo.c_str());
        unlink("amgblcfg.xml");
        ASSERT_EQ(0, mkfifo(k.fifo.c_str(), 0600));
        cmdtest::LogCapture log;
        std::atomic<int> rc(1);
        std::thread command([&] { rc = Run(ZvAmRqHdr::GLOBAL_CONFIG, GlobalDoc("hostName=\"fifo\"", kList)).rc; });
        bool answered = true;
        for (int i = 0; rc.load() == 1; i++) {
            answered = i < 3000;
            int fd = answered ? -1 : open(k.fifo.c_str(), O_WRONLY | O_NONBLOCK);   /* ends a reader's wait */
            if (fd >= 0)
                close(fd);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        command.join();
        ASSERT_TRUE(answered) << "the command waited on a FIFO";
        EXPECT_EQ(k.rc, rc.load());
        EXPECT_EQ(1, log.Count(k.log));
        EXPECT_EQ(k.rc == 0, qorbtest::Exists("amgblcfg.xml"));
        struct stat st;
        EXPECT_EQ(0, lstat(k.fifo.c_str(), &st));
        EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "left as it was";
        unlink(k.fifo.c_str());
    }
}

TEST_F(CmdConfig, UndecipherableSecretIsAppliedAsStored)
{
    qorbtest::WriteFile("amgblcfg.xml", GlobalDoc("jqdDeviceKey=\"$crypto$00ff\""));
    std::string key;
    cmdpeers::Inspect(QORB_EVENT_DISPATCHER_GLOBAL_CONFIG, [&](qorb_event *ev) {
        const qorb_global_config *g = (const qorb_global_config *)ev->payload;
        key = g->jqd_device_key != NULL ? g->jqd_device_key : "";
    });
    cmdtest::LogCapture log;
    zvam_reload();
    EXPECT_EQ("$crypto$00ff", key);
    EXPECT_EQ(1, log.Count("[AMCMDIPC] could not decrypt jqdDeviceKey"));
}

TEST_F(CmdConfig, NotificationsQueuePerMachine)
{
    for (int i = 0; i < 101; i++)
        ASSERT_EQ(0, Run(ZvAmRqHdr::NOTIFY, "n" + std::to_string(i), "vm-n").rc);
    ASSERT_EQ(0, Run(ZvAmRqHdr::NOTIFY, "n50", "vm-n").rc);
    std::list<std::string> out = {"mine"};
    ASSERT_EQ(0, zvam_get_notifications("vm-n", &out));
    ASSERT_EQ(101u, out.size());
    EXPECT_EQ("n1", out.front()) << "the 101st dropped the first";
    EXPECT_EQ("mine", out.back());
    std::list<std::string> none;
    ASSERT_EQ(0, zvam_get_notifications("vm-n", &none));
    EXPECT_TRUE(none.empty());
}

/* A machine configured before the first global configuration reaches
 * scan control again once that one has started its first generation;
 * later global configurations hand on no machine again. */
TEST_F(CmdConfig, MachinesStoredBeforeTheFirstGlobalConfigurationAreHandedOnAgain)
{
    qorbtest::MakeDirs("../guests/vm-b");
    ASSERT_EQ(0, Run(ZvAmRqHdr::VM_CONFIG, MachineDoc(2, 1), "vm-a").rc);
    ASSERT_EQ(0, Run(ZvAmRqHdr::VM_CONFIG, MachineDoc(3, 2), "vm-b").rc);
    cmdpeers::Take();
    ASSERT_EQ(0, Run(ZvAmRqHdr::GLOBAL_CONFIG, GlobalDoc("cpuUsage=\"L\"")).rc);
    std::vector<std::string> machines;
    bool global_first = false;
    for (const cmdpeers::Seen &e : cmdpeers::Take()) {
        if (e.event == QORB_EVENT_DISPATCHER_GLOBAL_CONFIG)
            global_first = machines.empty();
        if (e.event == QORB_EVENT_DISPATCHER_VM_CONFIG)
            machines.push_back(((const qorb_vm_config *)e.payload.data())->vm_uuid);
    }
    EXPECT_TRUE(global_first);
    std::sort(machines.begin(), machines.end());
    EXPECT_EQ((std::vector<std::string>{"vm-a", "vm-b"}), machines);
    ASSERT_EQ(0, Run(ZvAmRqHdr::GLOBAL_CONFIG, GlobalDoc("cpuUsage=\"EL\"")).rc);
    EXPECT_TRUE(cmdpeers::Of(cmdpeers::Take(), QORB_EVENT_DISPATCHER_VM_CONFIG).empty());
}

/* Notes nobody takes are bounded: a note larger than a machine may keep
 * is refused, a machine's new notes push out its oldest, and once all
 * machines together hold the whole bound, a further note is refused and
 * nothing kept.  The figure of memory kept goes to the output. */
TEST_F(CmdConfig, NotificationsAreBounded)
{
    const size_t mb = 1u << 20;
    cmdtest::LogCapture log;
    EXPECT_EQ(-1, Run(ZvAmRqHdr::NOTIFY, std::string(mb + 1, 'x'), "vm-big").rc);
    EXPECT_EQ(1, log.Count("vm[vm-big] notification of 1048577 bytes refused"));
    std::list<std::string> out;
    ASSERT_EQ(0, zvam_get_notifications("vm-big", &out));
    EXPECT_TRUE(out.empty());

    const long long rss_before = qorbtest::ProcStatusValue(0, "VmRSS");
    std::string note(mb, 'n');
    for (int i = 0; i < 80; i++) {
        note[0] = (char)('a' + i % 26);
        note[1] = (char)('a' + i / 26 % 26);
        EXPECT_EQ(0, Run(ZvAmRqHdr::NOTIFY, note, ("vm-" + std::to_string(i % 8)).c_str()).rc);
    }
    const long long rss_after = qorbtest::ProcStatusValue(0, "VmRSS");
    /* Under AddressSanitizer freed blocks wait in its quarantine and count. */
    printf("80 notes of 1 MB for 8 machines: RSS %lld kB before, %lld kB after\n", rss_before, rss_after);
    for (int m = 0; m < 8; m++) {
        out.clear();
        ASSERT_EQ(0, zvam_get_notifications(("vm-" + std::to_string(m)).c_str(), &out));
        ASSERT_EQ(1u, out.size()) << "one note of 1 MB fills a machine's share";
        EXPECT_EQ(72 + m, (out.front()[1] - 'a') * 26 + (out.front()[0] - 'a')) << "the last note";
    }

    /* 16 machines of 1 MB fill the whole bound: the 17th is refused. */
    for (int m = 0; m < 16; m++)
        ASSERT_EQ(0, Run(ZvAmRqHdr::NOTIFY, note, ("vm-" + std::to_string(m)).c_str()).rc);
    EXPECT_EQ(-1, Run(ZvAmRqHdr::NOTIFY, "small", "vm-16").rc);
    EXPECT_EQ(1, log.Count("vm[vm-16] notification of 5 bytes refused: 16777216 bytes of notes are waiting"));
    out.clear();
    ASSERT_EQ(0, zvam_get_notifications("vm-16", &out));
    EXPECT_TRUE(out.empty());
    /* A machine taken away frees its share. */
    ASSERT_EQ(0, zvam_get_notifications("vm-3", &out));
    EXPECT_EQ(0, Run(ZvAmRqHdr::NOTIFY, "small", "vm-16").rc);
    for (int m = 0; m <= 16; m++)
        zvam_get_notifications(("vm-" + std::to_string(m)).c_str(), &out);
}

TEST_F(CmdConfig, StopProcessRefusesEveryLaterCommand)
{
    cmdpeers::Take();
    EXPECT_EQ(0, Run(ZvAmRqHdr::STOP_PROCESS, "").rc);
    EXPECT_EQ(-1, Run(ZvAmRqHdr::GET_ZVVA_STATUS, "").rc);
    EXPECT_EQ(-1, Run(ZvAmRqHdr::SCAN_ENQUEUE_MANUAL, "").rc);
    std::vector<cmdpeers::Seen> seen;
    for (int i = 0; i < 3000 && cmdpeers::Of(seen, QORB_EVENT_MAIN_EXIT).empty(); i++) {
        for (const cmdpeers::Seen &s : cmdpeers::Take())
            seen.push_back(s);
        usleep(10000);
    }
    EXPECT_EQ(1u, cmdpeers::Of(seen, QORB_EVENT_MAIN_EXIT).size());
    EXPECT_TRUE(cmdpeers::Of(seen, QORB_EVENT_ODSCAN_START_SCAN).empty());
}

/* Names that could reach outside the machine's quarantine folder never
 * reach scan control. */
TEST_F(CmdConfig, QuarantineNamesAreChecked)
{
    const std::string long_name(1100, 'q');
    for (const std::string &name : {std::string("../../x"), std::string("a/b"), std::string(".."),
                                    std::string("."), std::string(""), long_name}) {
        EXPECT_EQ(-1, Run(ZvAmRqHdr::QUARANTINE_FILE_DELETE, name, "vm-a").rc) << name;
        EXPECT_EQ(-1, Run(ZvAmRqHdr::QUARANTINE_FILE_RESTORE, name, "vm-a").rc) << name;
    }
    EXPECT_TRUE(cmdpeers::Take().empty());
    cmdpeers::Answer(QORB_EVENT_SCANENGINE_QUARANTINE_FILE_DELETE, cmdpeers::Int32(7));
    EXPECT_EQ(7, Run(ZvAmRqHdr::QUARANTINE_FILE_DELETE, "abc.qtn", "vm-a").rc);
    std::vector<cmdpeers::Seen> seen = cmdpeers::Take();
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ(1024u, seen[0].payload.size());
    EXPECT_STREQ("../guests/vm-a/quarantined/abc.qtn", seen[0].payload.c_str());
    /* No answer, or one shorter than an int32: nothing is known to be
     * done, so the command fails and says why. */
    cmdtest::LogCapture log;
    cmdpeers::Answer(QORB_EVENT_SCANENGINE_QUARANTINE_FILE_RESTORE, std::string("\x05\x00", 2));
    EXPECT_EQ(-1, Run(ZvAmRqHdr::QUARANTINE_FILE_RESTORE, "abc", "vm-a").rc);
    EXPECT_EQ(1, log.Count("cmd_handler - am_quarantine_file_restore() failed: no answer from scan control"));
    EXPECT_EQ(0, log.Count("[abc] done"));
}

TEST_F(CmdConfig, ScanStartAndStopRequests)
{
    cmdpeers::Answer(QORB_EVENT_ODSCAN_START_SCAN, cmdpeers::Int32(5));
    cmdtest::LogCapture log;
    EXPECT_EQ(-1, Run(ZvAmRqHdr::SCAN_ENQUEUE_MANUAL, "", "vm-a").rc) << "the module's code is no answer";
    EXPECT_EQ(1, log.Count("cmd_handler - start_am_scan(manual) failed: 5"));
    cmdpeers::Reset();
    EXPECT_EQ(0, Run(ZvAmRqHdr::IM_SCAN_ENQUEUE_INCREMENTAL, "", "vm-a").rc);
    EXPECT_EQ(0, Run(ZvAmRqHdr::SCAN_CANCEL, "", "vm-a").rc);
    std::vector<cmdpeers::Seen> seen = cmdpeers::Take();
    ASSERT_EQ(3u, seen.size());
    const struct {
        uint32_t event;
        int32_t type, profile;
    } want[] = {{QORB_EVENT_ODSCAN_START_SCAN, 2, 2}, {QORB_EVENT_ODSCAN_START_SCAN, 5, 3},
                {QORB_EVENT_ODSCAN_STOP_SCAN, 2, 0}};
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(want[i].event, seen[i].event);
        ASSERT_EQ(64u, seen[i].payload.size());
        EXPECT_STREQ("vm-a", seen[i].payload.c_str());
        int32_t type, profile;
        memcpy(&type, seen[i].payload.data() + 48, 4);
        memcpy(&profile, seen[i].payload.data() + 52, 4);
        EXPECT_EQ(want[i].type, type);
        EXPECT_EQ(want[i].profile, profile);
    }
}

/* A module that refuses a request by its receive return refused the
 * command: the answer is not 0, and no "done" line claims otherwise.  A
 * module's own code is no answer of the scan, machine and pattern
 * commands: they answer -1. */
TEST_F(CmdConfig, ModuleRefusalIsTheAnswer)
{
    const std::string four = cmdpeers::Int32(1);
    const struct {
        int32_t code;
        uint32_t event;
        std::string body;
        int32_t answer;
    } cases[] = {
        {ZvAmRqHdr::SCAN_ENQUEUE_SCHEDULED, QORB_EVENT_ODSCAN_START_SCAN, "", -1},
        {ZvAmRqHdr::SCAN_ENQUEUE_MANUAL, QORB_EVENT_ODSCAN_START_SCAN, "", -1},
        {ZvAmRqHdr::IM_SCAN_ENQUEUE_BASELINE, QORB_EVENT_ODSCAN_START_SCAN, "", -1},
        {ZvAmRqHdr::IM_SCAN_ENQUEUE_INCREMENTAL, QORB_EVENT_ODSCAN_START_SCAN, "", -1},
        {ZvAmRqHdr::SCAN_CANCEL, QORB_EVENT_ODSCAN_STOP_SCAN, "", -1},
        {ZvAmRqHdr::STOP_VM, QORB_EVENT_COMMON_STOP_VM, "", -1},
        {ZvAmRqHdr::VMOTION_SAVE, QORB_EVENT_DISPATCHER_VMOTION_SAVE, "", -1},
        {ZvAmRqHdr::VMOTION_RESTORE, QORB_EVENT_COMMON_VMOTION_RESTORE, "", -1},
        {ZvAmRqHdr::DELETE_VM, QORB_EVENT_DISPATCHER_DELETE_VM, "", -1},
        {ZvAmRqHdr::UPDATE_PATTERN, QORB_EVENT_DISPATCHER_PATTERN_UPDATE, "", -1},
        {ZvAmRqHdr::SAPSCAN_ABILITY, QORB_EVENT_SAP_SET_ABILITY, four, 4},
        {ZvAmRqHdr::SELF_PROTECTION, QORB_EVENT_RTS_ADAPTER_SELF_PROTECTION, four, 4},
        {ZvAmRqHdr::QUARANTINE_FILE_DELETE, QORB_EVENT_SCANENGINE_QUARANTINE_FILE_DELETE, "abc.qtn", 4},
        {ZvAmRqHdr::RECOMMENDATION_SCAN, QORB_EVENT_RECOMMENDATION_SCAN_START, "{}", 4},
        {ZvAmRqHdr::RTS_SCHEDULE_CHECK, QORB_EVENT_DISPATCHER_RTS_SCHEDULE_CHECK, "", -1},
        {ZvAmRqHdr::GET_RTS_TOPN_SCANNED_FILES, QORB_EVENT_SCANENGINE_GET_TOPN_SCANNNED_FILES, "/x/topn", -1},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.code);
        cmdpeers::Reset();
        cmdpeers::Refuse(k.event, 4);
        cmdtest::LogCapture log;
        EXPECT_EQ(k.answer, Run(k.code, k.body, "vm-a").rc);
        EXPECT_EQ(1u, cmdpeers::Of(cmdpeers::Take(), k.event).size());
        EXPECT_EQ(0, log.Count(") done")) << "a done line for a refused request";
    }
    cmdpeers::Reset();
}

/* Engine updates while the main loop is busy: one reload may run and one
 * more wait, which takes every later update too; no third is queued, so a
 * burst of requests never holds the main loop (and the stop) for long.
 * (Here no main loop takes the requests off its queue, so they stay
 * pending: the daemon's run shows that a done reload makes room again.) */
TEST_F(CmdConfig, EngineReloadsAreCoalesced)
{
    /* Shared with the inspector, which may still run on the event thread
     * when the test ends. */
    auto hold = std::make_shared<std::mutex>();
    hold->lock();
    cmdpeers::Inspect(QORB_EVENT_MAIN_RELOAD_MODULE, [hold](qorb_event *) { std::lock_guard<std::mutex> wait(*hold); });
    for (int i = 0; i < 50; i++)
        EXPECT_EQ(0, Run(ZvAmRqHdr::UPDATE_ENGINE, "").rc);
    hold->unlock();
    std::vector<cmdpeers::Seen> seen;
    for (int i = 0; i < 200 && cmdpeers::Of(seen, QORB_EVENT_MAIN_RELOAD_MODULE).size() < 2; i++) {
        for (const cmdpeers::Seen &s : cmdpeers::Take())
            seen.push_back(s);
        usleep(10000);
    }
    usleep(100000);
    for (const cmdpeers::Seen &s : cmdpeers::Take())
        seen.push_back(s);
    EXPECT_EQ(2u, cmdpeers::Of(seen, QORB_EVENT_MAIN_RELOAD_MODULE).size());
    cmdpeers::Reset();
}

/* Pattern links that cannot all be made are no update: the answer says
 * so and the modules are not told of one. */
TEST_F(CmdConfig, PatternUpdateWithoutItsLinksIsRefused)
{
    dir_.Write("patterns/p.1", "p");
    qorbtest::WriteFile("p.1", "a file of ours in the link's place");
    EXPECT_EQ(-1, Run(ZvAmRqHdr::UPDATE_PATTERN, "").rc);
    EXPECT_TRUE(cmdpeers::Of(cmdpeers::Take(), QORB_EVENT_DISPATCHER_PATTERN_UPDATE).empty());
    ASSERT_EQ(0, unlink("p.1"));
    EXPECT_EQ(0, Run(ZvAmRqHdr::UPDATE_PATTERN, "").rc);
    EXPECT_EQ(1u, cmdpeers::Of(cmdpeers::Take(), QORB_EVENT_DISPATCHER_PATTERN_UPDATE).size());
}

TEST_F(CmdConfig, ScanStatusFromTheMachineQuery)
{
    const int32_t words[9] = {3, 9, 5, 2, 1, 1, 0, 12, 0};
    /* Words nobody filled are the sender's own: no status. */
    EXPECT_EQ(-1, Run(ZvAmRqHdr::SCAN_GET_STATUS, "", "vm-a").rc);
    cmdpeers::Inspect(QORB_EVENT_DISPATCHER_QUERY_VM, [&](qorb_event *ev) {
        EventDispatchResult *r = (EventDispatchResult *)ev->reply;
        memcpy(r->data, words, sizeof(words));
        r->result = 0;
    });
    Answer a = Run(ZvAmRqHdr::SCAN_GET_STATUS, "", "vm-a");
    ASSERT_EQ(0, a.rc);
    ZvaPluginAm::CAmStatus st;
    wxMemoryInputStream in(a.text.data(), a.text.size());
    ASSERT_EQ(0, st.FromXML(in)) << a.text;
    EXPECT_EQ(2, st.m_scanType);
    EXPECT_EQ(4, st.m_scanStatus);
    EXPECT_EQ(1, st.m_imScanType);
    EXPECT_EQ(2, st.m_imScanStatus);
    EXPECT_EQ(1, st.m_rcScanStatus);
    EXPECT_TRUE(st.m_isScanning);
    EXPECT_EQ(1, st.m_driverOfflineReason);
    /* A reply the dispatcher did not make valid is no status. */
    cmdpeers::Inspect(QORB_EVENT_DISPATCHER_QUERY_VM, [&](qorb_event *ev) {
        ((EventDispatchResult *)ev->reply)->type = 1;
        ((EventDispatchResult *)ev->reply)->result = 0;
    });
    EXPECT_EQ(-1, Run(ZvAmRqHdr::SCAN_GET_STATUS, "", "vm-a").rc);
}

TEST_F(CmdConfig, SapStatusNeedsItsSixCounters)
{
    std::string counters;
    for (uint64_t v : {1, 2, 3, 4, 5, 6})
        counters.append((const char *)&v, 8);
    cmdpeers::Answer(QORB_EVENT_SAP_GET_STATUS, counters);
    Answer a = Run(ZvAmRqHdr::SAP_GET_STATUS, "");
    EXPECT_EQ(0, a.rc);
    EXPECT_EQ("{\"session\":1,\"sessionRejected\":2,\"sessionTotal\":3,\"sessionLastTime\":4,\"scanTotal\":5,"
              "\"scanLastTime\":6}",
              a.text.substr(0, a.text.find('\0')));
    cmdpeers::Answer(QORB_EVENT_SAP_GET_STATUS, counters.substr(0, 47));
    EXPECT_EQ(-1, Run(ZvAmRqHdr::SAP_GET_STATUS, "").rc);
}

/* The synchronous manual scan always answers 0 with a report; the
 * manual-scan service is not among the partners here. */
TEST_F(CmdConfig, SyncScanReports)
{
    struct Case {
        const char *request;
        const char *report;
    } cases[] = {
        {"{\"batchID\":\"b1\",\"action\":1,\"fileLists\":[\"/a\"]}",
         "{\"errorCode\":254,\"numOfFileScanned\":0,\"numOfFileInfected\":0,\"infectedFiles\":[]}"},
        {"not json", "{\"errorCode\":254,\"numOfFileScanned\":0,\"numOfFileInfected\":0,\"infectedFiles\":[]}"},
        {"{\"batchID\":\"b1\",\"traceID\":\"t1\",\"action\":1,\"fileLists\":[\"/a\"]}",
         "{\"errorCode\":251,\"batchID\":\"b1\",\"traceID\":\"t1\",\"numOfFileScanned\":0,\"numOfFileInfected\":0,"
         "\"infectedFiles\":[]}"},
    };
    for (const Case &k : cases) {
        Answer a = Run(ZvAmRqHdr::SCAN_SYNC_MANUAL, k.request);
        EXPECT_EQ(0, a.rc);
        EXPECT_EQ(k.report, a.text.substr(0, a.text.find('\0'))) << k.request;
    }
}

TEST(OdsSync, RequestConversion)
{
    qorb_ods_sync_request *rq = qorb_event_new_ods_sync_request();
    ASSERT_NE(nullptr, rq);
    const std::string trace(60, 't');
    const std::string text = "{\"batchID\":\"b\",\"traceID\":\"" + trace +
                             "\",\"action\":3,\"scanLargeFile\":1,\"fileLists\":[\"/x\",\"/y\"]}";
    ASSERT_EQ(0, convert_ods_sync_request(rq, text.c_str()));
    EXPECT_STREQ("b", rq->batch_id);
    EXPECT_EQ(trace.substr(0, 47), rq->trace_id);
    EXPECT_EQ(2, rq->action);
    EXPECT_EQ(1, rq->scan_large_file);
    ASSERT_EQ(2u, rq->n_file);
    EXPECT_STREQ("/y", rq->files[1]);
    qorb_event_free_ods_sync_request(rq);

    rq = qorb_event_new_ods_sync_request();
    const std::string too_long = "{\"batchID\":\"b\",\"traceID\":\"t\",\"action\":3,\"fileLists\":[\"" +
                                 std::string(1024, 'p') + "\"]}";
    EXPECT_EQ(-1, convert_ods_sync_request(rq, too_long.c_str()));
    qorb_event_free_ods_sync_request(rq);
}

TEST(OdsSync, ReportOfInfectedFiles)
{
    qorb_ods_sync_response *resp = qorb_event_new_ods_sync_response();
    ASSERT_NE(nullptr, resp);
    resp->num_scanned = 3;
    resp->num_infected = 2;
    qorb_ods_sync_infected_file *f1 = qorb_event_new_ods_sync_infected_file();
    qorb_ods_sync_infected_file *f2 = qorb_event_new_ods_sync_infected_file();
    f1->path = strdup("/a");
    f1->virus_name = strdup("V");
    f1->virus_major_type = 1;
    f1->action = 4;
    f1->quarantine_id = strdup("abc");
    f1->error_code = 2;
    f2->action = 99;
    f2->error_code = 7;
    f1->next = f2;
    resp->infected_files = f1;
    EXPECT_EQ("{\"errorCode\":0,\"numOfFileScanned\":3,\"numOfFileInfected\":2,\"infectedFiles\":["
              "{\"eventType\":\"am\",\"event\":{\"path\":\"/a\",\"virusName\":\"V\",\"virusMajorType\":1,\"action\":2,"
              "\"quarantineID\":\"abc.qtn\",\"errorCode\":0}},"
              "{\"eventType\":\"am\",\"event\":{\"path\":\"\",\"virusName\":\"\",\"virusMajorType\":0,\"action\":0,"
              "\"quarantineID\":\"\",\"errorCode\":7}}]}",
              convert_ods_sync_report(0, NULL, resp));
    EXPECT_EQ("{\"errorCode\":255,\"numOfFileScanned\":0,\"numOfFileInfected\":0,\"infectedFiles\":[]}",
              convert_ods_sync_report(255, NULL, NULL));
    qorb_event_free_ods_sync_response(resp);
}

}  // namespace
