/* Stored configuration: the last global document in "amgblcfg.xml" with
 * its secrets enciphered, each machine's document in
 * "../guests/<machine>/amvmcfg.xml" as sent, and the reload that applies
 * them all again. */
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <set>
#include <string>

#include <wx/mstream.h>

#include "cmd_config_apply.h"
#include "cmd_doc_work.h"
#include "cmd_ops.h"
#include "cmd_watchdog.h"
#include "cmd_wire.h"
#include "cmd_wx_log.h"
#include "qorb_file.h"
#include "qorb_log.h"
#include "qorb_path.h"
#include "zva_core/crypt.h"
#include "zva_core/hex.h"
#include "zva_core/xml_utf8.h"

#define CMD_GLOBAL_CFG "amgblcfg.xml"
#define CMD_GUESTS_DIR "../guests"
#define CMD_VM_CFG "amvmcfg.xml"
#define CMD_VM_CFG_ASIDE CMD_VM_CFG ".deleted"   /* while its delete is asked */
#define CMD_CRYPTO_PREFIX "$crypto$"
#define CMD_VM_PATH_MAX 512

/* One store of each kind at a time, so that two commands never interleave
 * their writes; the rename makes the last complete one win. */
static std::mutex global_store_mutex;
static std::mutex vm_store_mutex;

/* Each document a command stores stamps its path with a number that only
 * grows.  A reload applies what it read only while the stamp is the one it
 * saw before reading, checked where a command's store and apply hold the
 * configuration's lock: a reload never puts back a document older than
 * one a command applied meanwhile. */
static std::mutex store_stamp_mutex;
static std::map<std::string, uint64_t> store_stamps;
static uint64_t store_stamp_last;

static uint64_t cmd_store_stamp(const char *path)
{
    std::lock_guard<std::mutex> lock(store_stamp_mutex);
    auto it = store_stamps.find(path);
    return it == store_stamps.end() ? 0 : it->second;
}

static void cmd_store_stamp_next(const char *path)
{
    std::lock_guard<std::mutex> lock(store_stamp_mutex);
    store_stamps[path] = ++store_stamp_last;
}

/* A reload announced and not yet done: configuration commands are refused
 * as busy meanwhile, so that none is applied before the stored documents it
 * reloads, and none holds a connection or is applied after its peer gave
 * up. */
static std::mutex reload_gate_mutex;
static bool reload_gate_closed;

/* One secret of the global document: how to read and set it, whether an
 * empty one is stored enciphered, and the word of its failure lines. */
struct cmd_secret {
    const char *word;
    wxString ZvaPluginAm::CAmGlobalConfig::*member;
    void (ZvaPluginAm::CAmGlobalConfig::*set)(const wxString &);
    bool always;
};

static const cmd_secret cmd_secrets[] = {
    {"dbKey", &ZvaPluginAm::CAmGlobalConfig::m_databaseKey, &ZvaPluginAm::CAmGlobalConfig::SetDatabaseKey, true},
    {"jqdHardcodeDeviceKey", &ZvaPluginAm::CAmGlobalConfig::m_jqdHardcodeDeviceKey,
     &ZvaPluginAm::CAmGlobalConfig::SetJQDHardcodeDeviceKey, true},
    {"jqdDeviceKey", &ZvaPluginAm::CAmGlobalConfig::m_jqdDeviceKey, &ZvaPluginAm::CAmGlobalConfig::SetJQDDeviceKey, true},
    {"jqdServerKey", &ZvaPluginAm::CAmGlobalConfig::m_jqdServerKey, &ZvaPluginAm::CAmGlobalConfig::SetJQDServerKey, true},
    {"agentHardenPassword", &ZvaPluginAm::CAmGlobalConfig::m_agentHardenPassword,
     &ZvaPluginAm::CAmGlobalConfig::SetAgentHardenPassword, false},
};

/* "$crypto$" and the hexadecimal text of the enciphered UTF-8 bytes. */
static bool cmd_encipher(const wxString &plain, wxString &stored)
{
    std::string bytes = ZvaCore::ToUTF8(plain);
    wxMemoryOutputStream out;
    if (!ZvaCore::Crypt_SymmKeyOp_and_Cleanse(&bytes[0], bytes.size(), out, true, false,
                                              ZvaCore::CRYPT_SYMM_KEY_VERSION))
        return false;
    stored = wxString(CMD_CRYPTO_PREFIX) + ZvaCore::toHexString(out, false);
    return true;
}

