/* Data-type table: built-in rows, the override file and the dump. */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "file_io.h"
#include "temp_dir.h"
#include "xqdt.h"

namespace fs = std::filesystem;

class Xqdt : public ::testing::Test {
protected:
    qorbtest::TempDir box{"xqdt_test"};
    // Initialised after box, in declaration order, so Path() is already valid.
    fs::path dir = box.Path();
    // Resetting on both sides means each test starts from, and leaves behind, the built-in table.
    void SetUp() override { ResetDataTypeTable(); }
    void TearDown() override { ResetDataTypeTable(); }
    std::string ini(const std::string &text)
    {
        std::string p = (dir / "dt.ini").string();
        EXPECT_TRUE(qorbtest::WriteFile(p, text)) << p;
        return p;
    }
    // The lookup result is used as an index into DataTypeTable.
    const DataTypeRow &row(int type, int subtype) { return DataTypeTable[DataTypeTableLookup(type, subtype)]; }
};

TEST_F(Xqdt, BuiltInRowsAndLookup)
{
    // A missing override file leaves the 220 built-in rows.
    InitDataTypeTable((dir / "missing.ini").c_str());
    EXPECT_EQ(g_ulNumOfDtTable, 220);
    EXPECT_STREQ(row(28, 1).mime, "text/html");
    EXPECT_STREQ(row(28, 5).mime, "text/plain");
    // An unknown type falls back to the "unknown/unknown" row. 4003 with subtypes 3 and 0 hit
    // different rows, and -1 appears both as a type and as a subtype.
    EXPECT_STREQ(row(9999, 0).mime, "unknown/unknown");
    EXPECT_STREQ(row(4003, 3).mime, "application/x-silverlight-app");
    EXPECT_STREQ(row(4003, 0).mime, "application/zip");
    EXPECT_STREQ(row(-1, 16).match_list, ";csv;txt;");
    EXPECT_STREQ(row(3, -1).mime, "application/octet-stream");
    // The last built-in row, index 219, has type 1006.
    EXPECT_EQ(DataTypeTable[219].type, 1006);
}

TEST_F(Xqdt, DumpIsCrLfAndReadsBack)
{
    std::string out = (dir / "dt_xqdt.dbg").string();
    DumpDataTypeTable(out.c_str());
    std::string text = qorbtest::ReadFile(out);
    size_t lines = 0, pos = 0, next;
    // Each line must be non-empty and end in "\r\n", and the text must end right after a newline.
    // That gives 221 lines, the header plus 220 rows.
    while ((next = text.find('\n', pos)) != std::string::npos) {
        ASSERT_GT(next, pos);
        EXPECT_EQ(text[next - 1], '\r');
        lines++;
        pos = next + 1;
    }
    EXPECT_EQ(pos, text.size());
    EXPECT_EQ(lines, 221u);
    EXPECT_EQ(text.substr(0, 17), "[DataTypeTable]\r\n");
    EXPECT_NE(text.find("28\t1\ttext/html\t*\t;dhtm;"), std::string::npos);
    /* The dump is an override file that changes nothing. */
    InitDataTypeTable(out.c_str());
    EXPECT_EQ(g_ulNumOfDtTable, 220);
    EXPECT_STREQ(row(6015, -1).mime, "application/pdf");
    // A null path and an unwritable path are only called. The test needs just that they return.
    DumpDataTypeTable(NULL);
    DumpDataTypeTable((dir / "no/such/dir").c_str());
}

TEST_F(Xqdt, OverridesReplaceAndAppend)
{
    // This input tests six rules. Text before a section header is ignored. The header matches in
    // any case and may end in CRLF. The blank line is skipped. 6015/-1 is replaced in place with
    // its lists lowercased. The run of tabs after 7000 still yields subtype 2, the sixth field is
    // dropped, and the row is appended at index 220, making 221. Finally, a [KxaObjectTypeTable]
    // row leaves 18/-1 as it was.
    InitDataTypeTable(ini("ignored\t1\t2\t3\t4\n"
                          "[datatypetable]\r\n"
                          "6015\t-1\tapplication/x-pdf\t;PDF;\t;PDF;\n"
                          "\n"
                          "7000\t\t\t2\tapplication/x-new\t;NEW;\t;NW;\tignored after a sixth tab\n"
                          "[KxaObjectTypeTable]\n"
                          "18\t-1\tx/changed\t*\t*\n").c_str());
    EXPECT_EQ(g_ulNumOfDtTable, 221);
    EXPECT_STREQ(row(6015, -1).mime, "application/x-pdf");
    EXPECT_STREQ(row(6015, -1).ext_list, ";pdf;");
    EXPECT_STREQ(DataTypeTable[220].mime, "application/x-new");
    EXPECT_EQ(DataTypeTable[220].type, 7000);
    EXPECT_EQ(DataTypeTable[220].subtype, 2);
    EXPECT_STREQ(DataTypeTable[220].match_list, ";nw;");
    EXPECT_STREQ(row(18, -1).mime, "text/plain");
    // Reset drops both the appended row and the replacement.
    ResetDataTypeTable();
    EXPECT_EQ(g_ulNumOfDtTable, 220);
    EXPECT_STREQ(row(6015, -1).mime, "application/pdf");
}

TEST_F(Xqdt, ShortLineStopsWithEarlierLinesKept)
{
    // The three-field line stops parsing. The 6015 change before it stays, but 7001 after it is
    // never added, so the count stays 220.
    InitDataTypeTable(ini("[DataTypeTable]\n"
                          "6015\t-1\tapplication/x-pdf\t;pdf;\t;pdf;\n"
                          "1\t2\tx\n"
                          "7001\t-1\ta/b\t*\t*\n").c_str());
    EXPECT_STREQ(row(6015, -1).mime, "application/x-pdf");
    EXPECT_EQ(g_ulNumOfDtTable, 220);
}

TEST_F(Xqdt, RestOfAnOverlongLineIsNotALine)
{
    /* The tail of the long line would be a valid row of its own if it
     * were read as a further line. */
    std::string tail = "7002\t-1\tfrom/tail\t*\t*";
    // The line runs to over 4200 characters. 7003 is still added, 7004 on the next line is added
    // too (222 rows), and the tail row 7002 is not found.
    std::string longline = "7003\t-1\tlong/line\t*\t;" + std::string(4200, 'x') + tail;
    InitDataTypeTable(ini("[DataTypeTable]\n" + longline + "\n7004\t-1\tnext/line\t*\t*\n").c_str());
    EXPECT_EQ(g_ulNumOfDtTable, 222);
    EXPECT_STREQ(row(7003, -1).mime, "long/line");
    EXPECT_STREQ(row(7004, -1).mime, "next/line");
    EXPECT_STREQ(row(7002, -1).mime, "unknown/unknown");
}
