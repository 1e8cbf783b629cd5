/* qorb-scanbench as a program: the verdict of each file of the corpus, the
 * pattern versions, the summary line, and the refusals; its pattern file is
 * made with urvo-pattern. */
#include <regex>

#include "build_paths.h"
#include "corpus_fixture.h"
#include "program_runner.h"
#include "text_match.h"

using namespace enginetest;

namespace {

// Fixture for running the built qorb-scanbench as a separate program. Each test gets a fresh
// temporary root with two folders: "am", a working folder holding one pattern file made by
// urvo-pattern, and "corpus", holding the fixture's corpus files.
class Scanbench : public ::testing::Test {
protected:
    qorbtest::TempDir root{"scanbench_test"};
    std::string bench = qorbtest::BuildDir() + "/bin/qorb-scanbench";
    std::string maker = qorbtest::BuildDir() + "/bin/urvo-pattern";

    // The order matters: the "am" folder and the signature list must both exist before the maker
    // runs, because the maker writes into "am" and reads the list from its standard input.
    void SetUp() override
    {
        ASSERT_TRUE(qorbtest::MakeDirs(root.Path("am")));
        ASSERT_TRUE(qorbtest::WriteFile(root.Path("signatures.txt"), CorpusSignatureList()));
        // The maker is run through /bin/sh only so that signatures.txt can be redirected to its
        // standard input; "$0" is the maker, "$1" the output file, "$2" the list, and 12345678 is
        // passed through as given. PatternVersions reads this file's version back as 123.456.78.
        qorbtest::ProgramResult made = qorbtest::RunProgram(
            "/bin/sh", {"-c", "exec \"$0\" \"$1\" 12345678 < \"$2\"", maker, root.Path("am/mox$gar.001"),
                        root.Path("signatures.txt")});
        ASSERT_EQ(made.status, 0) << made.err;
        // The corpus is written only after the pattern file, so a failing maker stops the test
        // before any scan input exists.
        for (const auto &f : CorpusFiles())
            root.Write("corpus/" + f.first, f.second);
    }

    // Run passes the arguments to the bench unchanged; the tests read the exit status, stdout and
    // stderr from the result.
    qorbtest::ProgramResult Run(const std::vector<std::string> &args)
    {
        return qorbtest::RunProgram(bench, args);
    }

    /* file name -> its line's fields */
    std::map<std::string, std::vector<std::string>> Lines(const std::string &out)
    {
        // Keeps only lines with exactly five fields and keys them by the last path component of
        // the fifth field. For example, ".../corpus/eicar.com" gives "eicar.com". A field with no
        // slash makes rfind return npos, and npos + 1 wraps to 0, so the whole field is kept. A
        // later line with the same name overwrites an earlier one.
        std::map<std::string, std::vector<std::string>> by_name;
        for (const std::vector<std::string> &f : qorbtest::FieldsOfLines(out))
            if (f.size() == 5)
                by_name[f[4].substr(f[4].rfind('/') + 1)] = f;
        return by_name;
    }
};

}  // namespace

TEST_F(Scanbench, VerdictsOfTheCorpus)
{
    // Flag 0x4 lets macro.doc come out with its own status (12) instead of the ordinary virus
    // status.
    qorbtest::ProgramResult r = Run({"-f", "0x4", root.Path("am"), root.Path("corpus")});
    ASSERT_EQ(r.status, 0) << r.err;
    auto lines = Lines(r.out);
    struct Want {
        const char *file, *status, *type, *name, *object_path;
    } want[] = {
        {"eicar.com", "2", "3", "Eicar_test_file", "-"},
        {"sig64k.bin", "2", "2", "Corpus.A", "-"},
        {"sig1m.bin", "2", "2", "Corpus.A", "-"},
        {"packed.exe", "8", "-1", "-", "-"},
        {"macro.doc", "12", "8", "GenericMac_W97M", "-"},
        {"heur.bin", "2", "11", "Heur.Level2", "-"},
        {"nested.zip", "2", "3", "Eicar_test_file", "(inner.zip(test.com))"},
        {"locked.zip", "4", "7", "-", "-"},
        {"clean.txt", "1", "-1", "-", "-"},
        {"empty.dat", "1", "-1", "-", "-"},
    };
    // Exactly one five-field line per corpus file is expected, so an extra or missing verdict line
    // fails here before the per-file checks.
    ASSERT_EQ(lines.size(), sizeof want / sizeof want[0]) << r.out;
    for (const Want &w : want) {
        ASSERT_TRUE(lines.count(w.file)) << w.file;
        const std::vector<std::string> &f = lines[w.file];
        EXPECT_EQ(f[0], w.status) << w.file;
        EXPECT_EQ(f[1], w.type) << w.file;
        EXPECT_EQ(f[2], w.name) << w.file;
        EXPECT_EQ(f[3], w.object_path) << w.file;
        // The fifth field is the full path as the bench was given it, not only the name used as
        // the key.
        EXPECT_EQ(f[4], root.Path("corpus/") + w.file);
    }
    // The summary goes to stderr and must end the output: files=10 matches the corpus size,
    // seconds has three decimals, files_per_second has one, and a run without -r reports no
    // restarts.
    std::regex summary("files=10 bytes=[0-9]+ seconds=[0-9]+\\.[0-9]{3} files_per_second=[0-9]+\\.[0-9] restarts=0\n$");
    EXPECT_TRUE(std::regex_search(r.err, summary)) << r.err;

    /* Without flag 0x4 a macro is a virus like any other. */
    r = Run({"-q", root.Path("am"), root.Path("corpus/macro.doc")});
    // With -q the detection in macro.doc prints no line at all, yet the exit status stays 0.
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    r = Run({"-f", "0", root.Path("am"), root.Path("corpus/macro.doc")});
    EXPECT_EQ(Lines(r.out)["macro.doc"][0], "2");
}

