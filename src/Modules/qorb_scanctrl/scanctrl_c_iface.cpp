/* The engine-version map lives as long as the module is loaded; entries are
 * only added or overwritten, so each rewrite carries every version learnt. */
#include <stdio.h>
#include <string.h>

#include <map>
#include <string>

#include <tinyxml2.h>

#include "PellamUtil.h"
#include "qorb_file.h"
#include "qorb_log.h"
#include "scanctrl_c_iface.h"

// This maps a library name to its version text; entries persist between rewrites, so a version
// learnt once is written every time.
static std::map<std::string, std::string> engine_versions;

extern "C" void SetScanEngineVersion(const char *version)
{
    if (!version)
        return;
    try {
        // operator[] inserts or overwrites; a bad_alloc from the string copy is caught, because
        // the callers are C.
        engine_versions["liburvo.so"] = version;
    } catch (...) {
        QORB_LOG(QORB_LOG_ERR, "SetScanEngineVersion(): out of memory");
    }
}

// Only the root's direct children are visited; for each, the first "soname" attribute whose value
// is in the map sets "version" and ends the attribute loop, and elements with an unknown soname
// are left unchanged.
static void update_elements(tinyxml2::XMLElement *root)
{
    for (tinyxml2::XMLElement *e = root->FirstChildElement(); e; e = e->NextSiblingElement()) {
        for (const tinyxml2::XMLAttribute *a = e->FirstAttribute(); a; a = a->Next()) {
            if (strcmp(a->Name(), "soname") != 0)
                continue;
            auto it = engine_versions.find(a->Value());
            if (it != engine_versions.end()) {
                e->SetAttribute("version", it->second.c_str());
                break;
            }
        }
    }
}

static void write_engine_versions()
{
    std::string version;
    // When the version can't be read, the value learnt earlier, if any, is still written.
    if (PellamUtil::GetInstance().GetVersion(version))
        engine_versions["libxqufe.so"] = version;

    // Whitespace is preserved so that the rewritten file keeps its layout.
    tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
    tinyxml2::XMLError rc = doc.LoadFile(SCANCTRL_ENGINES_XML);
    if (rc != tinyxml2::XML_SUCCESS) {
        QORB_LOG(QORB_LOG_ERR, "Parse engines.xml failed, rc=%d", (int)rc);
        return;
    }
    tinyxml2::XMLElement *root = doc.FirstChildElement();
    if (!root || strcmp(root->Name(), "Engines") != 0) {
        QORB_LOG(QORB_LOG_ERR, "Invalid root element");
        return;
    }
    update_elements(root);
    /* Printed as SaveFile prints it; a failed write leaves the old file. */
    tinyxml2::XMLPrinter printer(NULL, false);
    doc.Print(&printer);
    // CStrSize counts the terminating NUL, so one is subtracted to write only the text.
    if (qorb_file_replace(SCANCTRL_ENGINES_XML, printer.CStr(), (size_t)printer.CStrSize() - 1) != 0)
        QORB_LOG(QORB_LOG_ERR, "Save engines.xml failed");
}

extern "C" void WriteEngineVersions(void)
{
    // Exceptions are caught here because this is called from C.
    try {
        write_engine_versions();
    } catch (...) {
        QORB_LOG(QORB_LOG_ERR, "WriteEngineVersions(): out of memory");
    }
}
