/* Where the build and the sources are: ctest hands every test
 * QORB_BUILD_DIR and QORB_SOURCE_DIR. */
#ifndef QORB_TEST_BUILD_PATHS_H
#define QORB_TEST_BUILD_PATHS_H

#include <string>

namespace qorbtest {

/* The build tree ("." when not run by ctest). */
std::string BuildDir();
/* The source tree ("." when not run by ctest). */
std::string SourceDir();

} // namespace qorbtest

#endif
