/* The module manager over real module libraries: loading by the feature
 * map's file names, routing, the stop and unload order, faulty libraries,
 * argument strings, and unloading while events are being delivered. */
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "file_io.h"
#include "module_mgr.h"
#include "qorb_content_mgr.h"
#include "qorb_ctx_int.h"
#include "qorb_feature_mgr.h"
#include "qorb_log_capture.h"
#include "qorb_prefix.h"
#include "temp_dir.h"
#include "test_module.h"

using qorbtest::LogCapture;
using qorbtest::ReadFile;
using qorbtest::TempDir;
using qorbtest::WriteFile;

namespace {

// Each library here is symlinked from the build tree into the sandbox library folder. A name not
// in this list, such as libqorbtest_missing.so, therefore cannot be opened.
const char *const kLibraries[] = {"libqorbtest_alpha.so",     "libqorbtest_beta.so",
                                  "libqorbtest_gamma.so",     "libqorbtest_nosym.so",
                                  "libqorbtest_nulltable.so", "libqorbtest_noreceive.so",
                                  "libqorbtest_initfail.so"};

/* The sandbox that ZV_AGENT_ROOT names, with the test modules in its library
 * folder; made before the path service is first used. */
class Sandbox : public ::testing::Environment {
public:
    void SetUp() override
    {
        // QORB_BUILD_DIR must name the build tree that holds tests/modules. Without it the
        // environment stops before creating anything.
        const char *build = getenv("QORB_BUILD_DIR");
        ASSERT_NE(nullptr, build);
        // The root is exported before QORBPrefix's first GetLibDir call, so the library folder
        // resolves inside the temporary root.
        ASSERT_EQ(0, setenv("ZV_AGENT_ROOT", m_root->Path().c_str(), 1));
        std::string lib = QORBPrefix::GetInstance()->GetLibDir();
        ASSERT_EQ(0, g_mkdir_with_parents(lib.c_str(), 0755));
        for (const char *name : kLibraries)
            ASSERT_EQ(0, symlink((std::string(build) + "/tests/modules/" + name).c_str(),
                                 (lib + name).c_str()));
        // The runtime context is created once for the whole run, only after the module links
        // exist.
        ASSERT_NE(nullptr, init_qorb_ctx());
    }
    // Deleting the TempDir removes the sandbox root and every link in it after all tests have run.
    void TearDown() override { m_root.reset(); }

private:
    std::unique_ptr<TempDir> m_root{new TempDir()};
};

// Registering in a namespace-scope initializer runs before main. The resulting true lets each
// fixture assert that the environment was added; Google Test takes ownership of the object.
const bool kSandbox = (::testing::AddGlobalTestEnvironment(new Sandbox), true);

// Names are appended directly to GetLibDir, giving the full path under which the manager opens a
// library and reports it in log lines.
std::string LibPath(const char *name)
{
    return QORBPrefix::GetInstance()->GetLibDir() + name;
}

/* A module line of the feature map. */
std::string Module(const char *lib, uint32_t id, const std::string &args = "")
{
    // 32 bytes hold "0x", up to eight hex digits of a 32-bit ID and the terminator.
    char text[32];
    snprintf(text, sizeof(text), "0x%x", id);
    std::string line = std::string("<module name=\"") + lib + "\" id=\"" + text + "\"";
    // An empty args string leaves the attribute out entirely rather than writing args="".
    if (!args.empty())
        line += " args=\"" + args + "\"";
    return line + "/>";
}

std::string Feature(const char *name, const std::string &modules)
{
    return std::string("<feature name=\"") + name + "\">" + modules + "</feature>";
}

// alpha carries a 17-character argument string, which its init logs as args_len=17. alpha and beta
// form the CORE module set.
const std::string kCore = Module("libqorbtest_alpha.so", TESTMOD_ALPHA, "mode=fast,level=3") +
                          Module("libqorbtest_beta.so", TESTMOD_BETA);
const std::string kTest = Module("libqorbtest_gamma.so", TESTMOD_GAMMA);

class ModuleMgrTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(kSandbox);
        ASSERT_NE(nullptr, getcwd(m_cwd, sizeof(m_cwd)));
        // The manager writes modules.dmp into the working directory, so each test switches to its
        // own temporary folder and TearDown switches back.
        ASSERT_EQ(0, chdir(m_dir.Path().c_str()));   /* "modules.dmp" lands here */
    }
    void TearDown() override
    {
        // FeatureMgr and ModuleMgr are singletons that survive between tests, so every test
        // releases everything it loaded.
        m_mgr->ReleaseAllModules();
        EXPECT_EQ(0, chdir(m_cwd));
    }

    /* Loads the features through the content cipher and builds the map. */
    void LoadMap(const std::string &features)
    {
        // The features are wrapped in one product for platform 1, which matches the Init(1, false)
        // call below.
        std::string xml = "<?xml version=\"1.0\"?><featureset><product platform=\"1\">" +
                          features + "</product></featureset>";
        WriteFile(m_dir.Path("plain.xml"), xml);
        std::string map = m_dir.Path("feature_set_mapping.cfg");
        // The feature map is loaded from an enciphered file, so the plain XML goes through the
        // content manager first.
        ASSERT_TRUE(ContentMgr::GetInstance()->EncryptFile(m_dir.Path("plain.xml").c_str(),
                                                           map.c_str()));
        FeatureMgr *features_mgr = FeatureMgr::GetInstance();
        // Both maps are cleared before Init; otherwise modules from an earlier test's map would
        // still be listed.
        features_mgr->ClearModuleInfoMap();
        features_mgr->ClearFeatureSetMap();
        features_mgr->Init(1, false);
        ASSERT_TRUE(features_mgr->LoadFeatureSetMappingFile(map.c_str()));
        // The module manager is initialized last, from the map that was just loaded.
        ASSERT_TRUE(m_mgr->Init());
    }

    std::string Dump() { return ReadFile(m_dir.Path("modules.dmp")); }

    /* Lines holding text, in order, from the captured log. */
    static std::vector<std::string> Matching(LogCapture &log, const std::string &text)
    {
        std::vector<std::string> out;
        for (const std::string &line : log.Lines())
            if (line.find(text) != std::string::npos)
                out.push_back(line.substr(0, line.find(" | ", 12)));
        return out;
    }

    ModuleMgr *m_mgr = ModuleMgr::GetInstance();
    TempDir m_dir;
    char m_cwd[4096];
};

