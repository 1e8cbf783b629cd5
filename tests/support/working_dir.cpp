/*
 * Switches the process's working folder for a scope, holding a descriptor to the previous one so
 * that the destructor returns with fchdir rather than by path.
 */
#include "working_dir.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <stdexcept>

namespace qorbtest {

WorkingDir::WorkingDir(const std::string &path)
{
    m_previous = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_previous < 0 || chdir(path.c_str()) != 0) {
        // errno is read before close can change it.
        std::string why = strerror(errno);
        if (m_previous >= 0)
            close(m_previous);
        throw std::runtime_error("cannot enter " + path + ": " + why);
    }
}

WorkingDir::~WorkingDir()
{
    if (fchdir(m_previous) != 0)
        fprintf(stderr, "cannot return to the previous working folder: %s\n", strerror(errno));
    close(m_previous);
}

} // namespace qorbtest
