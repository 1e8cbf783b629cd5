/* "./dt.ini" override files: the line reader and the row parser. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "xqdt.h"

// A single temporary path is created on the first call and reused; each input is written there in
// full, read into the table, looked up once, and the table is reset so the next input starts from
// nothing.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static std::string path = [] {
        char tmpl[] = "/tmp/fuzz_xqdt.XXXXXX";
        int fd = mkstemp(tmpl);
        if (fd >= 0)
            close(fd);
        return std::string(tmpl);
    }();
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        return 0;
    fwrite(data, 1, size, f);
    fclose(f);
    InitDataTypeTable(path.c_str());
    DataTypeTableLookup(28, 1);
    ResetDataTypeTable();
    return 0;
}