/* The clear text of a stored secret; false when it does not decipher. */
static bool cmd_decipher(const wxString &stored, wxString &plain)
{
    wxMemoryBuffer bytes;
    if (!ZvaCore::fromHexString(stored.Mid(strlen(CMD_CRYPTO_PREFIX)), bytes))
        return false;
    wxMemoryOutputStream out;
    if (!ZvaCore::Crypt_SymmKeyOp(bytes.GetData(), bytes.GetDataLen(), out, false, false,
                                  ZvaCore::CRYPT_SYMM_KEY_VERSION))
        return false;
    std::string text((size_t)out.GetLength(), '\0');
    if (!text.empty())
        out.CopyTo(&text[0], text.size());
    if (!ZvaCore::IsValidUTF8(text.data(), text.size()))
        return false;
    plain = wxString::FromUTF8(text.data(), text.size());
    return true;
}

static void cmd_encipher_secrets(ZvaPluginAm::CAmGlobalConfig &config)
{
    for (size_t i = 0; i < config.m_proxyConfigurations.Count(); i++) {
        ZvaCore::CProxyConfiguration *p = config.m_proxyConfigurations.ItemAt(i);
        if (p == nullptr || p->m_password.empty())
            continue;
        wxString stored;
        if (cmd_encipher(p->m_password, stored))
            p->SetPassword(stored);
        else
            QORB_LOG(QORB_LOG_ERR, "[AMCMDIPC] encrypting psw failed");
    }
    for (const cmd_secret &s : cmd_secrets) {
        const wxString &value = config.*s.member;
        if (!s.always && value.empty())
            continue;
        wxString stored;
        if (cmd_encipher(value, stored))
            (config.*s.set)(stored);
        else
            QORB_LOG(QORB_LOG_ERR, "[AMCMDIPC] encrypting %s failed", s.word);
    }
}

static void cmd_decipher_secrets(ZvaPluginAm::CAmGlobalConfig &config)
{
    for (size_t i = 0; i < config.m_proxyConfigurations.Count(); i++) {
        ZvaCore::CProxyConfiguration *p = config.m_proxyConfigurations.ItemAt(i);
        if (p == nullptr || !p->m_password.StartsWith(CMD_CRYPTO_PREFIX))
            continue;
        wxString plain;
        if (cmd_decipher(p->m_password, plain))
            p->SetPassword(plain);
        else
            QORB_LOG(QORB_LOG_ERR, "[AMCMDIPC] could not decrypt psw");
    }
    for (const cmd_secret &s : cmd_secrets) {
        const wxString &value = config.*s.member;
        if (!value.StartsWith(CMD_CRYPTO_PREFIX))
            continue;
        wxString plain;
        if (cmd_decipher(value, plain))
            (config.*s.set)(plain);
        else
            QORB_LOG(QORB_LOG_ERR, "[AMCMDIPC] could not decrypt %s", s.word);
    }
}

/* What the reload takes of a stored document's text: no larger than a body
 * may be, with no value larger than a command may send. */
static bool cmd_stored_text_loads(const char *path, const std::string &text)
{
    if (text.size() > (size_t)ZVAM_RQ_BODY_MAX) {
        QORB_LOG(QORB_LOG_ERR, "[AMCMDIPC] %s refused: %zu bytes, more than the %d a stored document may hold",
                 path, text.size(), ZVAM_RQ_BODY_MAX);
        return false;
    }
    return cmd_doc_check_values(path, (const uint8_t *)text.data(), text.size()) == 0;
}

static int cmd_parse(const uint8_t *body, int32_t length, ZvaCore::XMLObject &doc)
{
    static const char empty = '\0';
    wxMemoryInputStream in(body != NULL ? (const void *)body : &empty, length > 0 ? (size_t)length : 0);
    return doc.FromXML(in);
}

/* Paths of the stored documents a reload refused, until a command stores
 * or removes them or a later reload reads them. */
static std::mutex unloaded_mutex;
static std::set<std::string> unloaded_paths;

static void cmd_unloaded_set(const char *path, bool unloaded)
{
    std::lock_guard<std::mutex> lock(unloaded_mutex);
    if (unloaded)
        unloaded_paths.insert(path);
    else
        unloaded_paths.erase(path);
}

/* Forgets what an earlier reload refused of one kind, but for the paths
 * this reload met (it told of those anew): forgotten at the reload's end,
 * so that the status never leaves out a refused document meanwhile. */
