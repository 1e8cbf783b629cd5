#ifndef ZVA_CORE_UNZIP_H
#define ZVA_CORE_UNZIP_H

#include <string>

namespace ZvaCore {

/* Asked once per archive entry: true writes the entry. */
typedef bool (*UnzipFilter)(const char *entryName, void *user);

extern "C" {
/* Unpacks archive into folder (which must exist).  Entries with an absolute
 * name, a ".." component or a backslash are refused and fail the whole
 * unpacking before anything is written; each file is written to a temporary
 * file and renamed into place.  filter may be NULL (every entry).  True when
 * every chosen entry was unpacked. */
bool Unzip(const char *archive, const char *folder, UnzipFilter filter, void *user);
}

/* Reads one entry of archive into data.  1 when read, 0 when the archive has
 * no such entry, -1 when the archive or entry cannot be read (message in
 * error). */
int UnzipReadEntry(const char *archive, const char *entry, std::string *data, std::string *error);

} // namespace ZvaCore

#endif
