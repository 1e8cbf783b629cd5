/* qorb-content: encrypts and decrypts content (the feature map and other
 * encrypted files) through the runtime library's cipher.
 *
 *   qorb-content encrypt IN OUT
 *   qorb-content decrypt IN OUT
 *
 * OUT is replaced only when IN was read and transformed whole. */
#include <cstdio>
#include <cstring>

#include "qorb_content_mgr.h"

static int usage(void)
{
    fprintf(stderr, "usage: qorb-content encrypt|decrypt IN OUT\n");
    return 2;
}

int main(int argc, char **argv)
{
    if (argc != 4)
        return usage();
    const char *op = argv[1];
    bool ok;
    if (strcmp(op, "encrypt") == 0)
        ok = ContentMgr::GetInstance()->EncryptFile(argv[2], argv[3]);
    else if (strcmp(op, "decrypt") == 0)
        ok = ContentMgr::GetInstance()->DecryptFile(argv[2], argv[3]);
    else
        return usage();
    if (!ok) {
        fprintf(stderr, "qorb-content: %s %s -> %s failed\n", op, argv[2], argv[3]);
        return 1;
    }
    return 0;
}
