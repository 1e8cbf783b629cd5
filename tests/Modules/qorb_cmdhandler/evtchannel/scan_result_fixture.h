/* Scan results as scan control hands them over, for the forwarding tests,
 * and the attributes of a written "AntiMalwareEvent" as any XML parser
 * reads them. */
#ifndef SCAN_RESULT_FIXTURE_H
#define SCAN_RESULT_FIXTURE_H

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <wx/mstream.h>

#include "am_event.h"
#include "qorb_scan_result.h"
#include "scan_result_build.h"
#include "xml_conforming_reader.h"

namespace evttest {

struct ResultFree {
    void operator()(qorb_scan_result *r) const { qorb_event_free_scan_result(r); }
};
using ResultPtr = std::unique_ptr<qorb_scan_result, ResultFree>;

/* A manual scan of the host with a configuration: one file quarantined. */
inline ResultPtr MakeResult(const std::vector<const char *> &names)
{
    ResultPtr r(qorb_event_new_scan_result());
    strcpy(r->vm_uuid, "0000-0000-0000");
    r->profile = 2;
    r->target_type = 1;
    r->target = strdup("/data/share/invoice.exe");
    r->target_size = 73802;
    r->config_id = 7;
    r->virus_found = 2;
    r->action_1st = 2;
    r->action_2nd = 4;
    r->action_result_1st = 0;
    r->action_result_2nd = 0;
    r->quarantine_file_id = strdup("invoice.exe.qtn");
    r->quarantine_file_size = 74000;
    r->quarantine_type = 1;
    r->engine_type = QORB_SCAN_ENGINE_TYPE;
    strcpy(r->engine_version, "1.2.3.4");
    strcpy(r->pattern_version, "12.345.00");
    r->true_type = 7;
    r->true_subtype = 1;
    r->process_pid = 4242;
    r->process_image_path = strdup("/usr/bin/cp");
    r->aggressiveness_level = 0;
    r->urvo_detection_level = 3;
    r->file_md5 = strdup("0123456789abcdef0123456789abcdef");
    r->file_sha1 = strdup("da39a3ee5e6b4b0d3255bfef95601890afd80709");
    int type = 1;
    for (const char *n : names) {
        qorb_scan_virus_info *d = AddDetection(r.get(), n, type++);
        d->ctime = 1700000000123456789LL;
        d->mtime = 1700000000987654321LL;
    }
    return r;
}

using Attrs = std::map<std::string, std::string>;

/* The root element's attributes of a document written by ToXML. */
inline Attrs ReadAttrs(const std::string &text)
{
    std::vector<ConformingElement> elements;
    std::string err = ReadConforming(text, &elements);
    EXPECT_EQ("", err) << text;
    Attrs attrs;
    if (elements.empty())
        return attrs;
    EXPECT_EQ("AntiMalwareEvent", elements[0].name);
    for (const auto &a : elements[0].attrs)
        attrs[a.first] = a.second;
    return attrs;
}

inline Attrs WrittenAttrs(const ZvaPluginAm::CSqlAmEvent &event)
{
    wxMemoryOutputStream out;
    EXPECT_EQ(0, event.ToXML(out, 0, false));
    std::string text(out.GetLength(), '\0');
    out.CopyTo(&text[0], text.size());
    return ReadAttrs(text);
}

} // namespace evttest

#endif /* SCAN_RESULT_FIXTURE_H */
