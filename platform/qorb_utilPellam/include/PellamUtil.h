/* File-prevalence library stand-in (libqorb_utilPellam). */
#ifndef PELLAM_UTIL_H
#define PELLAM_UTIL_H

#include <mutex>
#include <string>

class PellamUtil {
public:
    static PellamUtil &GetInstance();
    /* True with the library's version text when it has one. */
    bool GetVersion(std::string &text);
    /* Replaces the reported version; NULL: the library reports none. */
    void SetVersion(const char *text);

private:
    PellamUtil();
    std::mutex mu_;
    bool has_version_;
    std::string version_;
};

#endif
