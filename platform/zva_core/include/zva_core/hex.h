/* Hexadecimal text of byte strings. */
#ifndef ZVA_CORE_HEX_H
#define ZVA_CORE_HEX_H

#include <cstddef>

#include <wx/buffer.h>
#include <wx/mstream.h>
#include <wx/string.h>

namespace ZvaCore {

/* Two digits a byte; upperCase false gives a-f. */
wxString toHexString(const void *data, size_t length, bool upperCase);
wxString toHexString(const wxMemoryBuffer &bytes, bool upperCase);
/* Everything written so far to a memory stream, e.g. the cipher's output. */
wxString toHexString(const wxMemoryOutputStream &bytes, bool upperCase);

/* The bytes of hexadecimal text (either case).  Text of odd length or with
 * any other character gives false and leaves `bytes` alone. */
bool fromHexString(const wxString &text, wxMemoryBuffer &bytes);
/* The same; text that is not hexadecimal gives an empty buffer. */
wxMemoryBuffer fromHexString(const wxString &text);

} // namespace ZvaCore

#endif