static void cmd_unloaded_forget(bool machines, const std::set<std::string> &met = {})
{
    std::lock_guard<std::mutex> lock(unloaded_mutex);
    for (auto it = unloaded_paths.begin(); it != unloaded_paths.end();)
        it = (*it == CMD_GLOBAL_CFG) != machines && met.count(*it) == 0 ? unloaded_paths.erase(it) : std::next(it);
}

/* A refused read is told unless a command stored or removed the document
 * since: the one read is no longer the one stored. */
static void cmd_unloaded_refused(const char *path, uint64_t stamp)
{
    if (cmd_store_stamp(path) == stamp)
        cmd_unloaded_set(path, true);
}

size_t zvam_stored_not_loaded(void)
{
    std::lock_guard<std::mutex> lock(unloaded_mutex);
    return unloaded_paths.size();
}

/* Replaces a stored document.  Its folder may be written by the plugin as
 * well: a link there, at the file or as the machine's folder, is refused,
 * for the store runs as root and would write wherever it leads. */
static int cmd_store_file(const char *kind, const char *path, const void *data, size_t size)
{
    int err = qorb_file_replace_private(path, data, size);
    if (err == ELOOP) {
        QORB_LOG(QORB_LOG_ERR, "[AMCMDIPC] write am %s cfg refused: %s or its folder is a symbolic link", kind,
                 path);
        return -1;
    }
    if (err != 0) {
        QORB_LOG(QORB_LOG_ERR, "[AMCMDIPC] write am %s cfg (%s.tmp) failed: %s", kind, path, strerror(err));
        return -1;
    }
    cmd_store_stamp_next(path);
    cmd_unloaded_set(path, false);
    return 0;
}

int zvam_store_global_config(const uint8_t *body, int32_t length)
{
    ZvaPluginAm::CAmGlobalConfig config;
    if (cmd_parse(body, length, config) != 0) {
        QORB_LOG(QORB_LOG_ERR, "[AMCMDIPC] global config of %d bytes does not parse: %s", length,
                 (const char *)config.GetParseError().utf8_str());
        return -1;
    }
    cmd_encipher_secrets(config);
    wxMemoryOutputStream out;
    if (config.ToXML(out, 0, false) != 0) {
        QORB_LOG(QORB_LOG_ERR, "[AMCMDIPC] write am global cfg (%s) failed", CMD_GLOBAL_CFG ".tmp");
        return -1;
    }
    std::string text((size_t)out.GetLength(), '\0');
    if (!text.empty())
        out.CopyTo(&text[0], text.size());
    /* The rewrite is longer than what was sent (longer references, the
     * elements and secrets it always writes): it is read back as the next
     * start reads it, and one that reader would refuse is not stored, and
     * not answered 0. */
    if (!cmd_stored_text_loads(CMD_GLOBAL_CFG, text))
        return -1;
    {
        ZvaPluginAm::CAmGlobalConfig reread;
        if (cmd_parse((const uint8_t *)text.data(), (int32_t)text.size(), reread) != 0) {
            QORB_LOG(QORB_LOG_ERR, "[AMCMDIPC] global config refused: its rewrite of %zu bytes would not load: %s",
                     text.size(), (const char *)reread.GetParseError().utf8_str());
            return -1;
        }
    }
    std::lock_guard<std::mutex> lock(global_store_mutex);
    return cmd_store_file("global", CMD_GLOBAL_CFG, text.data(), text.size());
}

static void cmd_vm_cfg_path(const char *vm_id, char path[CMD_VM_PATH_MAX])
{
    snprintf(path, CMD_VM_PATH_MAX, CMD_GUESTS_DIR "/%s/" CMD_VM_CFG, vm_id);
}

int zvam_store_vm_config(const ZvAm_VmId &vm_id, const uint8_t *body, int32_t length)
{
    char path[CMD_VM_PATH_MAX];
    cmd_vm_cfg_path(vm_id, path);
    std::lock_guard<std::mutex> lock(vm_store_mutex);
    return cmd_store_file("vm", path, body, length > 0 ? (size_t)length : 0);
}

/* A deleted machine's stored document goes with it, so that no reload
 * (a command's, scan control's, the next start's) brings the machine
 * back.  It is first set aside beside itself, and removed or put back once
 * the delete is answered: a delete the dispatcher refuses keeps it.  Its
 * stamp moves on at each step, so that a reload which read it before is
 * not applied.  Reached without following a link, as the store is; a
 * document that is not there is removed already. */
