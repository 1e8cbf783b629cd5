#include "zvc_run.h"
#include "zvx_std_streams.h"

int main(int argc, char **argv)
{
    if (zvx_fill_std_streams() != 0)
        return 1; /* no stream to tell it on */
    return zvc_main(argc, argv);
}
