/*
 * Test fixture preloaded into zvc: the SHA-1 step named by
 * ZVX_TEST_FAIL_DIGEST ("init", "update" or "final") fails, as it may when
 * the crypto library runs out of memory or refuses the algorithm; every
 * other call goes on to the crypto library.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <openssl/evp.h>
#include <stdlib.h>
#include <string.h>

static int failing(const char *step)
{
    const char *which = getenv("ZVX_TEST_FAIL_DIGEST");

    return which != NULL && strcmp(which, step) == 0;
}

int EVP_DigestInit_ex(EVP_MD_CTX *ctx, const EVP_MD *type, ENGINE *impl)
{
    int (*real)(EVP_MD_CTX *, const EVP_MD *, ENGINE *) =
        (int (*)(EVP_MD_CTX *, const EVP_MD *, ENGINE *))dlsym(RTLD_NEXT, "EVP_DigestInit_ex");

    return failing("init") ? 0 : real(ctx, type, impl);
}

int EVP_DigestUpdate(EVP_MD_CTX *ctx, const void *data, size_t count)
{
    int (*real)(EVP_MD_CTX *, const void *, size_t) =
        (int (*)(EVP_MD_CTX *, const void *, size_t))dlsym(RTLD_NEXT, "EVP_DigestUpdate");

    return failing("update") ? 0 : real(ctx, data, count);
}

int EVP_DigestFinal_ex(EVP_MD_CTX *ctx, unsigned char *md, unsigned int *size)
{
    int (*real)(EVP_MD_CTX *, unsigned char *, unsigned int *) =
        (int (*)(EVP_MD_CTX *, unsigned char *, unsigned int *))dlsym(RTLD_NEXT, "EVP_DigestFinal_ex");

    return failing("final") ? 0 : real(ctx, md, size);
}
