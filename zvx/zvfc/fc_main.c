/*
 * zvfc: hands a compiled filter configuration blob to the kernel filter
 * driver, or tells the driver to drop its configuration.  The tool looks at
 * nothing but the plain revision and version words of the blob header; the
 * driver does all checking of its own.
 */
#include <errno.h>
#include <fcntl.h>
#include <libgen.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "zva_ioctl.h"
#include "zvx_blob.h"
#include "zvx_std_streams.h"

/* The expected build; the header layout is the blob's own (zvx_blob.h).
 * Bytes 0..47 of a blob are never scrambled, so the revision and version
 * words read as they are. */
#define EXPECTED_REVISION ZVX_BLOB_REVISION
#define EXPECTED_MAJOR ZVX_VERSION_MAJOR
#define EXPECTED_MINOR ZVX_VERSION_MINOR
#define EXPECTED_PATCH ZVX_VERSION_PATCH
#define EXPECTED_BUILD ZVX_VERSION_BUILD

static const char *prog = "zvfc";
static char device_path[4096];

static void help(int status)
{
    FILE *out = status == 0 ? stdout : stderr;

    fprintf(out,
            "%s - Corvane Filter Control\n\n%s [-h | -c | -l <file.bin>]\n\n"
            "  -h               print this help\n"
            "  -c               clear configuration\n"
            "  -l               load configuration file\n\n"
            "Example:\n  %s -l  /var/opt/zv_agent/config.bin\n",
            prog, prog, prog);
    exit(status);
}

/* Callers whose refusal is no failed system call clear errno first, so that
 * only a real system error adds its text. */
static void __attribute__((noreturn, format(printf, 1, 2))) bail(const char *format, ...)
{
    int err = errno;
    va_list ap;

    fflush(stdout);
    fflush(stderr);
    fputs("ERROR: ", stderr);
    va_start(ap, format);
    vfprintf(stderr, format, ap);
    va_end(ap);
    if (err != 0)
        fprintf(stderr, "\nERROR: %s", strerror(err));
    fputc('\n', stderr);
    exit(-1);
}

/* "/dev/zva", taken under ZV_AGENT_ROOT when that is set. */
static void device_path_init(void)
{
    const char *root = getenv("ZV_AGENT_ROOT");
    int n;

    if (root == NULL || root[0] == '\0')
        root = "";
    n = snprintf(device_path, sizeof device_path, "%s%s", root, ZVA_DEVICE_PATH);
    if (n < 0 || (size_t)n >= sizeof device_path)
        device_path[0] = '\0'; /* open fails with ENOENT */
}

static int open_device(void)
{
    int fd = open(device_path, O_RDWR);

    if (fd < 0)
        bail("open %s failed", device_path[0] ? device_path : ZVA_DEVICE_PATH);
    return fd;
}

static void put_u64le(unsigned char *p, uint64_t v)
{
    for (int i = 0; i < 8; i++)
        p[i] = (unsigned char)(v >> (8 * i));
}

static void put_u32le(unsigned char *p, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        p[i] = (unsigned char)(v >> (8 * i));
}

/* A request whose ioctl itself failed reports errno as its result and keeps
 * it for the error text; any other refusal is the driver's own answer. */
static int issue(int fd, unsigned long request, zva_filter_config_arg *arg)
{
    int rc = ioctl(fd, request, arg);

    if (rc == -1)
        rc = errno;
    else
        errno = 0;
    return rc;
}

