/*
 * The kernel filter driver stand-in: a library preloaded (LD_PRELOAD) into
 * the filter control tool.  When ZV_AGENT_ROOT is set, the device node
 * "$ZV_AGENT_ROOT/dev/zva" is a plain file; descriptors opened on it are the
 * driver's, and ioctl on them is answered here instead of by the kernel.
 * Every other descriptor and request passes through to the C library.
 *
 * The accepted configuration is the blob exactly as handed in, kept in the
 * state file ZVA_STANDIN_STATE_NAME beside the device node.
 */
#ifndef ZVA_DRIVER_STANDIN_H
#define ZVA_DRIVER_STANDIN_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ZVA_STANDIN_STATE_NAME "zva.config"

/* Largest blob the stand-in takes; a larger size is refused with EINVAL. */
#define ZVA_STANDIN_BLOB_MAX (256u * 1024u * 1024u)

/* Checks a blob with the driver's own reading of its layout: trailing
 * magic, revision, every block's size and mark, the mid magic and the
 * digest.  buf is a writable copy that the check unscrambles in place.
 * 0: accepted. */
int zva_standin_check_blob(uint8_t *buf, size_t size);

/* The request handlers behind ioctl on a device descriptor.  They return
 * the driver's result: 0, a driver code of zva_ioctl.h, or -1 with errno. */
int zva_standin_set_config(const char *state_path, const void *user_arg);
int zva_standin_clear_config(const char *state_path, const void *user_arg);

#ifdef __cplusplus
}
#endif

#endif
