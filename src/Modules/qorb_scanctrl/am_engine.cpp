/* Configuration engines. */
#include "am_engine.h"

// Engines' type points here; a check compares this address.
extern "C" const char am_engine_t_str[] = "scanctrl_am_engine_t";
