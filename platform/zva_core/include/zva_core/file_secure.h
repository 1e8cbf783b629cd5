#ifndef ZVA_CORE_FILE_SECURE_H
#define ZVA_CORE_FILE_SECURE_H

namespace ZvaCore {

extern "C" {
/* Restricts path to its owner: folders 0700, files 0600 (owner execute kept).
 * With recursive every entry below a folder too.  Symbolic links are never
 * followed or changed.  True on success. */
bool SecureFileOrDirectory(const char *path, bool recursive);
}

} // namespace ZvaCore

#endif
