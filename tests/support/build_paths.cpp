/*
 * Each tree comes from its environment variable; an unset or empty variable gives the current
 * folder ".".
 */
#include "build_paths.h"

#include <stdlib.h>

namespace qorbtest {

static std::string FromEnv(const char *name)
{
    const char *value = getenv(name);
    return value != nullptr && *value != '\0' ? value : ".";
}

std::string BuildDir() { return FromEnv("QORB_BUILD_DIR"); }

std::string SourceDir() { return FromEnv("QORB_SOURCE_DIR"); }

} // namespace qorbtest
