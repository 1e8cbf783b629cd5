/*
 * Test fixture: issues one driver request on a device path the way a
 * caller of the driver could, including malformed ones, and prints
 * "<result> <errno>" (errno is set to EDOM before the request, so a
 * request answered with a value must leave it so).
 *
 *   probe DEVICE set FILE         load FILE's mapping
 *   probe DEVICE set-arg-fault    argument record at an unmapped address
 *   probe DEVICE set-blob-fault   blob address of an unmapped page
 *   probe DEVICE set-reserved     a reserved word not zero
 *   probe DEVICE set-size0        blob size 0
 *   probe DEVICE clear            clear request
 *   probe DEVICE other            an unknown request code
 *   probe DEVICE pipe             FIONREAD on a pipe (prints bytes queued)
 */
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "zva_ioctl.h"

static void put_u64le(uint8_t *p, uint64_t v)
{
    for (int i = 0; i < 8; i++)
        p[i] = (uint8_t)(v >> (8 * i));
}

static void put_u32le(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        p[i] = (uint8_t)(v >> (8 * i));
}

static int request(int fd, unsigned long code, void *arg)
{
    int rc;

    errno = EDOM;
    rc = ioctl(fd, code, arg);
    printf("%d %d\n", rc, errno);
    return 0;
}

static void *map_file(const char *path, uint32_t *size)
{
    struct stat st;
    void *p;
    int fd = open(path, O_RDONLY);

    if (fd < 0 || fstat(fd, &st) != 0)
        return NULL;
    p = mmap(NULL, (size_t)st.st_size, PROT_READ, MAP_SHARED, fd, 0);
    close(fd);
    *size = (uint32_t)st.st_size;
    return p == MAP_FAILED ? NULL : p;
}

static void *unmapped_page(void)
{
    long page = sysconf(_SC_PAGESIZE);
    void *p = mmap(NULL, (size_t)page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);

    if (p != MAP_FAILED)
        munmap(p, (size_t)page);
    return p;
}

int main(int argc, char **argv)
{
    zva_filter_config_arg arg;
    const char *cmd;
    int fd;

    if (argc < 3)
        return 2;
    cmd = argv[2];
    memset(&arg, 0, sizeof arg);
    if (strcmp(cmd, "pipe") == 0) {
        int p[2], queued = 0, rc;
        if (pipe(p) != 0 || write(p[1], "abc", 3) != 3)
            return 2;
        rc = ioctl(p[0], FIONREAD, &queued);
        printf("%d %d\n", rc, queued);
        return 0;
    }
    fd = open(argv[1], O_RDWR);
    if (fd < 0) {
        printf("open %d\n", errno);
        return 1;
    }
    if (strcmp(cmd, "set") == 0 && argc > 3) {
        uint32_t size = 0;
        void *blob = map_file(argv[3], &size);
        if (blob == NULL)
            return 2;
        put_u64le(arg.bytes + ZVA_ARG_ADDRESS, (uint64_t)(uintptr_t)blob);
        put_u32le(arg.bytes + ZVA_ARG_SIZE, size);
        return request(fd, ZVA_IOCTL_SET_FILTER_CONFIG, &arg);
    }
    if (strcmp(cmd, "set-arg-fault") == 0)
        return request(fd, ZVA_IOCTL_SET_FILTER_CONFIG, unmapped_page());
    if (strcmp(cmd, "set-blob-fault") == 0) {
        put_u64le(arg.bytes + ZVA_ARG_ADDRESS, (uint64_t)(uintptr_t)unmapped_page());
        put_u32le(arg.bytes + ZVA_ARG_SIZE, 8192);
        return request(fd, ZVA_IOCTL_SET_FILTER_CONFIG, &arg);
    }
    if (strcmp(cmd, "set-reserved") == 0) {
        static uint8_t blob[8192];
        put_u64le(arg.bytes + ZVA_ARG_ADDRESS, (uint64_t)(uintptr_t)blob);
        put_u32le(arg.bytes + ZVA_ARG_SIZE, sizeof blob);
        put_u32le(arg.bytes + ZVA_ARG_RESERVED1, 1);
        return request(fd, ZVA_IOCTL_SET_FILTER_CONFIG, &arg);
    }
    if (strcmp(cmd, "set-size0") == 0) {
        static uint8_t blob[8];
        put_u64le(arg.bytes + ZVA_ARG_ADDRESS, (uint64_t)(uintptr_t)blob);
        return request(fd, ZVA_IOCTL_SET_FILTER_CONFIG, &arg);
    }
    if (strcmp(cmd, "clear") == 0)
        return request(fd, ZVA_IOCTL_CLR_FILTER_CONFIG, &arg);
    if (strcmp(cmd, "other") == 0)
        return request(fd, 0x0B000000UL, &arg);
    return 2;
}
