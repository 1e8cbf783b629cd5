/* qorb-content: encrypts and decrypts content (the feature map and other
 * encrypted files) through the runtime library's cipher.
 *
 *   qorb-content encrypt IN OUT
 *   qorb-content decrypt IN OUT
 *
 * OUT is replaced only when IN was read and transformed whole; IN must be
 * a regular file.  A temporary that an earlier run killed before its
 * rename left beside OUT is removed first. */
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "qorb_content_mgr.h"
#include "qorb_file.h"
#include "qorb_std_streams.h"

static int usage(FILE *to, int status)
{
    fprintf(to, "usage: qorb-content encrypt|decrypt IN OUT\n");
    return status;
}

/* The cause of an EINVAL from the library, which gives it for an input or
 * an output that is no regular file and for an output name that names no
 * file: which of them, as far as the names tell. */
static std::string invalid_cause(const char *in, const char *out)
{
    struct stat st;
    size_t out_len = strlen(out);
    if (out_len == 0 || out[out_len - 1] == '/')
        return std::string("output \"") + out + "\" names no file";
    if (stat(in, &st) == 0 && !S_ISREG(st.st_mode))
        return std::string(in) + " is not a regular file";
    if (lstat(out, &st) == 0 && !S_ISREG(st.st_mode))
        return std::string(out) + " is not a regular file";
    return strerror(EINVAL);
}

int main(int argc, char **argv)
{
    if (!qorb_fill_std_streams())
        return 1;   /* no stream to tell it on */
    /* Asked for, the usage is the answer and no failure. */
    if (argc == 2 && (strcmp(argv[1], "-h") == 0 || strcmp(argv[1], "--help") == 0))
        return usage(stdout, 0);
    if (argc != 4)
        return usage(stderr, 2);
    const char *op = argv[1];
    if (strcmp(op, "encrypt") != 0 && strcmp(op, "decrypt") != 0)
        return usage(stderr, 2);
    qorb_file_remove_stale_temps_of(argv[3], NULL);
    bool ok;
    if (strcmp(op, "encrypt") == 0)
        ok = ContentMgr::GetInstance()->EncryptFile(argv[2], argv[3]);
    else
        ok = ContentMgr::GetInstance()->DecryptFile(argv[2], argv[3]);
    if (!ok) {
        int err = errno;
        /* The most common cause is named: a folder of OUT not made yet. */
        std::string folder = argv[3];
        size_t slash = folder.rfind('/');
        folder = slash == std::string::npos ? "." : slash == 0 ? "/" : folder.substr(0, slash);
        struct stat st;
        if (stat(folder.c_str(), &st) != 0)
            fprintf(stderr, "qorb-content: %s %s -> %s failed: folder %s: %s\n", op, argv[2],
                    argv[3], folder.c_str(), strerror(errno));
        else
            fprintf(stderr, "qorb-content: %s %s -> %s failed: %s\n", op, argv[2], argv[3],
                    err == EINVAL ? invalid_cause(argv[2], argv[3]).c_str() : strerror(err));
        return 1;
    }
    return 0;
}
