/* A private folder for one test, removed with everything in it. */
#ifndef QORB_TEST_TEMP_DIR_H
#define QORB_TEST_TEMP_DIR_H

#include <string>

namespace qorbtest {

/* Removes path and everything below it without a shell and without ever
 * following a symbolic link: a link is removed, never what it points to.
 * Folders a test made unreadable or unwritable are opened up on the way.
 * 0, or -1 with errno of the first failure (the rest is still removed). */
int RemoveTree(const std::string &path);

class TempDir {
public:
    /* Made under $TMPDIR (or /tmp) as "<prefix>.XXXXXX"; throws
     * std::runtime_error with the reason when it cannot be made. */
    explicit TempDir(const std::string &prefix = "qorb_test");
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::string &Path() const { return m_path; }
    std::string Path(const std::string &relative) const { return m_path + "/" + relative; }

    /* Writes a file below the folder, making the folders on its way;
     * throws std::runtime_error when it cannot be written whole. */
    void Write(const std::string &relative, const std::string &content) const;
    /* The file's bytes; empty when it cannot be read. */
    std::string Read(const std::string &relative) const;
    bool Exists(const std::string &relative) const;

private:
    std::string m_path;
};

} // namespace qorbtest

#endif
