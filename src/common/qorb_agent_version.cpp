/* Agent version. */
#include "qorb_agent_version.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "qorb_file.h"
#include "qorb_log.h"
#include "qorb_prefix.h"

AgentVersion *AgentVersion::GetInstance()
{
    static AgentVersion instance;
    return &instance;
}

AgentVersion::AgentVersion()
    : m_version("0.0.0.0"), m_major(0), m_minor(0), m_third(0), m_fourth(0)
{
}

AgentVersion::~AgentVersion() = default;

/* One part of a version: plain decimal digits, at most UINT32_MAX; the end
 * of the part in *end. */
static bool agent_version_part(const char *text, const char **end, uint32_t &out)
{
    size_t len = strspn(text, "0123456789");
    if (len == 0 || len > 10)
        return false;
    unsigned long long v = strtoull(text, NULL, 10);
    if (v > UINT32_MAX)
        return false;
    out = (uint32_t)v;
    *end = text + len;
    return true;
}

/* Whether the tag after the numbers is one word the version file keeps
 * whole: no blank or control character, and the whole text within the
 * file's bound.  The command that sets a version and the start that reads
 * it back take one grammar. */
static bool agent_version_tag_ok(const char *text, const char *tag)
{
    for (const char *p = tag; *p != '\0'; p++)
        if ((unsigned char)*p <= ' ' || *p == 0x7f)
            return false;
    return strlen(text) <= AGENT_VERSION_FILE_MAX;
}

/* "A.B.C.D", each part plain decimal, optionally followed by a tag after
 * '-' or '+' ("1.2.3.4-beta"); no sign, no blank, nothing run into the
 * last number, at most AGENT_VERSION_FILE_MAX bytes in all. */
bool AgentVersion::TearDownVersionString(const char *text, uint32_t &a, uint32_t &b, uint32_t &c,
                                         uint32_t &d)
{
    if (text == NULL) {
        QORB_LOG(QORB_LOG_ERR, "Invalid agent version string format: empty string");
        return false;
    }
    uint32_t v[4];
    const char *p = text;
    bool ok = true;
    for (int i = 0; ok && i < 4; i++) {
        ok = agent_version_part(p, &p, v[i]) && (i == 3 || *p == '.');
        if (i < 3)
            p++;
    }
    if (!ok || (*p != '\0' && *p != '-' && *p != '+') || (*p != '\0' && p[1] == '\0') ||
        !agent_version_tag_ok(text, p)) {
        QORB_LOG(QORB_LOG_ERR, "Inavlid agent version string format: %s", text);
        a = b = c = d = 0;
        return false;
    }
    a = v[0];
    b = v[1];
    c = v[2];
    d = v[3];
    return true;
}

void AgentVersion::Store(const std::string &text, uint32_t a, uint32_t b, uint32_t c, uint32_t d)
{
    ScopeLock scope(&m_lock);
    m_version = text;
    m_major = a;
    m_minor = b;
    m_third = c;
    m_fourth = d;
}

bool AgentVersion::SetAgentVersion(const char *text)
{
    uint32_t a, b, c, d;
    if (!TearDownVersionString(text, a, b, c, d))
        return false;
    Store(text, a, b, c, d);
    return true;
}

bool AgentVersion::ReadAgentVersionFromFile()
{
    /* The first word of the file's start: a version is short, and neither a
     * FIFO in the file's place nor a file without end holds the start. */
    FILE *fp = qorb_file_open_regular(QORBPrefix::GetInstance()->GetAgentVersionFilePath().c_str());
    if (fp == NULL)
        return false;
    /* Room for the longest version, its NUL and one byte more, which tells
     * a longer file. */
    char text[AGENT_VERSION_FILE_MAX + 3];
    size_t n = fread(text, 1, sizeof(text) - 1, fp);
    fclose(fp);
    text[n] = '\0';
    /* The daemon writes the text with its NUL: one NUL may end it, nothing
     * may follow. */
    if (n > 0 && n <= AGENT_VERSION_FILE_MAX + 1 && text[n - 1] == '\0')
        n--;
    if (n > AGENT_VERSION_FILE_MAX || strlen(text) != n) {
        /* Cut, or ended at a NUL, the word would be another version. */
        QORB_LOG(QORB_LOG_ERR, "Agent version file %s refused: %s",
                 QORBPrefix::GetInstance()->GetAgentVersionFilePath().c_str(),
                 n > AGENT_VERSION_FILE_MAX ? "longer than 255 bytes" : "holds a NUL byte");
        return false;
    }
    const char *blanks = " \t\n\v\f\r";
    const char *start = text + strspn(text, blanks);
    std::string word(start, strcspn(start, blanks));
    if (word.empty())
        return false;
    uint32_t a, b, c, d;
    if (!TearDownVersionString(word.c_str(), a, b, c, d))
        return false;
    Store(word, a, b, c, d);
    return true;
}

bool AgentVersion::GetAgentFullVersionString(std::string &out)
{
    ScopeLock scope(&m_lock);
    out = m_version;
    return true;
}

bool AgentVersion::GetAgentVersionIntegers(uint32_t &a, uint32_t &b, uint32_t &c, uint32_t &d)
{
    ScopeLock scope(&m_lock);
    a = m_major;
    b = m_minor;
    c = m_third;
    d = m_fourth;
    return true;
}

void AgentVersion::DumpAgentVersion() const
{
    ScopeLock scope(&m_lock);
    QORB_LOG(QORB_LOG_NOTICE, "Agent Version is %s", m_version.c_str());
}
