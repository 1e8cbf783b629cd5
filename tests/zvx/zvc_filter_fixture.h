/* Compiles payload filters held in memory and reads back their rules, the
 * pool bytes of their patterns and, through the blob, their automata. */
#ifndef ZVC_FILTER_FIXTURE_H
#define ZVC_FILTER_FIXTURE_H

#include <stdio.h>

#include <string>
#include <vector>

#include "zvc_compile_fixture.h"

class ZvcFilterCompile : public ZvcCompile {
protected:
    /* One application type (ctype 1, TCP port 80, internal type 1) and a
     * filter "f" with id 7 around body. */
    int compile_filter(const std::string &body, const std::string &filter_attrs = "",
                       const std::string &before = "")
    {
        return compile("<fset><SystemSetting name=\"agentPort\" value=\"1\"/>\n"
                       "<conType ctype=\"1\" name=\"app\" tcp=\"1\" port=\"80\"/>\n" +
                       before + "<filter ctype=\"1\" name=\"f\" id=\"7\"" + filter_attrs + ">\n" + body +
                       "</filter></fset>\n");
    }

    int rule_count(int tag) const { return ps->tag_rule_count[tag]; }
    const uint8_t *rule(int tag, int i) const { return zvc_at(&ps->tag_rules[tag], i, ZVX_RULE_SIZE); }

    /* The decoded bytes of a rule's part of its pattern. */
    std::string pattern(int tag, int i) const
    {
        const uint8_t *r = rule(tag, i);
        return std::string((const char *)ps->pl_pool + zvx_get32(r + RL_PATTERN), r[RL_LENGTH]);
    }

    const uint8_t *desc(int tag) const { return cfg.payload + ZVX_PL_PATTERNS + tag * ZVX_PATTERN_DESC_SIZE; }
    uint32_t desc32(int tag, uint32_t field) const { return zvx_get32(desc(tag) + field); }

    /* The written blob, read back through the project's reader. */
    std::vector<uint8_t> write_blob(zvx_view *v)
    {
        FILE *fp = tmpfile();
        EXPECT_NE(fp, nullptr);
        std::vector<uint8_t> blob;
        if (!fp)
            return blob;
        testing::internal::CaptureStdout();
        EXPECT_EQ(zvx_write_filters(&cfg, fp), 0);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(fseek(fp, 0, SEEK_END), 0); /* the writer ends on its header */
        blob.resize((size_t)ftell(fp));
        rewind(fp);
        EXPECT_EQ(fread(blob.data(), 1, blob.size(), fp), blob.size());
        fclose(fp);
        EXPECT_EQ(zvx_read_filters(blob.size(), blob.data(), v), 0);
        return blob;
    }
};

#endif