TEST_F(Scanbench, ThreadsAndRestartsGiveTheSameLines)
{
    qorbtest::ProgramResult one = Run({root.Path("am"), root.Path("corpus")});
    // Eight threads and -r 2 must give byte-identical stdout to the default run, so the line order
    // cannot depend on which thread finished first.
    qorbtest::ProgramResult many = Run({"-j", "8", "-r", "2", root.Path("am"), root.Path("corpus")});
    ASSERT_EQ(one.status, 0) << one.err;
    ASSERT_EQ(many.status, 0) << many.err;
    EXPECT_EQ(many.out, one.out);
    /* Five restarts are asked for; one finds every slot busy at most now and then. */
    EXPECT_TRUE(std::regex_search(many.err, std::regex("restarts=[1-5]\n$"))) << many.err;
}

TEST_F(Scanbench, PatternVersions)
{
    // -q hides the line for the clean file, so stdout holds only the version line that -V prints.
    qorbtest::ProgramResult r = Run({"-V", "-q", root.Path("am"), root.Path("corpus/clean.txt")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "pattern\tVirus Pattern\t123.456.78\n");
}

TEST_F(Scanbench, Refusals)
{
    /* a working folder whose newest pattern file the engine refuses */
    ASSERT_TRUE(qorbtest::MakeDirs(root.Path("refused")));
    // The signature's hex value "zz" is not hex, so the engine refuses this newest pattern file
    // and the bench reports engine error -8.
    ASSERT_TRUE(qorbtest::WriteFile(root.Path("refused/mox$gar.001"), "URVO-PATTERN 1\nsig Bad hex=zz\n"));
    // Usage mistakes exit with 2 and configuration or input failures exit with 1; only a substring
    // of stderr is checked.
    struct Case {
        std::vector<std::string> args;
        int status;
        const char *err;
    } cases[] = {
        {{"-j", "0", "x", "y"}, 2, "usage:"},
        {{"-f", "0xzz", "x", "y"}, 2, "usage:"},
        {{"-f", "-1", "x", "y"}, 2, "usage:"},
        {{"only-one"}, 2, "usage:"},
        {{root.Path("nowhere"), root.Path("corpus")}, 1, "cannot enter"},
        {{root.Path("corpus"), root.Path("corpus/clean.txt")}, 1, "no pattern file in the working folder"},
        {{root.Path("refused"), root.Path("corpus/clean.txt")}, 1, "pattern file refused: mox$gar.001 (error -8)"},
        {{root.Path("am"), root.Path("corpus/clean.txt"), root.Path("missing")}, 1, "missing"},
    };
    for (const Case &k : cases) {
        qorbtest::ProgramResult r = Run(k.args);
        EXPECT_EQ(r.status, k.status) << r.err;
        // The check is a find, not an equality, so further text in stderr is allowed.
        EXPECT_NE(r.err.find(k.err), std::string::npos) << r.err;
    }
    /* Without a generation nothing is scanned at all. */
    qorbtest::ProgramResult r = Run({root.Path("corpus"), root.Path("corpus/clean.txt")});
    // The corpus folder used as a working folder has no pattern file, so not even clean.txt gets a
    // line.
    EXPECT_EQ(r.out, "");
}
