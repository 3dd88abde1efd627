#include "vorlaxen_text.h"

#include <cstdint>
#include <cstring>

namespace vorlaxen {

namespace {

// The escaped form of one byte into out (room for DISPLAY_ESCAPE_MAX); gives its length.
size_t escape_byte(uint8_t b, char* out) {
  static const char hex_digits[] = "0123456789abcdef";
  if (b == '\\') {
    out[0] = '\\';
    out[1] = '\\';
    return 2;
  }
  if (b < 0x20 || b == 0x7F) {
    out[0] = '\\';
    out[1] = 'x';
    out[2] = hex_digits[b >> 4];
    out[3] = hex_digits[b & 0x0f];
    return 4;
  }
  out[0] = static_cast<char>(b);
  return 1;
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
  for (size_t i = 0; i < length; ++i) {
    char escaped[DISPLAY_ESCAPE_MAX];
    const size_t n = escape_byte(static_cast<uint8_t>(bytes[i]), escaped);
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
