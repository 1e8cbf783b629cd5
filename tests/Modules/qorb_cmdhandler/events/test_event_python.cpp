/* The plugin's side reads the events with whatever XML parser it has: here
 * Python's, which refuses a whole document for one character XML 1.0
 * cannot carry.  Hostile values come back exactly, or as U+FFFD where XML
 * forbids them, and the event stays readable.  Skipped where python3 is
 * not installed. */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "event_tables.h"
#include "event_test_util.h"
#include "program_runner.h"
#include "temp_dir.h"

using namespace ZvaPluginAm;

namespace {

/* For each document named: a line "==", then each element in document
 * order and its attributes in order, each value as the hex of its UTF-8
 * bytes, so that no character is lost on the way back to the test.  One
 * run reads them all: starting Python is what costs. */
const char kDumpScript[] =
    "import sys, xml.etree.ElementTree as ET\n"
    "for path in sys.argv[1:]:\n"
    "    print('==')\n"
    "    for e in ET.parse(path).getroot().iter():\n"
    "        print(e.tag)\n"
    "        for k, v in e.attrib.items():\n"
    "            print(' ' + k + ' ' + v.encode('utf-8').hex())\n";

std::string FindPython()
{
    const char *path = getenv("PATH");
    std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        std::string candidate = (dir.empty() ? "." : dir) + "/python3";
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return "";
}

std::string Hex(const std::string &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

/* The same dump made from what expat read. */
std::string Dump(const std::vector<ConformingElement> &elements)
{
    std::string out = "==\n";
    for (const ConformingElement &e : elements) {
        out += e.name + "\n";
        for (const auto &a : e.attrs)
            out += " " + a.first + " " + Hex(a.second) + "\n";
    }
    return out;
}

class PythonReadsEvents : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_python = FindPython();
        if (m_python.empty())
            GTEST_SKIP() << "python3 is not installed";
    }

    /* Python's reading of the written objects, one dump after the other;
     * fails the test when Python refuses one. */
    std::string ReadWithPython(const std::vector<const ZvaCore::XMLObject *> &objs)
    {
        std::vector<std::string> args = {"-c", kDumpScript};
        for (size_t i = 0; i < objs.size(); i++) {
            std::string name = "event" + std::to_string(i) + ".xml";
            m_dir.Write(name, WriteText(*objs[i]));
            args.push_back(m_dir.Path(name));
        }
        qorbtest::ProgramResult r = qorbtest::RunProgram(m_python, args);
        EXPECT_TRUE(r.started) << r.err;
        EXPECT_EQ(0, r.status) << r.err;
        return r.out;
    }

    std::string m_python;
    qorbtest::TempDir m_dir{"qorb_event_python"};
};

TEST_F(PythonReadsEvents, HostileValuesComeBackExactlyOrAsReplacement)
{
    CSqlAmEvent event;
    const std::vector<ValueCase> &values = HostileValues();
    /* One hostile value a setter, through the UTF-8 and the string setters. */
    const std::vector<void (CSqlAmEvent::*)(const char *)> setters = {
        &CSqlAmEvent::SetMalwareName, &CSqlAmEvent::SetContainerId, &CSqlAmEvent::SetQuarantineFileId,
        &CSqlAmEvent::SetEngineVersion, &CSqlAmEvent::SetPatternVersion, &CSqlAmEvent::SetFileSHA1,
        &CSqlAmEvent::SetFileMD5, &CSqlAmEvent::SetFileSHA256, &CSqlAmEvent::SetProcessImagePath,
    };
    ASSERT_EQ(setters.size(), values.size());
    for (size_t i = 0; i < values.size(); i++)
        (event.*setters[i])(values[i].value.c_str());
    wxString path = wxString::FromUTF8("/srv/x\t");
    path += wxUniChar(0);
    path += wxUniChar(0xFFFF);
    event.SetInfectedFilePath(path);
    event.m_engineType = INT64_MIN;
    event.SetAttributeNull(&event.m_engineType, false);

    std::string expected = "==\nAntiMalwareEvent\n";
    expected += " malwareName " + Hex(values[0].readBack) + "\n";
    expected += " infectedFilePath " + Hex("/srv/x\t" + kReplacement + kReplacement) + "\n";
    expected += " containerId " + Hex(values[1].readBack) + "\n";
    expected += " quarantineFileId " + Hex(values[2].readBack) + "\n";
    expected += " engineType " + Hex("-9223372036854775808") + "\n";
    expected += " engineVersion " + Hex(values[3].readBack) + "\n";
    expected += " patternVersion " + Hex(values[4].readBack) + "\n";
    expected += " fileSHA1 " + Hex(values[5].readBack) + "\n";
    expected += " fileMD5 " + Hex(values[6].readBack) + "\n";
    expected += " fileSHA256 " + Hex(values[7].readBack) + "\n";
    expected += " processImagePath " + Hex(values[8].readBack) + "\n";

    EXPECT_EQ(expected, ReadWithPython({&event}));
}

/* Every record in full, and the ADC event with its items: Python reads
 * what expat reads. */
TEST_F(PythonReadsEvents, FullRecordsReadAsExpatReadsThem)
{
    std::vector<std::unique_ptr<ZvaCore::XMLObject>> docs;
    std::vector<const ZvaCore::XMLObject *> written;
    std::string expected;
    const std::vector<ValueCase> &values = HostileValues();
    for (const event_tables::ClassRow &row : event_tables::EventClasses()) {
        if (row.attrs.empty())
            continue;
        std::unique_ptr<ZvaCore::XMLObject> obj = row.make();
        for (size_t i = 0; i < obj->AttributeCount(); i++) {
            const ZvaCore::XMLAttribute &a = obj->AttributeAt(i);
            if (a.type == ZvaCore::XML_ATTR_STRING)
                *static_cast<wxString *>(a.member) = wxString::FromUTF8(values[i % values.size()].value);
            obj->SetAttributeNull(a.member, false);
        }
        if (auto *adc = dynamic_cast<CSqlAdcEvent *>(obj.get())) {
            for (int i = 0; i < 3; i++) {
                CSqlAdcEventItem *item = new CSqlAdcEventItem;
                item->m_target = wxString::FromUTF8(values[i].value);
                item->SetAttributeNull(&item->m_target, false);
                adc->m_items.AddChild(item);
            }
            adc->UpdateItemsEventId(42);
        }
        expected += Dump(ReadWritten(*obj));
        written.push_back(obj.get());
        docs.push_back(std::move(obj));
    }
    EXPECT_EQ(expected, ReadWithPython(written));
}

} // namespace
