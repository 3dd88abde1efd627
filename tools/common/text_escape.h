// Byte strings from a database file are arbitrary bytes in no known character
// set. These turn them into JSON strings and into text safe for a terminal.
#ifndef VORLAXEN_TOOLS_TEXT_ESCAPE_H
#define VORLAXEN_TOOLS_TEXT_ESCAPE_H

#include <string>
#include <string_view>

namespace vorlaxen::tools {

// A JSON string literal, quotes included. Valid UTF-8 passes through; '"',
// '\\' and control bytes are escaped (\n, \t, ... or \u00XX); each byte that is
// not part of a valid UTF-8 sequence becomes \udcXX (XX its value, 80 to ff):
// the lone low surrogates that Python's "surrogateescape" uses, so the bytes
// can be restored exactly and never collide with a real character.
std::string json_string(std::string_view bytes);

// For aligned text output: the library's display_text (vorlaxen_text.h)
// without a bound, so a stored string cannot move the cursor or fake a line.
std::string display_text(std::string_view bytes);

}  // namespace vorlaxen::tools

#endif
