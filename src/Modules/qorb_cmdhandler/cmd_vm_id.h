/* The machine identifier that commands and events carry: a NUL-terminated
 * text of at most 47 characters in a 48-byte field; "0000-0000-0000" names
 * the host itself. */
#ifndef CMD_VM_ID_H
#define CMD_VM_ID_H

#include "cmd_wire.h"

typedef char ZvAm_VmId[ZVAM_VM_ID_SIZE];

#define ZVAM_HOST_VM_ID "0000-0000-0000"

#endif /* CMD_VM_ID_H */