static void load(const char *path)
{
    struct stat st;
    const unsigned char *blob;
    uint32_t revision, version[4];
    zva_filter_config_arg arg;
    int fd, dev, rc, matches;

    if (path == NULL) {
        errno = 0;
        bail("need to specify a file to load");
    }
    /* The open does not wait: a FIFO would hold it for good. */
    fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        bail("open %s failed", path);
    if (fstat(fd, &st) != 0)
        bail("fstat on %s failed", path);
    if (!S_ISREG(st.st_mode)) {
        errno = 0;
        bail("%s is not a regular file", path);
    }
    if (st.st_size < ZVX_HEADER_SIZE) {
        errno = 0;
        bail("%s seems too small, %d bytes", path, (int)st.st_size);
    }
    /* The request carries the size in 32 bits: a larger file would be
     * handed over cut to its low bits. */
    if ((uint64_t)st.st_size > UINT32_MAX) {
        errno = 0;
        bail("%s is too large, %lld bytes, more than %u", path, (long long)st.st_size, (unsigned)UINT32_MAX);
    }
    blob = mmap(NULL, (size_t)st.st_size, PROT_READ, MAP_SHARED, fd, 0);
    if (blob == MAP_FAILED)
        bail("mmap of %s (%d) failed", path, (int)st.st_size);

    revision = zvx_get32(blob + ZVX_HDR_REVISION);
    for (int i = 0; i < 4; i++)
        version[i] = zvx_get32(blob + ZVX_HDR_VERSION + 4 * i);
    matches = revision == EXPECTED_REVISION && version[0] == EXPECTED_MAJOR && version[1] == EXPECTED_MINOR &&
              version[2] == EXPECTED_PATCH && version[3] == EXPECTED_BUILD;
    if (matches)
        printf("R%u.%u.%u.%u (%d)\n", version[0], version[1], version[2], version[3], (int)EXPECTED_REVISION);
    else
        printf("config revision %d (expected %u)\n", (int)revision, EXPECTED_REVISION);

    dev = open_device();
    memset(&arg, 0, sizeof arg);
    put_u64le(arg.bytes + ZVA_ARG_ADDRESS, (uint64_t)(uintptr_t)blob);
    put_u32le(arg.bytes + ZVA_ARG_SIZE, (uint32_t)st.st_size);
    rc = issue(dev, ZVA_IOCTL_SET_FILTER_CONFIG, &arg);
    if (rc == 0) {
        close(dev);
        close(fd);
        exit(0);
    }
    if (matches)
        bail("ioctl(ZVA_IOCTL_SET_FILTER_CONFIG) returned error %d.\n"
             "ERROR: driver R%u.%u.%u.%u didn't accept configuration.\n"
             "       The file %s could be corrupt.\n",
             rc, EXPECTED_MAJOR, EXPECTED_MINOR, EXPECTED_PATCH, EXPECTED_BUILD, path);
    fprintf(stderr,
            "WARNING: driver R%u.%u.%u.%u didn't accept R%u.%u.%u.%u configuration.\n"
            "         It's normal to see this when upgrading ZVA.  The ZV Agent will\n"
            "         start shortly and configure the driver.\n",
            EXPECTED_MAJOR, EXPECTED_MINOR, EXPECTED_PATCH, EXPECTED_BUILD, version[0], version[1], version[2],
            version[3]);
    close(dev);
    close(fd);
    exit(0);
}

static void clear(void)
{
    zva_filter_config_arg arg;
    int dev = open_device();
    int rc;

    memset(&arg, 0, sizeof arg);
    rc = issue(dev, ZVA_IOCTL_CLR_FILTER_CONFIG, &arg);
    if (rc == 0 || rc == ZVA_RC_NO_CONFIG) {
        close(dev);
        puts("success.");
        exit(0);
    }
    bail("ioctl ZVA_IOCTL_CLR_FILTER_CONFIG, rc=%d", rc);
}

int main(int argc, char **argv)
{
    const char *opt;

    if (zvx_fill_std_streams() != 0)
        return 1; /* no stream to tell it on */
    if (argc > 0 && argv[0] != NULL && argv[0][0] != '\0')
        prog = basename(argv[0]);
    device_path_init();
    if (argc < 2)
        help(1);
    opt = argv[1];
    if (opt[0] != '-' || opt[1] == '\0' || opt[2] != '\0')
        help(1);
    switch (opt[1]) {
    case 'h':
        help(0);
        break;
    case 'l':
        load(argv[2]);
        break;
    case 'c':
        clear();
        break;
    default:
        errno = 0;
        bail("unknown option %s; try -h", opt);
    }
    return 0;
}
