/* Texts of the daemon's records: paths and names that modules hand over in
 * the current locale's multibyte encoding, and fixed-size text fields. */
#ifndef CMD_MB_TEXT_H
#define CMD_MB_TEXT_H

#include <string.h>

#include <string>

#include <wx/string.h>

/* Character by character: an invalid or incomplete sequence becomes "?"
 * and costs one byte; a NUL ends the text.  In the plain C locale the
 * bytes are read as UTF-8. */
wxString zvam_decode_mb(const std::string &bytes);

/* A fixed-size text field of a record, read no further than its size. */
template <size_t N>
inline std::string zvam_field_text(const char (&field)[N])
{
    return std::string(field, strnlen(field, N));
}

/* The part of a path after its last "/" (the whole path without one). */
inline const char *zvam_base_name(const char *path)
{
    const char *slash = strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

#endif /* CMD_MB_TEXT_H */
