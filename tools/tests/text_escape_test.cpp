// Stored strings are arbitrary bytes: JSON output must stay valid JSON and
// keep every byte recoverable; text output must not let bytes drive the terminal.
#include "text_escape.h"

#include <gtest/gtest.h>

#include <string>

using vorlaxen::tools::display_text;
using vorlaxen::tools::json_string;

TEST(TextEscapeTest, JsonString) {
  struct json_case {
    std::string in;
    std::string out;
  };
  const json_case cases[] = {
      {"", R"("")"},
      {"DE", R"("DE")"},
      {"a\"b\\c/", R"("a\"b\\c/")"},
      {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
      {std::string("\x00\x01\x1f\x7f", 4), R"("\u0000\u0001\u001f\u007f")"},
      {"K\xc3\xb6ln \xe2\x82\xac \xf0\x9f\x98\x80", "\"K\xc3\xb6ln \xe2\x82\xac \xf0\x9f\x98\x80\""},
      // Bytes outside valid UTF-8 each become \udcXX.
      {"K\xf6ln", R"("K\udcf6ln")"},
      {"\x80\xbf", R"("\udc80\udcbf")"},
      {"\xc0\xaf", R"("\udcc0\udcaf")"},                      // overlong '/'
      {"\xe0\x80\xaf", R"("\udce0\udc80\udcaf")"},            // overlong, three bytes
      {"\xed\xa0\x80", R"("\udced\udca0\udc80")"},            // UTF-16 surrogate
      {"\xf4\x90\x80\x80", R"("\udcf4\udc90\udc80\udc80")"},  // above U+10FFFF
      {"\xc3", R"("\udcc3")"},                                // cut short at the end
      {"\xe2\x82x", R"("\udce2\udc82x")"},                    // cut short before ASCII
      {"\xff\xfe", R"("\udcff\udcfe")"},
      // C1 controls and bidirectional overrides and isolates, which a
      // terminal acts on, as escapes; their neighbours as they are.
      {"\xc2\x9b"
       "31m\xc2\x80\xc2\x9f\xc2\xa0",
       "\"\\u009b31m\\u0080\\u009f\xc2\xa0\""},
      {"a\xe2\x80\xae"
       "b\xe2\x80\xaa\xe2\x81\xa6\xe2\x81\xa9\xe2\x80\xa9\xe2\x81\xaa",
       "\"a\\u202eb\\u202a\\u2066\\u2069\xe2\x80\xa9\xe2\x81\xaa\""},
  };
  for (const json_case& c : cases) {
    EXPECT_EQ(json_string(c.in), c.out) << c.out;
  }
}

TEST(TextEscapeTest, DisplayText) {
  EXPECT_EQ(display_text("Los Angeles"), "Los Angeles");
  EXPECT_EQ(display_text("a\\b"), "a\\\\b");
  EXPECT_EQ(display_text("x\ny\x1b[2J\x7f"), "x\\x0ay\\x1b[2J\\x7f");
  EXPECT_EQ(display_text(std::string("\0z", 2)), "\\x00z");
  EXPECT_EQ(display_text("K\xf6ln \xc3\xa9"), "K\xf6ln \xc3\xa9");  // bytes as they are
  EXPECT_EQ(display_text("\xc2\x9b"
                         "2J\xe2\x80\xae"),
            "\\xc2\\x9b2J\\xe2\\x80\\xae");
}
