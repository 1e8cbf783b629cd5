#include "zvc_run.h"
#include "zvx_std_streams.h"

/* Before main and anything it opens: the descriptors the caller handed in. */
__attribute__((constructor)) static void note_caller_descriptors(void) { zvc_note_caller_descriptors(); }

int main(int argc, char **argv)
{
    if (zvx_fill_std_streams() != 0)
        return 1; /* no stream to tell it on */
    return zvc_main(argc, argv);
}
