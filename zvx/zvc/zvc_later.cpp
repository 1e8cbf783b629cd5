/* Stages of the pass whose tables stay empty in this compiler: the
 * elements that would fill them are refused by the front end. */
#include "zvc.h"

/* Port-by-port check of the application types' records. */
int analyze_contypes(zvc_pinfo *ps) { return 0; }

/* Only simple bypass rules (priority 4, action 4) reach the micro tables;
 * every rule this compiler makes has action 2. */
int build_microtables(zvc_pinfo *ps) { return 0; }
