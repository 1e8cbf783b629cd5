// Fuzz target of the file-type re-classification and the active-content
// step: random files through sapscan_check_dtype from every starting pair
// and with every extension its rules name, then through
// am_engine_scan_active_content with each row of its dispatch, read whole
// or in short reads, with a read or seek failing now and then.  The pair
// that comes out is the one that went in or one the rules give; the text
// check's flags stay within its bits; the step finds nothing or records
// one detection of status 12.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "mem_plugin.h"
#include "qorb_log.h"
#include "qorb_scan_result.h"
#include "sapscan.h"
#include "scanctrl_sap_hooks.h"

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

// A pair of each row of the active-content dispatch.
const Pair kRows[] = {{18, -1}, {28, 1}, {-1, 10}, {-1, 12}, {-1, 13}, {-1, 15}, {-1, 16}, {-1, 17},
                      {4002, -1}, {4049, -1}, {6005, -1}, {6015, -1}, {-1, 1}, {117, -1}, {-1, 11}};
const int kRowCount = int(sizeof(kRows) / sizeof(kRows[0]));

void check_active_content_step(const std::string &bytes, const Pair &row, uint32_t max_chunk)
{
    MemFile file(bytes);
    file.max_chunk = max_chunk;
    qorb_scan_result *r = qorb_event_new_scan_result();
    if (r == nullptr)
        return;
    r->true_type = row.type;
    r->true_subtype = row.subtype;
    if (am_engine_scan_active_content(file.plugin(), r) != 0)
        abort();
    bool found = r->virus_found == 12 && r->n_virus_info == 1 && r->virus_info != nullptr &&
                 r->virus_info->kind == 12 && r->virus_info->malware_type == 8;
    if (!(found || (r->virus_found == 0 && r->n_virus_info == 0)))
        abort();
    qorb_event_free_scan_result(r);
}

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
    static const int tables = (qorb_log_set_mask(0), am_engine_sap_init());   // quiet: failures are injected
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

    check_active_content_step(bytes, kRows[(data[0] ^ knobs) % kRowCount], file.max_chunk);
    check_active_content_step(bytes, {type, subtype}, 0);
    return 0;
}
