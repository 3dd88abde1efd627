// Texts from outside (addresses, paths, stored strings) shown in messages
// and on terminals: escaped so that they cannot move the cursor, fake a line
// or hide what follows a NUL byte, and cut when they are long.
#ifndef VORLAXEN_LOOKUP_VORLAXEN_TEXT_H
#define VORLAXEN_LOOKUP_VORLAXEN_TEXT_H

#include <cstddef>

namespace vorlaxen {

// The longest escape of one byte ("\x1b").
constexpr size_t DISPLAY_ESCAPE_MAX = 4;
// What ends a text that was cut.
constexpr const char* DISPLAY_CUT = "...";

// Writes the length bytes at bytes into buffer (size bytes, closing zero
// included, size at least 4): a backslash becomes "\\", control bytes, NUL
// and DEL "\xNN", and so does each byte of a C1 control in UTF-8 (U+0080 to
// U+009F) and of a bidirectional embedding, override or isolate (U+202A to
// U+202E, U+2066 to U+2069); every other byte stays as it is. A text whose escaped form
// does not fit is cut after a whole byte's escape and ends in "...". Gives the
// length written, without the closing zero.
size_t display_text(const char* bytes, size_t length, char* buffer, size_t size);

}  // namespace vorlaxen

#endif
