#include "vorlaxen_text.h"

#include <cstdint>
#include <cstring>

namespace vorlaxen {

namespace {

// The escaped form of one byte into out (room for DISPLAY_ESCAPE_MAX); gives its length.
// hex: as "\xNN" whatever the byte.
size_t escape_byte(uint8_t b, char* out, bool hex) {
  static const char hex_digits[] = "0123456789abcdef";
  if (b == '\\') {
    out[0] = '\\';
    out[1] = '\\';
    return 2;
  }
  if (hex || b < 0x20 || b == 0x7F) {
    out[0] = '\\';
    out[1] = 'x';
    out[2] = hex_digits[b >> 4];
    out[3] = hex_digits[b & 0x0f];
    return 4;
  }
  out[0] = static_cast<char>(b);
  return 1;
}

// How many bytes from bytes[i] on are a character that a terminal takes for
// a command or that reorders what follows, escaped byte by byte as control
// bytes are: a C1 control in UTF-8 (U+0080 to U+009F: C2 80 to C2 9F, a CSI
// among them) or a bidirectional embedding, override or isolate (U+202A to
// U+202E: E2 80 AA to AE; U+2066 to U+2069: E2 81 A6 to A9). 0 for the rest.
size_t hidden_control_length(const char* bytes, size_t length, size_t i) {
  const auto at = [&](size_t k) { return static_cast<uint8_t>(bytes[k]); };
  if (at(i) == 0xC2 && i + 1 < length && at(i + 1) >= 0x80 && at(i + 1) <= 0x9F) return 2;
  if (at(i) == 0xE2 && i + 2 < length) {
    const uint8_t b1 = at(i + 1);
    const uint8_t b2 = at(i + 2);
    if ((b1 == 0x80 && b2 >= 0xAA && b2 <= 0xAE) || (b1 == 0x81 && b2 >= 0xA6 && b2 <= 0xA9)) return 3;
  }
  return 0;
}

}  // namespace

size_t display_text(const char* bytes, size_t length, char* buffer, size_t size) {
  const size_t cut_length = std::strlen(DISPLAY_CUT);
  if (size <= cut_length) {
    if (size > 0) buffer[0] = '\0';
    return 0;
  }
  const size_t room = size - 1;
  size_t written = 0;
  // Where the text ends if it must be cut: the last escape that leaves room for the mark.
  size_t cut_at = 0;
  // The bytes left of a character escaped byte by byte.
  size_t hidden = 0;
  for (size_t i = 0; i < length; ++i) {
    char escaped[DISPLAY_ESCAPE_MAX];
    if (hidden == 0) hidden = hidden_control_length(bytes, length, i);
    const size_t n = escape_byte(static_cast<uint8_t>(bytes[i]), escaped, hidden != 0);
    if (hidden != 0) --hidden;
    if (written + n > room) {
      std::memcpy(buffer + cut_at, DISPLAY_CUT, cut_length);
      buffer[cut_at + cut_length] = '\0';
      return cut_at + cut_length;
    }
    std::memcpy(buffer + written, escaped, n);
    written += n;
    if (written + cut_length <= room) cut_at = written;
  }
  buffer[written] = '\0';
  return written;
}

}  // namespace vorlaxen
