/*
 * Keeps one process-wide instance whose version text and its presence are read and replaced only
 * under the mutex. It starts by reporting PELLAM_VERSION, and SetVersion(NULL) makes GetVersion
 * return false until text is set again.
 */
#include "PellamUtil.h"

/* The prevalence database format this library reads. */
static const char PELLAM_VERSION[] = "1.3.1012";

PellamUtil::PellamUtil() : has_version_(true), version_(PELLAM_VERSION) {}

PellamUtil &PellamUtil::GetInstance()
{
    static PellamUtil instance;
    return instance;
}

bool PellamUtil::GetVersion(std::string &text)
{
    std::lock_guard<std::mutex> lk(mu_);
    if (!has_version_)
        return false;
    text = version_;
    return true;
}

void PellamUtil::SetVersion(const char *text)
{
    std::lock_guard<std::mutex> lk(mu_);
    has_version_ = text != nullptr;
    version_ = text ? text : "";
}
