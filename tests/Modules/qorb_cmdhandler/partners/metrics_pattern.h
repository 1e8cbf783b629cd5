/* The metrics block that the metrics answerer fixture gives: every 64-bit
 * slot holds its own byte offset, so that a test reads off each attribute
 * where in the block its value came from; the flags, the int32 fields and
 * the texts are set as the block's layout has them.  The fixed-size texts
 * that fill their whole field carry no NUL. */
#ifndef METRICS_PATTERN_H
#define METRICS_PATTERN_H

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "qorb_event_dispatch.h"

namespace metricspattern {

/* Slot 0x44D0 holds this above its offset: only the low 32 bits count. */
constexpr uint64_t kHighBits = 1ull << 40;

constexpr const char *kImEngine = "im-engine";
constexpr const char *kSensorReport = "{\"sensor\":1}";
constexpr const char *kAcEngine = "ac-engine";
constexpr const char *kTopNFiles = "topn-files";
constexpr const char *kTopNProcess = "topn-process";
constexpr const char *kTopNDir = "topn-dir";
constexpr const char *kKxMetrics = "kx-metrics";
constexpr const char *kKxTelemetry = "kx-telemetry";
constexpr const char *kProcessTableVersion = "ptv-7.1";
constexpr const char *kBmfLocalVer = "bmf-3.2.1";
/* Whole-field texts: 32 'D' (Dalmet engine version), 169 'S' (scan
 * schedule, 0x480C to 0x48B5), 32 'X' (xqcpr version). */
constexpr size_t kDalmetVersionLen = 32;
constexpr size_t kScheduleLen = 0x48B5 - 0x480C;
constexpr size_t kXqcprLen = 32;

inline void PutU64(uint8_t *b, size_t off, uint64_t v)
{
    for (int i = 0; i < 8; i++)
        b[off + i] = (uint8_t)(v >> (8 * i));
}

inline void PutI32(uint8_t *b, size_t off, int32_t v)
{
    for (int i = 0; i < 4; i++)
        b[off + i] = (uint8_t)((uint32_t)v >> (8 * i));
}

inline void PutText(uint8_t *b, size_t off, const char *text)
{
    char *copy = strdup(text);
    memcpy(b + off, &copy, sizeof(copy));
}

/* block: QORB_DISPATCH_METRICS_DATA_SIZE bytes; its texts are freed with
 * it (EventDispatchMetricsFree). */
inline void Fill(uint8_t *b)
{
    for (size_t off = 0; off + 8 <= QORB_DISPATCH_METRICS_DATA_SIZE; off += 8)
        PutU64(b, off, off);
    for (size_t off : qorb_dispatch_metrics_text_offsets)
        PutU64(b, off, 0);
    PutU64(b, 0x138, 0);
    b[0x138] = 1;
    PutI32(b, 0x13C, 0x13C);
    PutI32(b, 0x140, 0x140);
    PutI32(b, 0x144, 0x144);
    memset(b + 0x1C8, 'D', kDalmetVersionLen);
    memset(b + 0x240, 0, 32);
    memcpy(b + 0x240, kProcessTableVersion, strlen(kProcessTableVersion));
    PutU64(b, 0x44D0, kHighBits | 0x44D0);
    PutU64(b, 0x47A0, 0);
    b[0x47A0] = 1;
    memset(b + 0x4808, 0, 0x4918 - 0x4808);
    b[0x4808] = 1;
    b[0x4809] = 0;
    b[0x480A] = 1;
    b[0x480B] = 1;
    memset(b + 0x480C, 'S', kScheduleLen);
    memset(b + 0x48B5, 'X', kXqcprLen);
    memcpy(b + 0x48D5, kBmfLocalVer, strlen(kBmfLocalVer));
    PutI32(b, 0x4918, 0x4918);
    PutI32(b, 0x491C, 0x491C);
    PutU64(b, 0x4920, 0);
    b[0x4920] = 1;
    PutText(b, 0x1C0, kImEngine);
    PutText(b, 0x2C8, kSensorReport);
    PutText(b, 0x47B8, kAcEngine);
    PutText(b, 0x48F8, kTopNFiles);
    PutText(b, 0x4900, kTopNProcess);
    PutText(b, 0x4908, kTopNDir);
    PutText(b, 0x4928, kKxMetrics);
    PutText(b, 0x4930, kKxTelemetry);
}

} // namespace metricspattern

#endif /* METRICS_PATTERN_H */