qorb_event *NewEvent(QORB_MODULE_ID dest, QORB_EVENT_ID id)
{
    // The event is allocated with no payload. Callers that attach a payload they own must detach
    // it before releasing the event.
    qorb_event *ev = qorb_event_alloc(0);
    ev->destination = dest;
    ev->source = QORB_MODULE_MAIN;
    ev->event_id = id;
    return ev;
}

/* Sends the call event to module id synchronously: fn runs inside its
 * receive operation on this thread. */
void CallInside(QORB_MODULE_ID id, void (*fn)(void *), void *arg, int touch_after)
{
    // The call record lives in this stack frame. The synchronous send returns only after receive
    // has run, and the payload is cleared before release so the event no longer points at this
    // frame.
    testmod_call call = {fn, arg, touch_after};
    qorb_event *ev = NewEvent(id, TESTMOD_CALL_EVENT(id));
    ev->payload = &call;
    ev->payload_size = sizeof(call);
    send_qorb_event_sync(ev);
    ev->payload = nullptr;
    qorb_event_release(ev);
}

bool LibraryOpen(const char *name)
{
    // RTLD_NOLOAD returns a handle only if the library is already mapped, and that extra reference
    // is dropped at once. A null result therefore means the manager has fully closed the library.
    void *handle = dlopen(LibPath(name).c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle != nullptr)
        dlclose(handle);
    return handle != nullptr;
}

