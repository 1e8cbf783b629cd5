/* The version of the agent the daemon belongs to, as text and as four
 * numbers, shared by every module of the process; every access takes the
 * object's mutex. */
#ifndef QORB_AGENT_VERSION_H
#define QORB_AGENT_VERSION_H

#include <stdint.h>

#include <string>

#include "lock_mutex.h"

/* The longest version text, without the NUL the version file may end in:
 * what the command takes, what it writes and what the start reads back. */
#define AGENT_VERSION_FILE_MAX 255

class AgentVersion {
public:
    static AgentVersion *GetInstance();
    AgentVersion();
    virtual ~AgentVersion();
    AgentVersion(const AgentVersion &) = delete;
    AgentVersion &operator=(const AgentVersion &) = delete;

    /* "%d.%d.%d.%d", optionally a tag after '-' or '+' with no blank in
     * it, at most 255 bytes in all: what the version file keeps whole.  A
     * text refused sets the outputs to 0; NULL leaves them alone. */
    static bool TearDownVersionString(const char *text, uint32_t &a, uint32_t &b, uint32_t &c,
                                      uint32_t &d);
    /* Failures change nothing. */
    bool SetAgentVersion(const char *text);
    /* The first word of QORBPrefix::GetAgentVersionFilePath(). */
    bool ReadAgentVersionFromFile();
    bool GetAgentFullVersionString(std::string &out);
    bool GetAgentVersionIntegers(uint32_t &a, uint32_t &b, uint32_t &c, uint32_t &d);
    void DumpAgentVersion() const;

private:
    void Store(const std::string &text, uint32_t a, uint32_t b, uint32_t c, uint32_t d);

    std::string m_version;
    uint32_t m_major;
    uint32_t m_minor;
    uint32_t m_third;
    uint32_t m_fourth;
    mutable LockMutex m_lock;
};

#endif /* QORB_AGENT_VERSION_H */