static int cmd_vm_config_rename(const ZvAm_VmId &vm_id, bool aside)
{
    /* No document is stored under such an id (VM_CONFIG refuses it): the
     * path would name "../guests" itself. */
    if (vm_id[0] == '\0' || vm_id[0] == '.')
        return 0;
    char path[CMD_VM_PATH_MAX];
    cmd_vm_cfg_path(vm_id, path);
    std::lock_guard<std::mutex> lock(vm_store_mutex);
    size_t leaf = 0;
    int dirfd = qorb_path_open_parent(path, &leaf, NULL);
    int err = dirfd < 0 ? -dirfd : 0;
    if (dirfd >= 0) {
        const char *from = aside ? CMD_VM_CFG : CMD_VM_CFG_ASIDE;
        const char *to = aside ? CMD_VM_CFG_ASIDE : CMD_VM_CFG;
        /* One left by a delete the daemon did not live to answer is no
         * document to put back. */
        if (aside)
            unlinkat(dirfd, CMD_VM_CFG_ASIDE, 0);
        /* A folder in the document's place is none that could be removed. */
        struct stat st;
        if (aside && fstatat(dirfd, from, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
            err = EISDIR;
        else if (renameat(dirfd, from, dirfd, to) != 0)
            err = errno;
        close(dirfd);
    }
    if (err != 0 && err != ENOENT) {
        QORB_LOG(QORB_LOG_ERR, "[AMCMDIPC] %s %s failed: %s", aside ? "setting aside" : "putting back", path,
                 strerror(err));
        return -1;
    }
    cmd_store_stamp_next(path);
    if (aside)
        cmd_unloaded_set(path, false);
    return 0;
}

int zvam_set_aside_vm_config(const ZvAm_VmId &vm_id)
{
    return cmd_vm_config_rename(vm_id, true);
}

void zvam_end_aside_vm_config(const ZvAm_VmId &vm_id, bool deleted)
{
    if (!deleted) {
        cmd_vm_config_rename(vm_id, false);
        return;
    }
    if (vm_id[0] == '\0' || vm_id[0] == '.')
        return;
    char path[CMD_VM_PATH_MAX];
    cmd_vm_cfg_path(vm_id, path);
    std::lock_guard<std::mutex> lock(vm_store_mutex);
    size_t leaf = 0;
    int dirfd = qorb_path_open_parent(path, &leaf, NULL);
    if (dirfd < 0)
        return;
    if (unlinkat(dirfd, CMD_VM_CFG_ASIDE, 0) != 0 && errno != ENOENT)
        QORB_LOG(QORB_LOG_ERR, "[AMCMDIPC] remove %s.deleted failed: %s", path, strerror(errno));
    close(dirfd);
}

/* A stored document's text, as a command's body would be: reached without
 * following a link (the machine folders are the plugin's to fill), a
 * regular file only (a pipe would hold the reload for good), no larger than
 * a body may be and with no value larger than a command may send.  false,
 * with a line for what is refused, when it cannot be read or is refused. */
static bool cmd_read_stored(const char *path, std::string *text)
{
    /* Applied as root: only a document no one else could have written or
     * placed (its folder and itself root's or the daemon's, closed to
     * others). */
    int own = qorb_path_own_file(path);
    if (own != 0 && own != -ENOENT) {
        char cause[160];
        QORB_LOG(QORB_LOG_ERR, "[AMCMDIPC] stored %s refused: %s", path,
                 qorb_path_own_cause(own, cause, sizeof(cause)));
        return false;
    }
    size_t leaf = 0;
    int dirfd = qorb_path_open_parent(path, &leaf, NULL);
    if (dirfd < 0) {
        QORB_LOG(QORB_LOG_ERR, "[AMCMDIPC] open %s failed: %s", path, strerror(-dirfd));
        return false;
    }
    int fd = openat(dirfd, path + leaf, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    int err = errno;
    close(dirfd);
    if (fd < 0) {
        QORB_LOG(QORB_LOG_ERR, "[AMCMDIPC] open %s failed: %s", path, strerror(err));
        return false;
    }
    struct stat st;
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= ZVAM_RQ_BODY_MAX;
    if (!ok)
        QORB_LOG(QORB_LOG_ERR, "[AMCMDIPC] %s refused: not a regular file of at most %d bytes", path,
                 ZVAM_RQ_BODY_MAX);
    char buf[8192];
    ssize_t n = 0;
    while (ok && (n = read(fd, buf, sizeof(buf))) != 0) {
        if (n < 0 && errno == EINTR)
            continue;
        /* A file that grows while it is read stays within the bound too. */
        ok = n > 0 && text->size() + (size_t)n <= ZVAM_RQ_BODY_MAX;
        if (ok)
            text->append(buf, (size_t)n);
    }
    close(fd);
    return ok && cmd_stored_text_loads(path, *text);
}

/* The stored document at path parsed into a fresh T and handed to apply,
 * under the work budget; false when it could not be read or parsed.  apply
 * passes the check it is given as the store of its apply: a document a
 * command stored since the read is newer, and the read one is not
 * applied. */
template <typename T, typename Apply>
static bool cmd_load_and_apply(const char *path, Apply apply)
{
    uint64_t stamp = cmd_store_stamp(path);
    cmd_config_store unchanged = [path, stamp] {
        if (cmd_store_stamp(path) == stamp)
            return 0;
        QORB_LOG(QORB_LOG_NOTICE, "[AMCMDIPC] %s not reloaded: a command stored a newer one meanwhile", path);
        return -1;
    };
    std::string text;
    if (!cmd_read_stored(path, &text)) {
        cmd_unloaded_refused(path, stamp);
        return false;
    }
    cmd_doc_work work(path, text.size());
    if (!work.held())
        return true;   /* stopping: nothing is applied any more */
    T doc;
    /* An empty machine document is stored as sent, and the command applied
     * it as a configuration without settings: it is read so again. */
    bool empty_taken = text.empty() && path != std::string(CMD_GLOBAL_CFG);
    if (!empty_taken && cmd_parse((const uint8_t *)text.data(), (int32_t)text.size(), doc) != 0) {
        /* One stored by an older, laxer reader may be refused now: say why. */
        QORB_LOG(QORB_LOG_ERR, "[AMCMDIPC] stored %s refused: %s", path,
                 (const char *)doc.GetParseError().utf8_str());
        cmd_unloaded_refused(path, stamp);
        return false;
    }
    cmd_unloaded_set(path, false);
    std::string().swap(text);
    if (am_cmd_handler_stop.load() != 0)
        return true;   /* stopped during the parse: nothing is applied any more */
    apply(doc, unchanged);
    return true;
}

static void cmd_reload_global(void)
{
    if (!zvam_global_config_stored()) {
        /* A first start: the plugin has not sent one yet. */
        QORB_LOG(QORB_LOG_INFO, "[AMCMDIPC] no stored global configuration yet");
        cmd_unloaded_forget(false);
        return;
    }
    bool loaded = cmd_load_and_apply<ZvaPluginAm::CAmGlobalConfig>(
        CMD_GLOBAL_CFG, [](ZvaPluginAm::CAmGlobalConfig &config, const cmd_config_store &unchanged) {
            cmd_decipher_secrets(config);
            if (am_set_global_config(config, NULL, 0, unchanged) != 0)
                return;
            timeoutEpsecScanRequest.store(config.m_timeoutEpsecScanRequest < 1 ? ZVAM_EPSEC_SCAN_TIMEOUT_DEFAULT
                                                                               : config.m_timeoutEpsecScanRequest);
        });
    if (!loaded)
        QORB_LOG(QORB_LOG_ERR, "[AMCMDIPC] could not load global config");
}

static void cmd_reload_machines(void)
{
    std::set<std::string> met;
    DIR *dir = opendir(CMD_GUESTS_DIR);
    if (dir == NULL) {
        cmd_unloaded_forget(true);
        return;
    }
    bool whole = true;
    while (struct dirent *e = readdir(dir)) {
        if (am_cmd_handler_stop.load() != 0) {
            whole = false;
            break;   /* the stop waits for this thread */
        }
        if (e->d_name[0] == '.')
            continue;
        std::string folder = std::string(CMD_GUESTS_DIR "/") + e->d_name + "/";
        struct stat st;
        if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            continue;
        ZvAm_VmId vm_id;
        memset(vm_id, 0, sizeof(vm_id));
        strncpy(vm_id, e->d_name, sizeof(vm_id) - 1);
        std::string path = folder + CMD_VM_CFG;
        met.insert(path);
        /* A folder without a document: a deleted machine, or one the
         * console has not configured yet; nothing to load. */
        if (fstatat(AT_FDCWD, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) {
            cmd_unloaded_set(path.c_str(), false);
            continue;
        }
        bool loaded = cmd_load_and_apply<ZvaPluginAm::CAmVmConfig>(
            path.c_str(), [&vm_id](ZvaPluginAm::CAmVmConfig &config, const cmd_config_store &unchanged) {
                am_set_vm_config(vm_id, config, 0, unchanged);
            });
        if (!loaded)
            QORB_LOG(QORB_LOG_ERR, "[AMCMDIPC] could not load vm config from %s", path.c_str());
    }
    closedir(dir);
    if (whole)
        cmd_unloaded_forget(true, met);
}

void zvam_reload_announce(void)
{
    std::lock_guard<std::mutex> lock(reload_gate_mutex);
    reload_gate_closed = true;
}

bool zvam_reload_busy(const char *name)
{
    std::lock_guard<std::mutex> lock(reload_gate_mutex);
    if (reload_gate_closed)
        QORB_LOG(QORB_LOG_NOTICE, "[AMCMDIPC] %s refused: busy reloading the stored configuration; send it again later",
                 name);
    return reload_gate_closed;
}

/* One reload runs at a time, and no thread waits for it: a request that
 * meets a running reload is left to it, which runs again (the machines, or
 * everything) before it ends.  A command's thread may hold a share of the
 * work budget while it asks (the first global configuration re-applies the
 * stored machines), and the running reload may be waiting for that very
 * share: waiting here would hold both for good. */
#define CMD_RELOAD_MACHINES 1u
#define CMD_RELOAD_ALL 3u
static std::mutex reload_queue_mutex;
static bool reload_running;
static unsigned reload_pending;   /* what a request left to the running reload */

/* true when this thread is to run the reload, false when the running one
 * takes what. */
static bool cmd_reload_claim(unsigned what)
{
    std::lock_guard<std::mutex> queue(reload_queue_mutex);
    if (reload_running) {
        reload_pending |= what;
        QORB_LOG(QORB_LOG_NOTICE, "[AMCMDIPC] reload %s: taken by the reload running",
                 what == CMD_RELOAD_ALL ? "all config" : "of the machines");
        return false;
    }
    reload_running = true;
    return true;
}

/* Ends a run also by an exception, and opens the gate once a run of
 * everything ended: configuration commands are taken again once nothing is
 * left to reload.  A run of the machines alone (one claimed between the
 * start's announce and its own reload) leaves the gate to the start's. */
struct cmd_reload_run_end {
    bool ended = false;
    bool ran_all = false;
    ~cmd_reload_run_end()
    {
        if (!ended) {
            /* What other threads left to this run stays pending: the next
             * request runs it with its own. */
            std::lock_guard<std::mutex> queue(reload_queue_mutex);
            reload_running = false;
            if (reload_pending != 0)
                QORB_LOG(QORB_LOG_ERR, "[AMCMDIPC] reload ended by an error; what was asked meanwhile runs "
                         "with the next reload");
        }
        if (ended && !ran_all)
            return;   /* an error ending a run opens it too: no command stays refused for good */
        std::lock_guard<std::mutex> lock(reload_gate_mutex);
        reload_gate_closed = false;
    }
};

/* Runs what, then what was asked meanwhile, until nothing is left (a stop
 * drops what is left).  The run ends under the queue's lock when it finds
 * nothing pending, so no request made meanwhile is lost. */
static void cmd_reload_run(unsigned what)
{
    if (!cmd_reload_claim(what))
        return;
    cmd_reload_run_end end;
    while (!end.ended) {
        if (what == CMD_RELOAD_ALL) {
            end.ran_all = true;
            cmd_reload_global();
        }
        cmd_reload_machines();
        size_t unloaded = zvam_stored_not_loaded();
        if (unloaded > 0)
            QORB_LOG(QORB_LOG_CRIT, "[AMCMDIPC] %zu stored configuration(s) not loaded (named above): the daemon "
                     "runs without them until the console sends them again", unloaded);
        std::lock_guard<std::mutex> queue(reload_queue_mutex);
        what = am_cmd_handler_stop.load() != 0 ? 0 : reload_pending;
        reload_pending = 0;
        if (what == 0) {
            reload_running = false;
            end.ended = true;
        }
    }
}

void zvam_reload(void)
{
    CmdWxLogOff log_off;
    cmd_reload_run(CMD_RELOAD_ALL);
}

/* Runs on a command's thread: its wxWidgets log is left alone (see
 * cmd_rq.cpp). */
void zvam_reapply_machines(void)
{
    cmd_reload_run(CMD_RELOAD_MACHINES);
}

bool zvam_global_config_stored(void)
{
    struct stat st;
    return lstat(CMD_GLOBAL_CFG, &st) == 0 || errno != ENOENT;
}
