/* Agent version. */
#include "qorb_agent_version.h"

#include <stdio.h>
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

bool AgentVersion::TearDownVersionString(const char *text, uint32_t &a, uint32_t &b, uint32_t &c,
                                         uint32_t &d)
{
    if (text == NULL) {
        QORB_LOG(QORB_LOG_ERR, "Invalid agent version string format: empty string");
        return false;
    }
    int v[4] = {0, 0, 0, 0};
    if (sscanf(text, "%d.%d.%d.%d", &v[0], &v[1], &v[2], &v[3]) != 4) {
        QORB_LOG(QORB_LOG_ERR, "Inavlid agent version string format: %s", text);
        a = b = c = d = 0;
        return false;
    }
    a = (uint32_t)v[0];
    b = (uint32_t)v[1];
    c = (uint32_t)v[2];
    d = (uint32_t)v[3];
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
    char text[256];
    size_t n = fread(text, 1, sizeof(text) - 1, fp);
    fclose(fp);
    text[n] = '\0';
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
