/* Standard streams of a program of the project. */
#ifndef QORB_STD_STREAMS_H
#define QORB_STD_STREAMS_H

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A program started with a standard stream closed (prog <&- >&-) would
 * hand that number to its next open: a file it reads or writes would become
 * descriptor 0, 1 or 2, and a line meant for the user would be written into
 * it.  Fills each closed one of descriptors 0-2 from /dev/null; called first
 * in main, before anything is opened.  False when one could not be filled
 * (there is then no stream to say so on). */
bool qorb_fill_std_streams(void);

#ifdef __cplusplus
}
#endif

#endif
