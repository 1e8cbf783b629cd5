#ifndef ZVC_RUN_H
#define ZVC_RUN_H

#include <string>

int zvc_main(int argc, char **argv);
std::string zvc_input_dir(const char *in);
std::string zvc_default_output(const char *in);
std::string zvc_rooted(const char *path);

#endif