/* Polls for a log line; the bound only turns a hang into a failure. */
bool WaitForLine(LogCapture &log, const std::string &text)
{
    // The loop polls every millisecond for up to 120 seconds.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!log.Has(text)) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

TEST_F(ModuleMgrTest, LoadsRoutesStopsAndUnloadsInDescendingOrder)
{
    // The AM feature names a library without get_qorb_operations. AM is not active at start, so
    // init and start still succeed and that module is only listed as STOPPED.
    LoadMap(Feature("CORE", kCore) + Feature("TEST", kTest) +
            Feature("AM", Module("libqorbtest_nosym.so", 0x702000)));
    LogCapture log;
    ASSERT_TRUE(m_mgr->InitAllModules());
    ASSERT_TRUE(m_mgr->StartAllModules());
    // The dump lists every module of the map in ascending ID order, with its state.
    EXPECT_EQ("[STARTED] MID=0x00700400\n[STARTED] MID=0x00701000\n"
              "[STARTED] MID=0x00701400\n[STOPPED] MID=0x00702000\n",
              Dump());
    EXPECT_TRUE(m_mgr->ActiveModulesReady());
    EXPECT_TRUE(m_mgr->IsModuleStarted(TESTMOD_BETA));
    EXPECT_FALSE(m_mgr->IsModuleStarted(0x702000));
    // 17 is the length of "mode=fast,level=3".
    EXPECT_EQ(1, log.Count("[zv_am/5] | [TESTMOD] 0x00700400 init args_len=17"));
    EXPECT_EQ(1, log.Count("[zv_am/5] | [MODULE] Load module " + LibPath("libqorbtest_alpha.so") +
                           " successfully"));

    /* Synchronous: the reply is there when the send returns. */
    qorb_event *ev = NewEvent(TESTMOD_ALPHA, 0x700405);
    ASSERT_EQ(0, send_qorb_event_sync(ev));
    ASSERT_NE(nullptr, ev->reply);
    EXPECT_STREQ("0x00700400:0x00700405", (const char *)ev->reply);
    qorb_event_release(ev);

    /* Asynchronous: delivered on a pool thread. */
    ev = NewEvent(TESTMOD_BETA, 0x701007);
    // The test releases its reference right after the asynchronous send and then waits for the
    // receiver's last log line.
    ASSERT_EQ(0, send_qorb_event_async(ev));
    qorb_event_release(ev);
    ASSERT_TRUE(WaitForLine(log, "[TESTMOD] 0x00701000 receive done"));
    EXPECT_EQ(1, log.Count("[TESTMOD] 0x00701000 receive 0x00701007 sync=0"));

    /* Unknown IDs and modules that are not started. */
    ev = NewEvent(0x7FF000, 0x7FF001);
    void *reply = nullptr;
    uint64_t size = 0;
    // An ID with no module yields -1. A known module that is not started yields 0 below, although
    // nothing reaches the module.
    EXPECT_EQ(-1, m_mgr->HandleEvent(ev, &reply, &size));
    EXPECT_EQ(1, log.Count("[zv_am/4] | Event to module ID 0x007ff000 is not found, skipped"));
    ev->destination = 0x702000;
    EXPECT_EQ(0, m_mgr->HandleEvent(ev, &reply, &size));
    qorb_event_release(ev);

    log.Clear();
    m_mgr->StopAllModules();
    // Stopping sends a disable-hook event to 0x119000. No module with that ID is registered here,
    // so routing logs "not found", yet the send itself is still logged as successful.
    EXPECT_EQ(1, log.Count("Event to module ID 0x00119000 is not found"));   /* disable hooks */
    EXPECT_EQ(1, log.Count("[zv_am/5] | Send disable hook event successfully"));
    // notify_stop reaches every started module first, then stop does; each pass runs in descending
    // ID order. The unloaded 0x702000 gets neither call.
    EXPECT_EQ((std::vector<std::string>{
                  "[zv_am/5] | [TESTMOD] 0x00701400 notify_stop",
                  "[zv_am/5] | [TESTMOD] 0x00701000 notify_stop",
                  "[zv_am/5] | [TESTMOD] 0x00700400 notify_stop",
                  "[zv_am/5] | [TESTMOD] 0x00701400 stop",
                  "[zv_am/5] | [TESTMOD] 0x00701000 stop",
                  "[zv_am/5] | [TESTMOD] 0x00700400 stop",
              }),
              Matching(log, "[TESTMOD]"));
    EXPECT_EQ(1, log.Count("[MODULE] Stop all modules done ("));
    EXPECT_FALSE(m_mgr->IsModuleStarted(TESTMOD_ALPHA));
    EXPECT_EQ(std::string::npos, Dump().find("STARTED"));

    log.Clear();
    m_mgr->ReleaseAllModules();
    // Destroy also runs from the highest ID down. magic_ok=1 shows that each context was still
    // intact at that point.
    EXPECT_EQ((std::vector<std::string>{
                  "[zv_am/5] | [TESTMOD] 0x00701400 destroy magic_ok=1",
                  "[zv_am/5] | [TESTMOD] 0x00701000 destroy magic_ok=1",
                  "[zv_am/5] | [TESTMOD] 0x00700400 destroy magic_ok=1",
              }),
              Matching(log, "[TESTMOD]"));
    EXPECT_FALSE(LibraryOpen("libqorbtest_alpha.so"));
    EXPECT_FALSE(LibraryOpen("libqorbtest_gamma.so"));
}

/* A faulty module among the always-active ones: logged and left unloaded;
 * start-up fails, the feature reaction still runs the others. */
TEST_F(ModuleMgrTest, FaultyModulesAreLoggedAndLeftUnloaded)
{
    // 0x700800 falls between alpha and beta, so the dump shows it in the middle.
    const uint32_t kBad = 0x700800;
    struct Case {
        const char *lib;
        std::string line;
    } cases[] = {
        {"libqorbtest_missing.so",
         "[zv_am/2] | [MODULE] Open shared object " + LibPath("libqorbtest_missing.so") +
             " failed: "},
        {"libqorbtest_nosym.so", "[zv_am/2] | [MODULE] Get module " +
                                     LibPath("libqorbtest_nosym.so") +
                                     " operations failed: " + LibPath("libqorbtest_nosym.so") +
                                     ": undefined symbol: get_qorb_operations"},
        {"libqorbtest_nulltable.so", "[zv_am/2] | [MODULE] Get module " +
                                         LibPath("libqorbtest_nulltable.so") +
                                         " operations failed: no operation table"},
        {"libqorbtest_noreceive.so", "[zv_am/2] | [MODULE] Get module " +
                                         LibPath("libqorbtest_noreceive.so") +
                                         " operations failed: operation table incomplete"},
        {"libqorbtest_gamma.so", "[zv_am/2] | [MODULE] Module ID of " +
                                     LibPath("libqorbtest_gamma.so") +
                                     " mismatched: 0x00700800, 0x00701400"},
        {"libqorbtest_initfail.so",
         "[zv_am/2] | [MODULE] Load module " + LibPath("libqorbtest_initfail.so") + " failed"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.lib);
        LoadMap(Feature("CORE", kCore + Module(c.lib, kBad)));
        LogCapture log;
        // One failed always-active module makes InitAllModules return false. Exactly one failure
        // line is logged for that module.
        EXPECT_FALSE(m_mgr->InitAllModules());
        EXPECT_EQ(1, log.Count(c.line));
        // Every failure path leaves the library closed again.
        EXPECT_FALSE(LibraryOpen(c.lib));   /* closed again */

        std::vector<std::string> none;
        // With no features named, the reaction retries the always-active modules. The faulty one
        // fails a second time while alpha and beta get started.
        EXPECT_TRUE(m_mgr->ReactToActiveFeatures(none));
        EXPECT_EQ(2, log.Count(c.line));
        EXPECT_TRUE(m_mgr->IsModuleStarted(TESTMOD_ALPHA));
        EXPECT_TRUE(m_mgr->IsModuleStarted(TESTMOD_BETA));
        EXPECT_FALSE(m_mgr->IsModuleStarted(kBad));
        EXPECT_EQ("[STARTED] MID=0x00700400\n[STOPPED] MID=0x00700800\n"
                  "[STARTED] MID=0x00701000\n",
                  Dump());
        // Readiness is false while an always-active module is not started, and the module is named
        // in a level-5 line.
        EXPECT_FALSE(m_mgr->ActiveModulesReady());
        EXPECT_EQ(1, log.Count("[zv_am/5] | [MODULE] module " + LibPath(c.lib) + " not ready"));
        EXPECT_FALSE(m_mgr->ReloadModule(kBad));
        // Releasing inside the loop makes each case start with nothing loaded.
        m_mgr->ReleaseAllModules();
    }
}

TEST_F(ModuleMgrTest, FeatureReactionLoadsUnloadsAndReloads)
{
    LoadMap(Feature("CORE", kCore) + Feature("AM", kTest));
    ASSERT_TRUE(m_mgr->InitAllModules());
    ASSERT_TRUE(m_mgr->StartAllModules());
    LogCapture log;

    // The vector comes back with CORE and TEST added after AM, even though this map defines no
    // TEST feature.
    std::vector<std::string> am = {"AM"};
    EXPECT_TRUE(m_mgr->ReactToActiveFeatures(am));
    EXPECT_EQ((std::vector<std::string>{"AM", "CORE", "TEST"}), am);
    EXPECT_EQ(1, log.Count("[zv_am/7] | Active features: AM CORE TEST  |"));
    // The modules to enable are logged in ascending ID order.
    EXPECT_EQ(1, log.Count("[zv_am/7] | Enable modules: 0x00700400 0x00701000 0x00701400  |"));
    EXPECT_EQ(1, log.Count("[MODULE] Load and start module " + LibPath("libqorbtest_gamma.so") +
                           " due to feature is on"));
    EXPECT_TRUE(m_mgr->IsModuleStarted(TESTMOD_GAMMA));

    /* Started modules named again are left alone. */
    am = {"AM"};
    m_mgr->ReactToActiveFeatures(am);
    EXPECT_EQ(1, log.Count("[TESTMOD] 0x00701400 start"));
    EXPECT_EQ(0, log.Count("[TESTMOD] 0x00700400 "));

    std::vector<std::string> none;
    // An empty list switches AM off, so gamma is stopped, destroyed and closed. Always-active
    // alpha stays started.
    m_mgr->ReactToActiveFeatures(none);
    EXPECT_EQ(1, log.Count("[zv_am/5] | [MODULE] Unload module " +
                           LibPath("libqorbtest_gamma.so") + " due to feature is off"));
    EXPECT_FALSE(m_mgr->IsModuleStarted(TESTMOD_GAMMA));
    EXPECT_TRUE(m_mgr->IsModuleStarted(TESTMOD_ALPHA));
    EXPECT_FALSE(LibraryOpen("libqorbtest_gamma.so"));
    EXPECT_EQ("[STARTED] MID=0x00700400\n[STARTED] MID=0x00701000\n[STOPPED] MID=0x00701400\n",
              Dump());

    /* Reload: of a module that is not loaded, of a started one, of an unknown ID. */
    EXPECT_TRUE(m_mgr->ReloadModule(TESTMOD_GAMMA));
    EXPECT_TRUE(m_mgr->IsModuleStarted(TESTMOD_GAMMA));
    EXPECT_TRUE(m_mgr->ReloadModule(TESTMOD_ALPHA));
    // 7341056 is 0x700400 written in decimal. Reloading a started module destroys it and then
    // initializes it again.
    EXPECT_EQ(1, log.Count("[zv_am/6] | [MODULE] Reload module(" +
                           LibPath("libqorbtest_alpha.so") + "(7341056)) done"));
    EXPECT_EQ(1, log.Count("[TESTMOD] 0x00700400 destroy"));
    EXPECT_TRUE(m_mgr->IsModuleStarted(TESTMOD_ALPHA));
    // An unknown ID fails and is logged at level 3.
    EXPECT_FALSE(m_mgr->ReloadModule(0x7FF000));
    EXPECT_EQ(1, log.Count("[zv_am/3] | [MODULE] Invalid module ID (0x007ff000) requested"));
}

/* Argument strings: key=value pairs as strtok splits them, parsed up to 511
 * characters; init still gets the whole string. */
TEST_F(ModuleMgrTest, ArgumentStrings)
{
    // "a=" plus 497 characters gives 499. ",cut=123456789" brings the string to 513 and ",late=1"
    // to 520, yet all three pairs are expected to be found.
    std::string filler(497, 'x');
    std::string longArgs = "a=" + filler + ",cut=123456789,late=1";   /* past 511 characters */
    struct Case {
        std::string args;
        std::vector<std::pair<std::string, std::string>> present;
        std::vector<std::string> absent;
    } cases[] = {
        {"mode=fast,level=3", {{"mode", "fast"}, {"level", "3"}}, {}},
        {",,a=1,,b=2,", {{"a", "1"}, {"b", "2"}}, {}},
        {"a=1,novalue,b=2", {{"a", "1"}}, {"novalue", "b"}},
        {"a==b=c,d=e", {{"a", "b"}, {"d", "e"}}, {"c"}},
        {"=x,b=2", {}, {"x", "b"}},
        /* Read whole, past 511 characters. */
        {longArgs, {{"a", filler}, {"cut", "123456789"}, {"late", "1"}}, {}},
    };
    // The expectations show how parsing behaves. Empty tokens are skipped. A token without "="
    // ends parsing, so later pairs are absent. In "a==b=c" the value stops at the next "=", giving
    // "b". A token that starts with "=" yields no key and stops parsing.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.substr(0, 40));
        LoadMap(Feature("CORE", Module("libqorbtest_alpha.so", TESTMOD_ALPHA, c.args)));
        std::string path = LibPath("libqorbtest_alpha.so");
        for (const auto &kv : c.present) {
            std::string value;
            // The parsed pairs are looked up by the library's full path, and they exist as soon as
            // the map is loaded, before any module is initialized.
            EXPECT_TRUE(m_mgr->GetConfigIni(path, kv.first, value)) << kv.first;
            EXPECT_EQ(kv.second, value);
        }
        for (const std::string &key : c.absent) {
            std::string value;
            EXPECT_FALSE(m_mgr->GetConfigIni(path, key, value)) << key;
        }
        LogCapture log;
        ASSERT_TRUE(m_mgr->InitAllModules());
        // init receives the raw string, so the logged length always equals args.size().
        EXPECT_EQ(1, log.Count("[TESTMOD] 0x00700400 init args_len=" +
                               std::to_string(c.args.size())));
        m_mgr->ReleaseAllModules();
    }
    // An empty key is ignored. Storing the same key again replaces its value.
    m_mgr->UpdateConfigIniMap("lib", "", "v");   /* empty parts change nothing */
    std::string value;
    EXPECT_FALSE(m_mgr->GetConfigIni("lib", "", value));
    m_mgr->UpdateConfigIniMap("lib", "k", "v");
    m_mgr->UpdateConfigIniMap("lib", "k", "w");
    EXPECT_TRUE(m_mgr->GetConfigIni("lib", "k", value));
    EXPECT_EQ("w", value);
}

