#ifndef ZVC_RUN_H
#define ZVC_RUN_H

#include <string>

#include "zvx_blob.h"

int zvc_main(int argc, char **argv);
std::string zvc_input_dir(const char *in);
std::string zvc_default_output(const char *in);
std::string zvc_rooted(const char *path);
/* Writes the blob to out; any failure is reported and ends the run with
 * status 1, leaving no partial file behind. */
void zvc_write_output(const std::string &out, zvx_config *cfg);

#endif
