/* A working folder for a scope, for code that reads and writes files by
 * relative names. */
#ifndef QORB_TEST_WORKING_DIR_H
#define QORB_TEST_WORKING_DIR_H

#include <string>

namespace qorbtest {

/* Enters path; leaving the scope goes back to the folder it was entered
 * from, even when that one's path is gone or too long to name.  Throws
 * std::runtime_error with the reason when path cannot be entered. */
class WorkingDir {
public:
    explicit WorkingDir(const std::string &path);
    ~WorkingDir();
    WorkingDir(const WorkingDir &) = delete;
    WorkingDir &operator=(const WorkingDir &) = delete;

private:
    int m_previous = -1; /* the folder entered from, open */
};

} // namespace qorbtest

#endif