/* An unload waits for the deliveries inside the module before destroy and
 * close, with the lock released: the receiver may call locked operations. */
struct GatedCall {
    // started and ready begin at -1, so the test can tell "never written" apart from a written
    // false or true.
    std::atomic<bool> open{false};
    std::atomic<int> started{-1};
    std::atomic<int> ready{-1};
};

void GatedReceiver(void *arg)
{
    GatedCall *call = static_cast<GatedCall *>(arg);
    QORB_LOG(QORB_LOG_NOTICE, "[GATE] waiting");
    while (!call->open.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    call->started = ModuleMgr::GetInstance()->IsModuleStarted(TESTMOD_GAMMA);
    call->ready = ModuleMgr::GetInstance()->ActiveModulesReady();
}

TEST_F(ModuleMgrTest, UnloadWaitsForDeliveriesInProgress)
{
    LoadMap(Feature("CORE", kCore) + Feature("AM", kTest));
    ASSERT_TRUE(m_mgr->InitAllModules());
    ASSERT_TRUE(m_mgr->StartAllModules());
    std::vector<std::string> am = {"AM"};
    m_mgr->ReactToActiveFeatures(am);
    LogCapture log;

    GatedCall call;
    // The sender blocks inside gamma's receive until open is set. touch_after=1 makes receive read
    // its context after fn returns.
    std::thread sender([&] { CallInside(TESTMOD_GAMMA, GatedReceiver, &call, 1); });
    // Waiting for this line guarantees that the delivery is inside the module before the unload
    // begins.
    ASSERT_TRUE(WaitForLine(log, "[GATE] waiting"));
    std::thread unloader([&] {
        std::vector<std::string> none;
        m_mgr->ReactToActiveFeatures(none);
    });
    // The unloader has reached stop, but destroy must wait for the delivery that is still in
    // progress.
    ASSERT_TRUE(WaitForLine(log, "[TESTMOD] 0x00701400 stop"));
    EXPECT_EQ(0, log.Count("[TESTMOD] 0x00701400 destroy"));
    call.open = true;
    sender.join();
    unloader.join();

    // From inside the gate, gamma already counts as not started, while the always-active modules
    // are still reported ready.
    EXPECT_EQ(0, call.started.load());
    EXPECT_EQ(1, call.ready.load());
    std::vector<std::string> lines = Matching(log, "[TESTMOD] 0x00701400");
    // The five lines are receive, notify_stop, stop, receive done and destroy. The capture began
    // after gamma's start.
    ASSERT_EQ(5u, lines.size());
    EXPECT_EQ("[zv_am/5] | [TESTMOD] 0x00701400 stop", lines[2]);
    EXPECT_EQ("[zv_am/5] | [TESTMOD] 0x00701400 receive done magic_ok=1", lines[3]);
    EXPECT_EQ("[zv_am/5] | [TESTMOD] 0x00701400 destroy magic_ok=1", lines[4]);
    EXPECT_FALSE(LibraryOpen("libqorbtest_gamma.so"));
}

/* A module unloaded from inside its own delivery: no wait for itself, and its
 * library stays open until that delivery has returned. */
void ReloadSelf(void *arg)
{
    *static_cast<bool *>(arg) = ModuleMgr::GetInstance()->ReloadModule(TESTMOD_ALPHA);
}

void SwitchOffSelf(void *arg)
{
    std::vector<std::string> none;
    ModuleMgr::GetInstance()->ReactToActiveFeatures(none);
    *static_cast<bool *>(arg) = LibraryOpen("libqorbtest_gamma.so");
}

TEST_F(ModuleMgrTest, UnloadFromInsideItsOwnDelivery)
{
    LoadMap(Feature("CORE", kCore) + Feature("AM", kTest));
    ASSERT_TRUE(m_mgr->InitAllModules());
    ASSERT_TRUE(m_mgr->StartAllModules());
    LogCapture log;

    bool reloaded = false;
    // touch_after=0 is used because the reload destroys the context this delivery belongs to, so
    // receive must return without reading it.
    CallInside(TESTMOD_ALPHA, ReloadSelf, &reloaded, 0);
    EXPECT_TRUE(reloaded);
    EXPECT_TRUE(m_mgr->IsModuleStarted(TESTMOD_ALPHA));
    // Exactly one init and one destroy occur: a reload from inside the module's own delivery does
    // not wait for that delivery.
    EXPECT_EQ(1, log.Count("[TESTMOD] 0x00700400 init"));
    EXPECT_EQ(1, log.Count("[TESTMOD] 0x00700400 destroy magic_ok=1"));

    std::vector<std::string> am = {"AM"};
    m_mgr->ReactToActiveFeatures(am);
    bool openInside = false;
    // SwitchOffSelf records whether gamma's library is still open while its delivery runs. Only
    // after the call returns is the library closed.
    CallInside(TESTMOD_GAMMA, SwitchOffSelf, &openInside, 0);
    EXPECT_TRUE(openInside);
    EXPECT_FALSE(LibraryOpen("libqorbtest_gamma.so"));
    EXPECT_FALSE(m_mgr->IsModuleStarted(TESTMOD_GAMMA));

    /* The reloaded module still answers. */
    qorb_event *ev = NewEvent(TESTMOD_ALPHA, 0x700402);
    // The reloaded alpha has a fresh context and replies as before.
    send_qorb_event_sync(ev);
    EXPECT_STREQ("0x00700400:0x00700402", (const char *)ev->reply);
    qorb_event_release(ev);
}

/* Feature maps whose always-active features have no module. */
TEST_F(ModuleMgrTest, NothingAlwaysActive)
{
    // Only the inactive AM feature exists. Nothing is loaded, yet init, start and readiness all
    // succeed.
    LoadMap(Feature("AM", kTest));
    EXPECT_TRUE(m_mgr->InitAllModules());
    EXPECT_TRUE(m_mgr->StartAllModules());
    EXPECT_TRUE(m_mgr->ActiveModulesReady());
    EXPECT_EQ("[STOPPED] MID=0x00701400\n", Dump());
    EXPECT_FALSE(LibraryOpen("libqorbtest_gamma.so"));
}

} // namespace

