/* The module's top-N cache of the files most often scanned in real time. */
#ifndef SCANCTRL_TOPN_H
#define SCANCTRL_TOPN_H

#include <map>
#include <string>

#include "qorb_lrucache.h"

typedef QORBTopNScannedFilesCache<std::string, QORBTopNScannedFilesValue,
                                  std::map<std::string, QORBCacheNode<std::string, QORBTopNScannedFilesValue> *>>
    QORBTopNScannedFiles;

#define SCANCTRL_TOPN_CAPACITY 1000

/* Capacity 1000, ranked by hit count; flushed by module stop. */
extern QORBTopNScannedFiles topNScannedFiles;

#endif /* SCANCTRL_TOPN_H */
