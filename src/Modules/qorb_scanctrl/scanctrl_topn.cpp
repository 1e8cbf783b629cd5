/*
 * Defines the module's one top-N cache of real-time scanned files.
 */
#include "scanctrl_topn.h"

QORBTopNScannedFiles topNScannedFiles(SCANCTRL_TOPN_CAPACITY, QORB_CACHE_BY_COUNT);
