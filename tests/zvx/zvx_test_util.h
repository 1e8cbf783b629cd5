/* Helpers of the rule compiler's tests: a private folder, running zvc as a
 * program, files, and the "Salted__" form of a document. */
#ifndef ZVX_TEST_UTIL_H
#define ZVX_TEST_UTIL_H

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace zvxtest {

inline std::string make_temp_dir()
{
    char tmpl[] = "/tmp/zvx_test.XXXXXX";
    const char *d = mkdtemp(tmpl);
    return d ? d : "";
}

inline void remove_tree(const std::string &dir)
{
    if (!dir.empty())
        system(("rm -rf '" + dir + "'").c_str());
}

inline std::string read_file(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

inline void write_file(const std::string &path, const std::string &data)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(data.data(), (std::streamsize)data.size());
}

inline bool exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

struct run_result {
    int status = -1;
    std::string out, err;
};

inline std::string zvc_path()
{
    const char *b = getenv("QORB_BUILD_DIR");
    return std::string(b ? b : ".") + "/bin/zvc";
}

/* Runs zvc in cwd; fsize_limit > 0 caps the file size the child may write. */
inline run_result run_zvc(const std::vector<std::string> &args, const std::string &cwd, long fsize_limit = 0,
                          const std::string &argv0 = "")
{
    run_result r;
    std::string outp = cwd + "/.stdout", errp = cwd + "/.stderr";
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(cwd.c_str()) != 0)
            _exit(127);
        int o = open(outp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int e = open(errp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(o, 1);
        dup2(e, 2);
        if (fsize_limit > 0) {
            signal(SIGXFSZ, SIG_IGN);
            struct rlimit rl = {(rlim_t)fsize_limit, (rlim_t)fsize_limit};
            setrlimit(RLIMIT_FSIZE, &rl);
        }
        std::string prog = zvc_path();
        std::vector<char *> av;
        av.push_back(const_cast<char *>(argv0.empty() ? prog.c_str() : argv0.c_str()));
        for (const auto &a : args)
            av.push_back(const_cast<char *>(a.c_str()));
        av.push_back(nullptr);
        execv(prog.c_str(), av.data());
        _exit(127);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    r.out = read_file(outp);
    r.err = read_file(errp);
    unlink(outp.c_str());
    unlink(errp.c_str());
    return r;
}

/* The compiler's built-in password. */
static const unsigned char zvc_password[32] = {
    0x7e, 0x1a, 0x4c, 0x09, 0xb3, 0x5d, 0x82, 0xf6, 0xe4, 0xa9, 0x01, 0x7c, 0x5d, 0x3b, 0x68, 0xe2,
    0xa0, 0xc4, 0x9f, 0x17, 0x34, 0xde, 0x8b, 0x62, 0x05, 0xaf, 0x39, 0xc7, 0xe1, 0xd4, 0xb8, 0x0f,
};

/* "Salted__", a 16-byte salt, then AES-256-CBC with key and IV from
 * PBKDF2-HMAC-SHA-512 (1000 iterations) over the password and the salt. */
inline std::string encrypt(const std::string &plain, const unsigned char *pw = zvc_password, size_t pwlen = 32)
{
    unsigned char salt[16], km[48];
    RAND_bytes(salt, sizeof salt);
    PKCS5_PBKDF2_HMAC((const char *)pw, (int)pwlen, salt, sizeof salt, 1000, EVP_sha512(), sizeof km, km);
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, km, km + 32);
    std::vector<unsigned char> out(plain.size() + 32);
    int n = 0, m = 0;
    EVP_EncryptUpdate(ctx, out.data(), &n, (const unsigned char *)plain.data(), (int)plain.size());
    EVP_EncryptFinal_ex(ctx, out.data() + n, &m);
    EVP_CIPHER_CTX_free(ctx);
    return std::string("Salted__") + std::string((const char *)salt, sizeof salt) +
           std::string((const char *)out.data(), (size_t)(n + m));
}

} // namespace zvxtest

#endif
