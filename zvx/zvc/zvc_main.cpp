#include "zvc_run.h"

int main(int argc, char **argv) { return zvc_main(argc, argv); }