namespace {

/* A module whose stop waits for a thread of its own that asks whether the
 * active modules are ready, as a command connection may do at shut-down. */
void *AskingInit(const char *) { return reinterpret_cast<void *>(1); }
void AskingDestroy(void *) {}
int AskingStart(void *) { return 0; }
int AskingNotifyStop(void *) { return 0; }
QORB_MODULE_ID AskingId() { return 0x00702400; }
QORB_MODULE_ID AskingInterest() { return 0; }
int AskingReceive(void *, qorb_event *, void **, uint64_t *) { return 0; }
// The value stays -1 until the asking thread stores ActiveModulesReady's answer.
std::atomic<int> g_asked_ready{-1};
void AskingStop(void *)
{
    // The question is asked from another thread while stop runs inside UnregisterModule. The join
    // means stop returns only after that call has returned.
    std::thread asker([] { g_asked_ready = ModuleMgr::GetInstance()->ActiveModulesReady(); });
    asker.join();
}

} // namespace

TEST_F(ModuleMgrTest, StopMayWaitForAThreadAskingWhetherModulesAreReady)
{
    // Zero-initialization leaves the slots that are not assigned below as null.
    qorb_module_operations ops = {};
    ops.init = AskingInit;
    ops.destroy = AskingDestroy;
    ops.start = AskingStart;
    ops.stop = AskingStop;
    ops.interested_event = AskingInterest;
    ops.receive_event = AskingReceive;
    ops.id = AskingId;
    ops.notify_stop = AskingNotifyStop;
    // The module is registered from this operation table directly, with no library to open.
    ASSERT_TRUE(m_mgr->RegisterModule(AskingId(), "asking", &ops, "", true));

    // Unregistering runs on its own thread so that the test can bound its wait.
    std::thread unregister([&] { m_mgr->UnregisterModule(AskingId()); });
    // 30000 sleeps of one millisecond bound the wait to about 30 seconds.
    for (int i = 0; i < 30000 && g_asked_ready.load() < 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The assertion comes before the join, so a blocked stop fails the test instead of stalling at
    // the join.
    ASSERT_GE(g_asked_ready.load(), 0) << "stop is still waiting: the question deadlocked";
    unregister.join();
}
