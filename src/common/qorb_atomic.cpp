/* Atomic counters on the compiler's sequentially consistent builtins, which
 * the thread sanitizer understands.  Signed sums wrap as the unsigned ones
 * do: the builtins work in two's complement. */
#include "qorb_atomic.h"

// __atomic_add_fetch returns the value after the addition, so each wrapper below returns the
// updated counter.
#define ADD(p, v) __atomic_add_fetch((p), (v), __ATOMIC_SEQ_CST)

extern "C" {

// Returns the new sum, not the value held before the add.
int64_t qorb_atomic_add_64(volatile int64_t *p, int64_t v) { return ADD(p, v); }
int32_t qorb_atomic_add_32(volatile int32_t *p, int32_t v) { return ADD(p, v); }
int64_t qorb_atomic_increment_64(volatile int64_t *p) { return ADD(p, 1); }
int32_t qorb_atomic_increment_32(volatile int32_t *p) { return ADD(p, 1); }
int64_t qorb_atomic_decrement_64(volatile int64_t *p) { return ADD(p, -1); }
int32_t qorb_atomic_decrement_32(volatile int32_t *p) { return ADD(p, -1); }
// Reading is an atomic add of zero. It is a full read-modify-write with sequentially consistent
// ordering, and it leaves the value unchanged.
int64_t qorb_atomic_read_64(volatile int64_t *p) { return ADD(p, 0); }
int32_t qorb_atomic_read_32(volatile int32_t *p) { return ADD(p, 0); }

uint64_t qorb_atomic_add_u64(volatile uint64_t *p, uint64_t v) { return ADD(p, v); }
uint32_t qorb_atomic_add_u32(volatile uint32_t *p, uint32_t v) { return ADD(p, v); }
uint64_t qorb_atomic_increment_u64(volatile uint64_t *p) { return ADD(p, 1u); }
uint32_t qorb_atomic_increment_u32(volatile uint32_t *p) { return ADD(p, 1u); }
// Adding UINT64_MAX wraps modulo 2^64, which is the same as subtracting 1. For example, 5 gives 4,
// and 0 gives UINT64_MAX.
uint64_t qorb_atomic_decrement_u64(volatile uint64_t *p) { return ADD(p, UINT64_MAX); }
// The same wrap in 32 bits: 0 becomes UINT32_MAX.
uint32_t qorb_atomic_decrement_u32(volatile uint32_t *p) { return ADD(p, UINT32_MAX); }
uint64_t qorb_atomic_read_u64(volatile uint64_t *p) { return ADD(p, 0u); }
uint32_t qorb_atomic_read_u32(volatile uint32_t *p) { return ADD(p, 0u); }

}
