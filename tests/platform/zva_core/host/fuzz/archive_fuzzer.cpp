/* Plugin packages and extension archives come from outside: the archive
 * reader, the entry-name checks and the pid-file reader must take any
 * bytes. */
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "file_io.h"
#include "temp_dir.h"
#include "zva_core/pid_file.h"
#include "zva_core/unzip.h"

/* Each input goes to one file in a folder removed at exit. */
static qorbtest::TempDir scratch("zva_archive_fuzz");

/* Nothing is ever written: the filter refuses every entry once the names
 * have been checked. */
static bool RefuseAll(void *, const ZvaCore::UnzipEntry *, const char *)
{
    return false;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const std::string path = scratch.Path("input");
    if (!qorbtest::WriteFile(path, std::string((const char *)data, size)))
        abort();
    std::string entry, error;
    ZvaCore::UnzipReadEntry(path.c_str(), "zv_agent.lua", &entry, &error);
    ZvaCore::Unzip(path.c_str(), "/nonexistent-zva-fuzz-folder", RefuseAll, nullptr);
    ZvaCore::ReadPidFile(path.c_str());
    return 0;
}
