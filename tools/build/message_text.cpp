#include "message_text.h"

#include "text_escape.h"

namespace vorlaxen::build {

std::string excerpt(std::string_view text, size_t limit) {
  if (text.size() <= limit) return tools::display_text(text);
  size_t cut = limit;
  // Back to the start of a UTF-8 sequence, so no character is shown in part.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return tools::display_text(text.substr(0, cut)) + "... (" + std::to_string(text.size()) + " bytes)";
}

std::string quoted(std::string_view text, size_t limit) {
  std::string cut = excerpt(text, limit);
  const size_t tail = cut.rfind("... (");
  if (text.size() > limit && tail != std::string::npos) return "\"" + cut.substr(0, tail) + "\"" + cut.substr(tail);
  return "\"" + cut + "\"";
}

}  // namespace vorlaxen::build
