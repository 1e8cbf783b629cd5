// Fuzz target of the file-type re-classification: random files through
// sapscan_check_dtype from every starting pair and with every extension its
// rules name, read whole or in short reads, with a read or seek failing now
// and then.  The pair that comes out is the one that went in or one the
// rules give; the text check's flags stay within its bits.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "mem_plugin.h"
#include "sapscan.h"

namespace {

struct Pair {
    int type, subtype;
};

const Pair kStarts[] = {{-2, -1}, {117, -1}, {5, -1},   {18, -1},  {28, -1},   {28, 1},    {4003, -1},
                        {4003, 3}, {4002, -1}, {4049, -1}, {6005, -1}, {6015, -1}, {-1, 1},  {-1, 2},
                        {-1, 4},  {-1, 5},   {-1, 6},   {-1, 7},   {-1, 8},    {-1, 9},    {-1, 10},
                        {-1, 11}, {-1, 12},  {-1, 13},  {-1, 14},  {-1, 15},   {-1, 16},   {-1, 17}};
const int kStartCount = int(sizeof(kStarts) / sizeof(kStarts[0]));

const char *const kExtensions[] = {nullptr, "js", "es",   "csv", "com", "txt", "alf", "otf",
                                   "sap",   "sapc", "xap", "JS",  ".txt", "html", "", "exe"};
const int kExtensionCount = int(sizeof(kExtensions) / sizeof(kExtensions[0]));

bool allowed(const Pair &start, int type, int subtype)
{
    if (type == start.type && subtype == start.subtype)
        return true;
    if (type == -1)
        return subtype >= 1 && subtype <= 17 && subtype != 3;
    if (type == 28)
        return subtype == -1 || subtype == 1;
    return type == 4003 && subtype == 3 && start.type == 4003;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const int tables = sapscan_scan_init();
    if (tables != 0 || size < 2 || size > 65536)
        return 0;
    const Pair start = kStarts[data[0] % kStartCount];
    const char *ext = kExtensions[(data[0] / kStartCount + data[1]) % kExtensionCount];
    uint8_t knobs = data[1];
    std::string bytes(reinterpret_cast<const char *>(data + 2), size - 2);

    MemFile file(bytes);
    file.max_chunk = knobs & 0x10 ? 1 + knobs % 97 : 0;
    file.fail_read_at = (knobs & 0x60) == 0x60 ? knobs % 5 : -1;
    file.fail_seek = (knobs & 0xE0) == 0xE0;
    int type = start.type, subtype = start.subtype;
    if (sapscan_check_dtype(file.plugin(), ext, &type, &subtype) != 0 || !allowed(start, type, subtype))
        abort();

    MemFile text(bytes);
    text.max_chunk = file.max_chunk;
    int lines = -1;
    int flags = check_text_file(text.plugin(), knobs & 3, knobs % 3, (knobs >> 2) % 3, &lines);
    if ((flags & ~0x1FF) != 0 || (flags != 0 && !(flags & TF_TEXT)) || lines < 0)
        abort();
    return 0;
}
