/* The scan driver: files read through a read-only plug-in, scanned with
 * the generation and engine references a request holds. */
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "am_engine_scanfile.h"
#include "qorb_am_config.h"
#include "qorb_event.h"
#include "qorb_payload_notice.h"
#include "qorb_scan_result.h"
#include "scanbench_driver.h"
#include "scanctrl_module.h"
#include "scanctrl_sap_hooks.h"
#include "sctrl_callbacks.h"
#include "sctrl_versions.h"
#include "urvo.h"

namespace scanbench {

namespace {

/* ---- the plug-in: a read-only file ---- */

struct FilePlugin {
    // The callback table handed to the engine; its handle is set to the enclosing FilePlugin,
    // which is how each callback below reaches fd and size.
    qorb_ioplugin io;
    int fd;
    // This is the size the walk recorded, not re-read at open, so both size callbacks report it
    // even if the file has changed since.
    uint64_t size;
};

// The 32-bit size query clamps: a 5 GiB file reports 2147483647 here, while fp_get_size_ex returns
// the full value.
int fp_get_size(void *h, int32_t *size)
{
    FilePlugin *f = (FilePlugin *)h;
    *size = f->size > INT32_MAX ? INT32_MAX : (int32_t)f->size;
    return 0;
}

int fp_get_size_ex(void *h, uint64_t *size)
{
    *size = ((FilePlugin *)h)->size;
    return 0;
}

int fp_seek(void *h, int64_t offset, int64_t *pos, int whence)
{
    // whence 2 maps to SEEK_END, 1 to SEEK_CUR and any other value to SEEK_SET; a failure returns
    // the negated errno, and the new offset is stored only when pos is given.
    off_t at = lseek(((FilePlugin *)h)->fd, (off_t)offset, whence == 2 ? SEEK_END : whence == 1 ? SEEK_CUR : SEEK_SET);
    if (at < 0)
        return -errno;
    if (pos)
        *pos = (int64_t)at;
    return 0;
}

int fp_read(void *h, void *buf, uint32_t len, uint32_t *count)
{
    // A read interrupted by a signal is retried; any other result, including a short read or 0 at
    // end of file, is success with count set to the bytes read.
    for (;;) {
        ssize_t n = read(((FilePlugin *)h)->fd, buf, len);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -errno;
        *count = (uint32_t)n;
        return 0;
    }
}

/* The driver never changes a file. */
int fp_write(void *, const void *, uint32_t, uint32_t *)
{
    // All three changing callbacks return -EROFS, so every write, resize or replace through the
    // plug-in fails with the read-only error.
    return -EROFS;
}

int fp_set_size(void *, uint64_t)
{
    return -EROFS;
}

int fp_replace(void *, void *)
{
    return -EROFS;
}

bool open_plugin(FilePlugin &f, const std::string &path, uint64_t size)
{
    memset(&f, 0, sizeof f);
    /* The walk saw a regular file; one swapped for a FIFO since must not
     * hold the open. */
    f.fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (f.fd < 0)
        return false;
    struct stat st;
    // O_NONBLOCK lets an open of a FIFO return at once; this check then refuses anything not
    // regular, and on either failure nothing stays open.
    if (fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(f.fd);
        f.fd = -1;
        return false;
    }
    f.size = size;
    f.io.handle = &f;
    f.io.cf_GetSize = fp_get_size;
    f.io.cf_GetSizeEx = fp_get_size_ex;
    f.io.cf_Seek = fp_seek;
    f.io.cf_Read = fp_read;
    f.io.cf_Write = fp_write;
    f.io.cf_SetSize = fp_set_size;
    f.io.cf_Replace = fp_replace;
    return true;
}

/* ---- the file list ---- */

void add_file(std::vector<FileJob> &jobs, const std::string &path, const struct stat &st)
{
    FileJob j;
    j.path = path;
    j.size = (uint64_t)st.st_size;
    j.ctime = (int64_t)st.st_ctime;
    j.mtime = (int64_t)st.st_mtime;
    jobs.push_back(std::move(j));
}

bool walk(const std::string &dir, std::vector<FileJob> &jobs)
{
    DIR *d = opendir(dir.c_str());
    if (!d) {
        fprintf(stderr, "qorb-scanbench: cannot read %s: %s\n", dir.c_str(), strerror(errno));
        return false;
    }
    // The names are gathered and the folder closed before recursing, so no directory handle is
    // held across the descent; sorting fixes the job order and with it the output order.
    std::vector<std::string> names;
    while (struct dirent *e = readdir(d))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
            names.push_back(e->d_name);
    closedir(d);
    std::sort(names.begin(), names.end());
    bool ok = true;
    for (const std::string &name : names) {
        std::string path = dir + "/" + name;
        struct stat st;
        // An entry gone since the listing is skipped silently; lstat reports a symbolic link as a
        // link, neither folder nor regular file, so links are never followed or listed.
        if (lstat(path.c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode))
            ok = walk(path, jobs) && ok;
        else if (S_ISREG(st.st_mode))
            add_file(jobs, path, st);
    }
    return ok;
}

/* ---- one scan ---- */

void release_info(void *ref)
{
    // The config_ref_release hook of a scan result; it drops the reference ScanOne took just
    // before storing config_ref.
    am_config_info_ref_dec((scanctrl_am_config_info_t *)ref);
}

char *extension_of(const std::string &path)
{
    int name_offset = 0, ext_offset = -1;
    scanctrl_get_fname_offset(path.c_str(), &name_offset, &ext_offset, NULL);
    // With ext_offset left at its initial -1 the test fails and NULL is returned; otherwise the
    // heap copy starts one past ext_offset, skipping the character there.
    return ext_offset >= name_offset ? strdup(path.c_str() + ext_offset + 1) : NULL;
}

const char *or_dash(const char *text)
{
    // NULL and empty text both print as a dash, so every line keeps five tab-separated fields.
    return text && *text ? text : "-";
}

std::string verdict_line(const qorb_scan_result *r, const std::string &path)
{
    // Only the first virus record is reported; with none the line reads virus_found, -1, -, -,
    // then the path.
    const qorb_scan_virus_info *v = r->virus_info;
    std::string line = std::to_string(r->virus_found) + "\t" + std::to_string(v ? v->malware_type : -1) + "\t";
    line += or_dash(v ? v->name : NULL);
    line += "\t";
    line += or_dash(v ? v->object_path : NULL);
    return line + "\t" + path;
}

/* Why no generation came up, as far as the working folder tells: the
 * engine takes the newest pattern file or none, so a newest file it
 * refuses leaves it without patterns although the file is there. */
void report_no_generation(int rc)
{
    KXPATTERN_FILE newest;
    memset(&newest, 0, sizeof newest);
    // '.' is the working folder, which run entered before BuildModule; the name is terminated by
    // hand below in case the library filled the whole buffer.
    int found = KXGetLastPattern(".", "mox$gar.", &newest, 1);
    newest.name[sizeof newest.name - 1] = '\0';
    // A zero result with a non-zero status means a newest file exists but was refused; any other
    // outcome is reported as no pattern file.
    if (found == 0 && newest.status != 0)
        fprintf(stderr, "qorb-scanbench: no engine generation (%d): pattern file refused: %s (error %d)\n", rc,
                newest.name, newest.status);
    else
        fprintf(stderr, "qorb-scanbench: no engine generation (%d): no pattern file in the working folder?\n", rc);
}

}  // namespace

bool Collect(const std::vector<std::string> &paths, std::vector<FileJob> &jobs)
{
    bool ok = true;
    for (const std::string &p : paths) {
        char real[PATH_MAX];
        struct stat st;
        // realpath makes each job path absolute, so it stays valid after run changes into WORKDIR;
        // stat follows a link named on the command line, unlike walk below it.
        if (!realpath(p.c_str(), real) || stat(real, &st) != 0) {
            fprintf(stderr, "qorb-scanbench: %s: %s\n", p.c_str(), strerror(errno));
            ok = false;
            continue;
        }
        // A named path that is neither folder nor regular file is skipped without a message and
        // without failing.
        if (S_ISDIR(st.st_mode))
            ok = walk(real, jobs) && ok;
        else if (S_ISREG(st.st_mode))
            add_file(jobs, real, st);
    }
    return ok;
}

bool BuildModule(Bench &b)
{
    // Zeroing first means EndModule, which run calls after a failure here too, finds empty object
    // slots and no manager.
    memset(&b.module, 0, sizeof b.module);
    /* The active-content scanner starts with the module, as the module's init starts it. */
    if (am_engine_sap_init() != 0)
        fprintf(stderr, "qorb-scanbench: some active-content tables could not be built\n");
    b.module.m_max_objs = SCTRL_MAX_OBJS;
    b.module.m_cur_obj = SCTRL_NO_OBJ;
    b.module.m_pconfig_manager = scanctrl_am_config_manager_new();
    qorb_am_config *config = qorb_event_new_am_config();
    if (!b.module.m_pconfig_manager || !config) {
        qorb_event_free_am_config(config);
        fprintf(stderr, "qorb-scanbench: no memory\n");
        return false;
    }
    b.module.m_pconfig_manager->module = &b.module;
    config->active_action_enable = 0;   /* every action configured is a pass */
    // The configuration add, the first restart and the state check run under one hold of
    // sctrl_mutex, which EndModule and Restart also take around their changes to the module.
    pthread_mutex_lock(&sctrl_mutex);
    b.info = scanctrl_am_config_add(b.module.m_pconfig_manager, config);
    if (b.info)
        am_config_info_ref_inc(b.info);   /* the driver's own reference */
    // rc is -1 when the add gave no info, so that failure is reported as no generation.
    int rc = b.info ? scanctrl_restart_sctrl(&b.module) : -1;
    if (rc == 0)
        sctrl_manager_check_state(&b.module);
    bool engine = b.info && b.info->engine;
    pthread_mutex_unlock(&sctrl_mutex);
    qorb_event_free_am_config(config);
    if (rc != 0) {
        report_no_generation(rc);
        return false;
    }
    if (!engine) {
        fprintf(stderr, "qorb-scanbench: the configuration got no engine\n");
        return false;
    }
    return true;
}

void EndModule(Bench &b)
{
    pthread_mutex_lock(&sctrl_mutex);
    for (int i = 0; i < SCTRL_MAX_OBJS; i++) {
        sctrl_do_end(b.module.m_objs[i]);
        b.module.m_objs[i] = NULL;
    }
    b.module.m_working = 0;
    if (b.info)
        am_config_info_ref_dec(b.info);
    b.info = nullptr;
    if (b.module.m_pconfig_manager)
        scanctrl_am_config_manager_delete(b.module.m_pconfig_manager);
    b.module.m_pconfig_manager = NULL;
    pthread_mutex_unlock(&sctrl_mutex);
    am_engine_sap_fini();
}

void Restart(Bench &b)
{
    sctrl_manager_t *m = &b.module;
    pthread_mutex_lock(&sctrl_mutex);
    // The clean step runs before and after the restart when m_working is 2 or more; only a zero rc
    // is counted in restarts.
    if (m->m_working >= 2)
        sctrl_manager_clean(m);
    int rc = scanctrl_restart_sctrl(m);
    if (m->m_working >= 2)
        sctrl_manager_clean(m);
    sctrl_manager_check_state(m);
    pthread_mutex_unlock(&sctrl_mutex);
    if (rc == 0)
        b.restarts++;
}

bool ScanOne(Bench &b, FileJob &job, uint32_t flags)
{
    // The generation is taken first, then its engine through the driver's info, and both are
    // released in reverse at the end; the result free and both puts run on every path, whatever
    // was obtained.
    sctrl_obj_t *g = sctrl_obj_take(&b.module);
    am_engine_t *engine = g ? am_engine_take(b.info) : NULL;
    FilePlugin fp;
    qorb_scan_result *r = engine ? qorb_event_new_scan_result() : NULL;
    bool ok = false;
    if (!engine || !r || !open_plugin(fp, job.path, job.size)) {
        fprintf(stderr, "qorb-scanbench: %s: not scanned (%s)\n", job.path.c_str(),
                !engine ? "no engine" : !r ? "no memory" : strerror(errno));
    } else {
        r->target = strdup(job.path.c_str());
        r->target_size = job.size;
        r->target_type = 1;
        // The atomic increment gives each scan a distinct id from 1 upward across threads, cut to
        // 32 bits.
        r->scan_id = (uint32_t)++b.scan_id;
        r->scan_flags = flags | SCTRL_SCAN_OBJECT_INFO;
        r->file_ctime = job.ctime;
        r->file_mtime = job.mtime;
        r->extension = extension_of(job.path);
        r->config_id = -1;
        sctrl_copy_scan_settings(b.info->config, r);
        // The result gets a reference of its own on the info, paired with release_info as its
        // release hook.
        am_config_info_ref_inc(b.info);
        r->config_ref = b.info;
        r->config_ref_release = release_info;
        am_engine_scanfile_local(&fp.io, engine, job.path.c_str(), r);
        // The file is closed right after the scan, and the verdict line is built before the result
        // is freed.
        close(fp.fd);
        job.line = verdict_line(r, job.path);
        b.bytes += job.size;
        ok = true;
    }
    qorb_event_free_scan_result(r);
    am_engine_put(engine);
    sctrl_obj_put(g);
    job.scanned = ok;
    return ok;
}

void ScanAll(Bench &b, std::vector<FileJob> &jobs, int threads, uint32_t flags, unsigned long restart_every)
{
    // Workers take the next index from this shared counter, so each job goes to exactly one
    // thread; the calling thread is one worker and threads - 1 more are started.
    std::atomic<size_t> next{0};
    auto worker = [&]() {
        for (size_t i; (i = next++) < jobs.size();) {
            ScanOne(b, jobs[i], flags);
            // The thread whose finished count reaches a multiple runs the restart: with
            // restart_every 100, the 100th, 200th and later finished scans each trigger one while
            // other threads keep scanning.
            uint64_t done = ++b.done;
            if (restart_every && done % restart_every == 0)
                Restart(b);
        }
    };
    std::vector<std::thread> pool;
    for (int t = 1; t < threads; t++)
        pool.emplace_back(worker);
    worker();
    for (auto &t : pool)
        t.join();
}

void PrintVersions(Bench &b)
{
    // A generation is taken to reach its engine manager, and an event carries the reply, a list
    // linked by next.
    sctrl_obj_t *g = sctrl_obj_take(&b.module);
    qorb_event *ev = g ? qorb_event_alloc(0) : NULL;
    if (ev) {
        sctrl_get_patterns_version(g->m_engine_manager, ev);
        for (const qorb_patterns_version *v = (const qorb_patterns_version *)ev->reply; v; v = v->next)
            printf("pattern\t%s\t%ld.%03d.%02d\n", v->display_name, (long)v->major, (int)v->minor, (int)v->build);
        qorb_event_release(ev);
    }
    sctrl_obj_put(g);
}

}  // namespace scanbench
