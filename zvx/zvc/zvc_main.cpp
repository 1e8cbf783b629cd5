#include "zvc_run.h"

/* Before main and anything it opens: the descriptors the caller handed in. */
__attribute__((constructor)) static void note_caller_descriptors(void) { zvc_note_caller_descriptors(); }

int main(int argc, char **argv) { return zvc_main(argc, argv); }
