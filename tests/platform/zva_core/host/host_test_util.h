/*
 * Gives tests a scratch folder under /tmp, made with a unique name when constructed and deleted
 * with its contents when destroyed. Path builds names inside it, and Write and Read move whole
 * files as raw bytes.
 */
#ifndef TESTS_ZVA_CORE_HOST_UTIL_H
#define TESTS_ZVA_CORE_HOST_UTIL_H

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

/* A scratch folder removed with the fixture. */
class ScratchDir {
public:
    ScratchDir()
    {
        /* mkdtemp fills in the XXXXXX in place, so the pattern is copied into a writable,
           null-terminated buffer. */
        std::string pattern = "/tmp/zva_core_host.XXXXXX";
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        if (!mkdtemp(buf.data()))
            throw std::runtime_error("mkdtemp failed");
        m_path = buf.data();
    }
    ~ScratchDir()
    {
        /* Owner rights are restored first so rm can enter folders a test left without them. */
        std::string cmd = "chmod -R u+rwx '" + m_path + "' 2>/dev/null; rm -rf '" + m_path + "'";
        if (system(cmd.c_str()) != 0)
            fprintf(stderr, "cannot remove %s\n", m_path.c_str());
    }
    const std::string &Path() const { return m_path; }
    std::string Path(const std::string &relative) const { return m_path + "/" + relative; }
    void Write(const std::string &relative, const std::string &content) const
    {
        /* Write makes no parent folders: a missing parent leaves the file unwritten, and nothing
           reports it. */
        std::ofstream out(Path(relative), std::ios::binary | std::ios::trunc);
        out << content;
    }
    std::string Read(const std::string &relative) const
    {
        std::ifstream in(Path(relative), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    std::string m_path;
};

#endif
