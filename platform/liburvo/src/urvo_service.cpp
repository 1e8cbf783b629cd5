/* Version and the telemetry service: process-wide counters of what the
 * engine scanned, handed out as small JSON texts. */
#include <string.h>

#include <atomic>

#include "urvo_internal.h"

namespace urvo {

// Four version parts, copied as they are by KXGetVersion and printed dotted (2.5.0.1040) in the
// kind 2 JSON.
static const uint32_t URVO_VERSION[4] = {2, 5, 0, 1040};

// Relaxed counters are each exact on their own, but kind 1 loads them one at a time, so a report
// can count a file whose bytes are not yet added.
static std::atomic<uint64_t> files_scanned{0};
static std::atomic<uint64_t> bytes_scanned{0};
static std::atomic<uint64_t> detections{0};
// Zero means the service is not running; KXStartService sets it and KXStopService swaps it back to
// 0.
static std::atomic<int> service_threads{0};
// Guards last_detection, since a std::string cannot be updated atomically.
static std::mutex last_mu;
static std::string last_detection;

void telemetry_count_scan(uint64_t bytes, bool detected, const char *name)
{
    files_scanned.fetch_add(1, std::memory_order_relaxed);
    bytes_scanned.fetch_add(bytes, std::memory_order_relaxed);
    if (detected) {
        detections.fetch_add(1, std::memory_order_relaxed);
        std::lock_guard<std::mutex> lk(last_mu);
        // A detection with a null name clears the previous name instead of keeping it.
        last_detection = name ? name : "";
    }
}

}  // namespace urvo

using namespace urvo;

extern "C" int KXGetVersion(uint32_t out[4])
{
    if (!out)
        return KX_RC_INVALID_PARAM;
    memcpy(out, URVO_VERSION, sizeof URVO_VERSION);
    return 0;
}

extern "C" int KXStartService(int thread_count, int enable)
{
    if (thread_count <= 0)
        return KX_RC_INVALID_PARAM;
    /* The counters are updated on the scanning threads; the service only
     * records how many workers it was given. */
    service_threads.store(thread_count);
    return thread_count;
}

extern "C" int KXStopService(int timeout)
{
    // The exchange stops and tests in one step: of two stops, or a stop without a start, only the
    // first stop after a start returns 0.
    if (service_threads.exchange(0) == 0)
        return KX_RC_ERROR;
    return 0;
}

extern "C" int KXGetGenericData(int kind, int reserved, KXGENERIC_DATA *data, void *extra)
{
    if (!data || !data->buffer || data->capacity == 0)
        return KX_RC_INVALID_PARAM;
    char text[512];
    int n;
    if (kind == 1) {
        n = snprintf(text, sizeof text, "{\"filesScanned\":%llu,\"bytesScanned\":%llu,\"detections\":%llu,\"serviceThreads\":%d}",
                     (unsigned long long)files_scanned.load(), (unsigned long long)bytes_scanned.load(),
                     (unsigned long long)detections.load(), service_threads.load());
    } else if (kind == 2) {
        std::string last;
        {
            std::lock_guard<std::mutex> lk(last_mu);
            // Copied under the lock so that formatting runs without holding it.
            last = last_detection;
        }
        n = snprintf(text, sizeof text, "{\"engine\":\"%u.%u.%u.%u\",\"lastDetection\":\"%s\"}", URVO_VERSION[0],
                     URVO_VERSION[1], URVO_VERSION[2], URVO_VERSION[3], last.c_str());
    } else {
        return KX_RC_INVALID_PARAM;
    }
    // The buffer must hold the text and its NUL: a 90-character reply needs capacity 91, and
    // capacity 90 returns KX_RC_NO_MEMORY with the buffer untouched.
    if (n < 0 || (uint32_t)n >= data->capacity)
        return KX_RC_NO_MEMORY;
    memcpy(data->buffer, text, (size_t)n + 1);
    data->length = (uint32_t)n;
    return 0;
}
