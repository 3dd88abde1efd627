#include "text_escape.h"

#include <cstdint>

#include "vorlaxen_text.h"

namespace vorlaxen::tools {
namespace {

const char hex_digits[] = "0123456789abcdef";

void append_hex_byte(std::string& out, uint8_t b) {
  out += hex_digits[b >> 4];
  out += hex_digits[b & 0x0f];
}

// Length of the valid UTF-8 sequence starting at s[i], or 0 when the byte
// there does not begin one (overlong forms, surrogates and code points above
// U+10FFFF are not valid).
size_t utf8_sequence_length(std::string_view s, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  const uint8_t b0 = byte(i);
  const size_t left = s.size() - i;
  const auto continuation = [&](size_t k) { return k < s.size() && (byte(k) & 0xC0) == 0x80; };
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    return left >= 2 && continuation(i + 1) ? 2 : 0;
  }
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (left < 3 || !continuation(i + 1) || !continuation(i + 2)) return 0;
    const uint8_t b1 = byte(i + 1);
    if (b0 == 0xE0 && b1 < 0xA0) return 0;   // overlong
    if (b0 == 0xED && b1 >= 0xA0) return 0;  // UTF-16 surrogate
    return 3;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (left < 4 || !continuation(i + 1) || !continuation(i + 2) || !continuation(i + 3)) return 0;
    const uint8_t b1 = byte(i + 1);
    if (b0 == 0xF0 && b1 < 0x90) return 0;   // overlong
    if (b0 == 0xF4 && b1 >= 0x90) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

// The code point of the valid n-byte sequence at s[i] when it is a C1
// control (U+0080 to U+009F) or a bidirectional embedding, override or
// isolate (U+202A to U+202E, U+2066 to U+2069), which a terminal showing the
// JSON would act on; 0 otherwise.
uint32_t hidden_control(std::string_view s, size_t i, size_t n) {
  const auto byte = [&](size_t k) { return static_cast<uint32_t>(static_cast<uint8_t>(s[k])); };
  uint32_t cp = 0;
  if (n == 2) cp = (byte(i) & 0x1F) << 6 | (byte(i + 1) & 0x3F);
  if (n == 3) cp = (byte(i) & 0x0F) << 12 | (byte(i + 1) & 0x3F) << 6 | (byte(i + 2) & 0x3F);
  return (cp >= 0x80 && cp <= 0x9F) || (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069) ? cp : 0;
}

}  // namespace

std::string json_string(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + 2);
  out += '"';
  for (size_t i = 0; i < bytes.size();) {
    const uint8_t b = static_cast<uint8_t>(bytes[i]);
    if (b >= 0x80) {
      const size_t n = utf8_sequence_length(bytes, i);
      if (n == 0) {
        out += "\\udc";
        append_hex_byte(out, b);
        ++i;
      } else if (const uint32_t cp = hidden_control(bytes, i, n); cp != 0) {
        out += "\\u";
        append_hex_byte(out, static_cast<uint8_t>(cp >> 8));
        append_hex_byte(out, static_cast<uint8_t>(cp));
        i += n;
      } else {
        out.append(bytes.substr(i, n));
        i += n;
      }
      continue;
    }
    switch (b) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (b < 0x20 || b == 0x7F) {
          out += "\\u00";
          append_hex_byte(out, b);
        } else {
          out += static_cast<char>(b);
        }
    }
    ++i;
  }
  out += '"';
  return out;
}

std::string display_text(std::string_view bytes) {
  // Room for every byte's longest escape: the library's escaping never cuts it.
  std::string out(bytes.size() * DISPLAY_ESCAPE_MAX + 1, '\0');
  out.resize(vorlaxen::display_text(bytes.data(), bytes.size(), out.data(), out.size()));
  return out;
}

}  // namespace vorlaxen::tools
