// Outside text (CSV fields, header names, file names) quoted in an error
// message: escaped so that it cannot move the terminal's cursor or fake a
// line, and cut so that a huge field gives a message one can read.
#ifndef VORLAXEN_TOOLS_BUILD_MESSAGE_TEXT_H
#define VORLAXEN_TOOLS_BUILD_MESSAGE_TEXT_H

#include <cstddef>
#include <string>
#include <string_view>

namespace vorlaxen::build {

// Longest piece of outside text that a message shows, in input bytes.
constexpr size_t message_excerpt_bytes = 64;

// The text with control bytes as \xNN (as vorlaxen-lookup shows stored
// strings); a longer text is cut at a character boundary and ends in
// "... (N bytes)".
std::string excerpt(std::string_view text, size_t limit = message_excerpt_bytes);

// The excerpt in double quotes.
std::string quoted(std::string_view text, size_t limit = message_excerpt_bytes);

}  // namespace vorlaxen::build

#endif
