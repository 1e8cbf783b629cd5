/* Atomic counters: each call adds a delta and returns the counter's new
 * value, with a full barrier; the read calls add 0. */
#ifndef QORB_ATOMIC_H
#define QORB_ATOMIC_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

int64_t qorb_atomic_add_64(volatile int64_t *p, int64_t v);
int32_t qorb_atomic_add_32(volatile int32_t *p, int32_t v);
int64_t qorb_atomic_increment_64(volatile int64_t *p);
int32_t qorb_atomic_increment_32(volatile int32_t *p);
int64_t qorb_atomic_decrement_64(volatile int64_t *p);
int32_t qorb_atomic_decrement_32(volatile int32_t *p);
int64_t qorb_atomic_read_64(volatile int64_t *p);
int32_t qorb_atomic_read_32(volatile int32_t *p);

uint64_t qorb_atomic_add_u64(volatile uint64_t *p, uint64_t v);
uint32_t qorb_atomic_add_u32(volatile uint32_t *p, uint32_t v);
uint64_t qorb_atomic_increment_u64(volatile uint64_t *p);
uint32_t qorb_atomic_increment_u32(volatile uint32_t *p);
uint64_t qorb_atomic_decrement_u64(volatile uint64_t *p);
uint32_t qorb_atomic_decrement_u32(volatile uint32_t *p);
uint64_t qorb_atomic_read_u64(volatile uint64_t *p);
uint32_t qorb_atomic_read_u32(volatile uint32_t *p);

#ifdef __cplusplus
}
#endif

#endif /* QORB_ATOMIC_H */
