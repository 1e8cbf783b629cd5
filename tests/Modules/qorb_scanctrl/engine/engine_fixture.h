/* The engine side of scan control under test: a private working folder
 * with pattern files and "./kxapi/tmp", zip archives made in memory, and
 * the log lines of the code under test. */
#ifndef ENGINE_FIXTURE_H
#define ENGINE_FIXTURE_H

#include <gtest/gtest.h>
#include <zip.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "file_io.h"
#include "mem_plugin.h"
#include "qorb_log_capture.h"
#include "temp_dir.h"
#include "working_dir.h"

namespace enginetest {

const std::string EICAR = "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";

/* One pattern-file line. */
inline std::string Sig(const std::string &name, const std::string &bytes, const std::string &options = "")
{
    return "sig " + name + " hex=" + HexOf(bytes) + (options.empty() ? "" : " " + options) + "\n";
}

/* A zip of the members, stored or deflated; a member with a password is
 * encrypted. */
struct Member {
    std::string name, data, password;
};

inline std::string ZipOf(const std::vector<Member> &members)
{
    zip_error_t ze;
    zip_error_init(&ze);
    zip_source_t *out = zip_source_buffer_create(nullptr, 0, 0, &ze);
    zip_t *za = out ? zip_open_from_source(out, ZIP_TRUNCATE, &ze) : nullptr;
    zip_error_fini(&ze);
    if (!za) {
        ADD_FAILURE() << "cannot make a zip";
        return std::string();
    }
    zip_source_keep(out);
    for (const Member &m : members) {
        zip_source_t *s = zip_source_buffer(za, m.data.data(), m.data.size(), 0);
        zip_int64_t idx = zip_file_add(za, m.name.c_str(), s, ZIP_FL_OVERWRITE);
        if (idx < 0) {
            zip_source_free(s);
            ADD_FAILURE() << "cannot add " << m.name;
            continue;
        }
        if (!m.password.empty())
            zip_file_set_encryption(za, (zip_uint64_t)idx, ZIP_EM_AES_256, m.password.c_str());
    }
    std::string bytes;
    if (zip_close(za) != 0) {
        zip_discard(za);
        zip_source_free(out);
        ADD_FAILURE() << "cannot write the zip";
        return bytes;
    }
    zip_stat_t st;
    if (zip_source_stat(out, &st) == 0 && zip_source_open(out) == 0) {
        bytes.resize((size_t)st.size);
        zip_source_read(out, &bytes[0], st.size);
        zip_source_close(out);
    }
    zip_source_free(out);
    return bytes;
}

/* A working folder of the daemon with "./kxapi/tmp", entered for the test. */
class EngineTest : public ::testing::Test {
protected:
    qorbtest::TempDir root{"engine_test"};
    std::unique_ptr<qorbtest::WorkingDir> cwd;
    qorbtest::LogCapture log;

    void SetUp() override
    {
        ASSERT_TRUE(qorbtest::MakeDirs(root.Path("am/kxapi/tmp")));
        cwd.reset(new qorbtest::WorkingDir(root.Path("am")));
    }
    void TearDown() override { cwd.reset(); }

    std::string Am(const std::string &name) const { return root.Path("am/" + name); }

    /* Writes a pattern file "<base><number>" into the working folder. */
    void Pattern(const std::string &file, const std::string &lines, unsigned version = 0)
    {
        std::string text = "URVO-PATTERN 1\n";
        if (version)
            text += "version " + std::to_string(version) + "\n";
        ASSERT_TRUE(qorbtest::WriteFile(Am(file), text + lines));
    }
};

}  // namespace enginetest

#endif /* ENGINE_FIXTURE_H */
