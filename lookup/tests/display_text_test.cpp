// Texts shown in messages: escaped, and cut after a whole escape when the
// room is short.
#include <gtest/gtest.h>

#include <string>

#include "vorlaxen_text.h"

namespace {

std::string shown(const std::string& text, size_t size) {
  std::string buffer(size, '#');
  const size_t n = vorlaxen::display_text(text.data(), text.size(), buffer.data(), buffer.size());
  EXPECT_EQ(buffer[n], '\0');
  return buffer.substr(0, n);
}

TEST(DisplayText, EscapesAndCuts) {
  const struct {
    std::string text;
    size_t size;
    std::string expected;
  } cases[] = {
      {"1.2.3.4", 64, "1.2.3.4"},
      {std::string("1.2.3.4\0evil", 12), 64, "1.2.3.4\\x00evil"},
      {"a\nforged line\x1b[2J\x7f\\", 64, "a\\x0aforged line\\x1b[2J\\x7f\\\\"},
      {"", 4, ""},
      // Exactly the room: whole; one byte more: cut, the mark within the room.
      {"abcdefg", 8, "abcdefg"},
      {"abcdefgh", 8, "abcd..."},
      // An escape is never split by the cut.
      {"abc\x01zzzz", 9, "abc..."},
      {"ab\x01zzzzz", 10, "ab\\x01..."},
      // C1 controls in UTF-8 (a CSI among them) and bidirectional overrides
      // and isolates, byte by byte; their neighbours, and bytes that only
      // begin such a character, stay.
      {"a\xc2\x9b"
       "31mb\xc2\x80\xc2\x9f",
       64, "a\\xc2\\x9b31mb\\xc2\\x80\\xc2\\x9f"},
      {"x\xe2\x80\xaex\xe2\x80\xaa\xe2\x81\xa6\xe2\x81\xa9", 64,
       "x\\xe2\\x80\\xaex\\xe2\\x80\\xaa\\xe2\\x81\\xa6\\xe2\\x81\\xa9"},
      {"\xc2\xa0\xc3\xb4\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa\xc2\xe2\x80", 64,
       "\xc2\xa0\xc3\xb4\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa\xc2\xe2\x80"},
      // Cut within one: no byte of it left raw.
      {"ab\xc2\x9bzzzzzz", 10, "ab\\xc2..."},
  };
  for (const auto& c : cases) EXPECT_EQ(shown(c.text, c.size), c.expected) << c.text;
}

}  // namespace
