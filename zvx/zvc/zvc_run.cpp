/* The program's run: options, guest lock, input chain, compile pass and
 * the blob's output. */
#include <errno.h>
#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>

#include "zvc.h"
#include "zvc_run.h"

int zvc_use_bio = 1;
int zvc_is_guest = 0;
FILE *zvc_statsfp = nullptr;
int zvc_stdout = 1;
FILE *zvc_infofp = stdout;
unsigned char trlower[256];
unsigned char trupper[256];

static zvx_config header_record;

/* "zvc.stats" is written beside itself and takes its place only when the
 * whole run succeeded: a failed run, which may end anywhere through exit,
 * leaves the last good statistics.  The caller never typed the name: a
 * link there is replaced, not followed. */
static zvc_replacement stats;

static void drop_stats(void)
{
    zvc_replace_abort(&stats);
    zvc_statsfp = nullptr;
}

/* Statistics asked for and not written fail the run: a status of 0 says
 * they were. */
[[noreturn]] static void stats_failed(const char *what, const zvc_replacement &r, const char *after = "")
{
    int err = errno;
    fprintf(stderr, "can't %s zvc.stats: %s%s\n", what, r.refusal.empty() ? strerror(err) : r.refusal.c_str(),
            after);
    exit(1);
}

static void open_stats(void)
{
    if (zvc_statsfp)
        return;
    if (zvc_replace_open("zvc.stats", 0, &stats) != 0)
        stats_failed("open", stats);
    zvc_statsfp = stats.fp;
    static bool dropped_at_exit = false;
    if (!dropped_at_exit)
        atexit(drop_stats);
    dropped_at_exit = true;
}

/* After the blob was written: the statistics replace the last ones.  A
 * failure here says that the blob is in place all the same. */
static void commit_stats(const std::string &out)
{
    if (!zvc_statsfp)
        return;
    zvc_statsfp = nullptr;
    if (zvc_replace_commit(&stats) != 0)
        stats_failed("write", stats, ("; the blob " + out + " was written").c_str());
}

void zvc_fill_case_tables(void)
{
    for (int c = 0; c < 256; c++) {
        trlower[c] = (unsigned char)(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        trupper[c] = (unsigned char)(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    }
}

static void usage(const char *prog)
{
    fprintf(stderr, "%s: [-g] [-h] [-r] [-s] [-o <outfile>] -c <infile>\n", prog);
}

/* ZV_AGENT_ROOT re-roots the system's absolute paths. */
std::string zvc_rooted(const char *path)
{
    const char *root = getenv("ZV_AGENT_ROOT");
    return root && *root ? std::string(root) + path : std::string(path);
}

/* How long a guest-mode run waits for another to end before it gives up:
 * far beyond a compile, short of holding a caller for good. */
#define ZVC_GUEST_LOCK_WAIT_MS 60000
#define ZVC_GUEST_LOCK_POLL_MS 100
#define ZVC_GUEST_LOCK_SET_ASIDE_MAX 16

[[noreturn]] static void guest_lock_failed(const std::string &path, const std::string &why)
{
    fprintf(stderr, "cannot take the lock %s: %s\n", path.c_str(), why.c_str());
    exit(1);
}

static std::string guest_lock_path(void) { return zvc_rooted("/tmp/zvc.lck"); }

/* Moves another user's object at the lock's name aside under a random
 * name and removes it there, once it is seen to be the object that was
 * looked at (an exchange in between puts the newcomer back): 0, or -1 with
 * errno (EPERM where only its owner may remove it). */
static int set_aside(const std::string &path, const struct stat &seen)
{
    std::string aside;
    for (int attempt = 0; attempt < 100 && aside.empty(); attempt++) {
        unsigned char random[6];
        if (getrandom(random, sizeof random, 0) != (ssize_t)sizeof random)
            return -1;
        std::string name = zvc_input_dir(path.c_str()) + "/.zvc.lck.";
        for (unsigned char c : random)
            name += "abcdefghijklmnopqrstuvwxyz0123456789"[c % 36];
        if (renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE) == 0)
            aside = name;
        else if (errno != EEXIST)
            return -1;
    }
    if (aside.empty()) {
        errno = EEXIST;
        return -1;
    }
    struct stat moved;
    if (fstatat(AT_FDCWD, aside.c_str(), &moved, AT_SYMLINK_NOFOLLOW) == 0 && moved.st_dev == seen.st_dev &&
        moved.st_ino == seen.st_ino)
        return unlinkat(AT_FDCWD, aside.c_str(), S_ISDIR(moved.st_mode) ? AT_REMOVEDIR : 0);
    if (renameat2(AT_FDCWD, aside.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0)
        fprintf(stderr, "the lock %s was exchanged while it was set aside: left as %s\n", path.c_str(),
                aside.c_str());
    errno = EAGAIN;
    return -1;
}

[[noreturn]] static void lock_of_another(const std::string &path, const struct stat &st)
{
    fprintf(stderr, "the lock %s belongs to user %u, neither you nor root: refused\n", path.c_str(),
            (unsigned)st.st_uid);
    exit(1);
}

/* Guest-mode runs run one at a time: the lock lasts until the process ends.
 * Anyone may write /tmp: a link there is refused, never followed (a root
 * run would create its target), and so is anything but a plain file of the
 * caller's or root's.  Another user's object there that no run holds is
 * set aside where the caller may remove it (root, in a folder with the
 * sticky bit), and the caller's own file made in its place: a planted file
 * must not switch guest compiles off.  Its lock stays held until the end,
 * so a run that opened it before it was set aside still waits for this
 * one.  A lock that cannot be taken ends the run: without it the blob
 * would be written beside another run's. */
static void take_guest_lock(void)
{
    std::string path = guest_lock_path();
    int exclusive = 0, set_aside_count = 0;
    for (int waited = 0, said = 0;;) {
        int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (exclusive ? O_EXCL : 0),
                      0660);
        exclusive = 0;
        struct stat st;
        if (fd < 0 && errno == EEXIST)
            continue; /* another run made it first: that one is looked at */
        if (fd < 0 && errno != ELOOP && errno != EISDIR && errno != ENXIO && errno != EACCES)
            guest_lock_failed(path, strerror(errno));
        int err = errno;
        if (fd < 0 ? fstatat(AT_FDCWD, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 : fstat(fd, &st) != 0)
            guest_lock_failed(path, strerror(fd < 0 ? err : errno));
        int theirs = st.st_uid != geteuid() && st.st_uid != 0;
        int plain = fd >= 0 && S_ISREG(st.st_mode) && st.st_nlink == 1;
        if (!theirs && fd < 0 && err == EACCES)
            guest_lock_failed(path, strerror(err));
        if (!theirs && !plain) {
            fprintf(stderr, "the lock %s is a link or no plain file: refused\n", path.c_str());
            exit(1);
        }
        /* Another user's link, pipe or folder is never held: set aside at
         * once.  Their plain file only while this run holds its lock, but
         * root honours root's lock alone: a lock another user holds on a
         * file of their own at the name is no guest-mode run of root's and
         * would switch root's compiles off for as long as they hold it. */
        int held_here = fd >= 0 && lockf(fd, F_TLOCK, 0) == 0;
        if (held_here && !theirs)
            return;
        if (theirs && (held_here || !plain || fd < 0 || geteuid() == 0)) {
            /* Bounded: a user who plants a new one each time wins no loop. */
            if (++set_aside_count > ZVC_GUEST_LOCK_SET_ASIDE_MAX)
                lock_of_another(path, st);
            if (set_aside(path, st) != 0) {
                if (errno == EPERM || errno == EACCES)
                    lock_of_another(path, st);
                if (errno != EAGAIN)
                    guest_lock_failed(path, strerror(errno));
            }
            exclusive = 1;
            if (fd >= 0 && !held_here)
                close(fd);
            continue; /* fd, held, stays open to the end */
        }
        if (errno != EACCES && errno != EAGAIN && errno != EINTR)
            guest_lock_failed(path, strerror(errno));
        close(fd);
        if (waited >= ZVC_GUEST_LOCK_WAIT_MS)
            guest_lock_failed(path, "another process held it for " +
                                        std::to_string(ZVC_GUEST_LOCK_WAIT_MS / 1000) + " s");
        if (!said++)
            fprintf(stderr, "waiting for the lock %s, held by another process\n", path.c_str());
        usleep(ZVC_GUEST_LOCK_POLL_MS * 1000);
        waited += ZVC_GUEST_LOCK_POLL_MS;
    }
}

std::string zvc_input_dir(const char *in)
{
    const char *cut = strrchr(in, '/');
    if (!cut)
        cut = strrchr(in, '\\');
    return cut ? std::string(in, (size_t)(cut - in)) : std::string();
}

/* The input less the extension of its last component, plus ".vqf". */
std::string zvc_default_output(const char *in)
{
    std::string path(in);
    size_t slash = path.find_last_of("/\\");
    size_t dot = path.rfind('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
        path.erase(dot);
    return path + ".vqf";
}

/* The blob must never take the rule document's place: the default name of
 * a document that already ends in ".vqf" is the document itself, and any
 * name may be a link to it. */
static int same_file(const char *a, const char *b)
{
    struct stat sa, sb;
    return stat(a, &sa) == 0 && stat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

/* The output is the file standard output already writes (-o /dev/stdout,
 * or that file's name): the stream must then carry the blob alone. */
static int is_standard_output(const char *out)
{
    struct stat so, st;
    return fstat(STDOUT_FILENO, &so) == 0 && stat(out, &st) == 0 && so.st_dev == st.st_dev && so.st_ino == st.st_ino;
}

int zvc_main(int argc, char **argv)
{
    const char *prog = argc > 0 ? argv[0] : "zvc";
    const char *infile = nullptr, *outfile = nullptr;
    /* A failed allocation anywhere, in a container too, ends the run as
     * every other exhaustion does, instead of an uncaught std::bad_alloc. */
    std::set_new_handler(zvc_out_of_memory);
    zvc_remove_temporaries_on_stop();
    zvc_fill_case_tables();
    int i = 1;
    for (; i < argc; i++) {
        const char *a = argv[i];
        if (strcmp(a, "-h") == 0) {
            usage(prog);
            printf("\nOptions:\n  -h               print this help\n  -v               print version\n"
                   "  -r               raw mode, no BIO (compression or encryption)\n"
                   "  -s               dump statistics to zvc.stats\n  -g               guest mode\n"
                   "  -o <outfile>     specify output file\n  -c <infile>      specify input file\n\nversion: %s\n",
                   ZVC_VERSION);
            exit(0);
        } else if (strcmp(a, "-v") == 0) {
            printf("%s\n", ZVC_VERSION);
            exit(0);
        } else if (strcmp(a, "-g") == 0) {
            zvc_is_guest = 1;
            take_guest_lock();
        } else if (strcmp(a, "-r") == 0) {
            zvc_use_bio = 0;
        } else if (strcmp(a, "-s") == 0) {
            open_stats();
        } else if (strcmp(a, "-c") == 0 || strcmp(a, "-o") == 0) {
            if (i + 1 >= argc)
                break;
            (a[1] == 'c' ? infile : outfile) = argv[++i];
        } else {
            fprintf(stderr, "%s: invalid option '%s'\n\n", prog, a);
            break;
        }
    }
    if (!infile || i < argc) {
        usage(prog);
        exit(1);
    }

    FILE *in = fopen(infile, "rb");
    if (!in) {
        fprintf(stderr, "can't open %s\n", infile);
        exit(1);
    }
    std::string out = outfile ? std::string(outfile) : zvc_default_output(infile);
    if (same_file(infile, out.c_str())) {
        fprintf(stderr, "%s: the output %s is the input file %s: give another output with -o <outfile>\n", prog,
                out.c_str(), infile);
        exit(1);
    }
    /* The blob renamed over the statistics or the lock would be lost, or
     * run beside the next guest-mode run: refused before anything is
     * written. */
    const char *reserved = zvc_statsfp && zvc_same_destination(out, outfile != nullptr, "zvc.stats") ? "zvc.stats"
                           : zvc_is_guest && zvc_same_destination(out, outfile != nullptr, guest_lock_path())
                               ? "the guest-mode lock"
                               : nullptr;
    if (reserved) {
        fprintf(stderr, "%s: the output %s is %s: give another output with -o <outfile>\n", prog, out.c_str(),
                reserved);
        exit(1);
    }
    if (is_standard_output(out.c_str()))
        zvc_infofp = stderr;
    std::string dir = zvc_input_dir(infile);
    memset(&header_record, 0, sizeof header_record);
    OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    ERR_load_ERR_strings(); /* a no-op since OpenSSL 3, kept for older builds */
#pragma GCC diagnostic pop
    OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    BIO *chain = zvc_crypto_setup(in);
    if (!chain) {
        fprintf(stderr, "%s: error setting up bio\n", prog);
        exit(1);
    }
    /* The pass ends the run itself on errors; a result other than 0 is
     * never taken for success either. */
    if (parsefilters(dir.c_str(), chain, &header_record) != 0)
        exit(1);
    zvc_crypto_cleanup(chain);

    zvc_write_output(out, outfile != nullptr, &header_record);
    zvc_pinfo_release(zvc_current_pinfo());
    commit_stats(out);
    fclose(in);
    OPENSSL_thread_stop();
    /* The hash line and the rest on standard output were part of the
     * answer: a stream that could not take them fails the run. */
    if (fflush(stdout) != 0 || ferror(stdout)) {
        fprintf(stderr, "%s: can't write standard output: %s; the blob %s was written\n", prog, strerror(errno),
                out.c_str());
        exit(1);
    }
    return 0;
}
