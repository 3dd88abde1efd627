/*
 * Turns JSON text into a table that maps two-byte country codes to names. A small reader moves one
 * position forward through the text: the parser asks it for the next brace, string or value, and
 * it skips white space on the way. A malformed value sets a lasting failure mark, which the parser
 * tests after its loops. Names are stored in reading order and a 65536-slot array holds their
 * indexes, so a lookup is one array access. Lookups give views into the stored names, which the
 * next load or parse invalidates.
 */
#include "country_names.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace vorlaxen::build {
namespace {

// Nesting deeper than this is refused: the list itself is three deep, and
// each level of a skipped value takes a frame of the reader.
constexpr int MAX_DEPTH = 64;

// Enough of JSON for the list: values are skipped or read as strings, and
// objects and arrays are walked.
class json_reader {
 public:
  explicit json_reader(std::string_view text) : t_(text) {}

  bool failed() const { return failed_; }
  bool too_deep() const { return too_deep_; }
  size_t position() const { return i_; }
  // What the last string held that no database text can: a NUL
  // character, or a surrogate without its pair (no UTF-8 character).
  bool had_nul() const { return had_nul_; }
  bool had_lone_surrogate() const { return had_lone_surrogate_; }

  void space() {
    while (i_ < t_.size() && (t_[i_] == ' ' || t_[i_] == '\t' || t_[i_] == '\n' || t_[i_] == '\r')) ++i_;
  }
  // Skips white space and then consumes c if it is next. On a mismatch nothing but white space is
  // consumed and no failure is marked, so callers can try another character.
  bool take(char c) {
    space();
    if (i_ < t_.size() && t_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  bool peek(char c) {
    space();
    return i_ < t_.size() && t_[i_] == c;
  }

  // Decodes the escapes into out. The two marks are cleared on entry, so they have to be read
  // before the next string is.
  bool string(std::string& out) {
    out.clear();
    had_nul_ = false;
    had_lone_surrogate_ = false;
    if (!take('"')) return fail();
    while (i_ < t_.size()) {
      const char c = t_[i_++];
      if (c == '"') return true;
      if (c != '\\') {
        if (c == '\0') had_nul_ = true;
        out += c;
        continue;
      }
      if (i_ >= t_.size()) break;
      const char e = t_[i_++];
      switch (e) {
        case '"':
        case '\\':
        case '/': out += e; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          uint32_t cp;
          if (!hex4(cp)) return fail();
          if (cp == 0) had_nul_ = true;
          if (cp >= 0xD800 && cp < 0xDC00 && i_ + 1 < t_.size() && t_[i_] == '\\' && t_[i_ + 1] == 'u') {
            i_ += 2;
            uint32_t low;
            if (!hex4(low)) return fail();
            if (low >= 0xDC00 && low <= 0xDFFF) {
              cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            } else {
              had_lone_surrogate_ = true;
              cp = low;
            }
          } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            had_lone_surrogate_ = true;
          }
          utf8(cp, out);
          break;
        }
        default: return fail();
      }
    }
    return fail();
  }

  // Any value, not kept; depth: the arrays and objects it is in.
  bool skip(int depth = 1) {
    space();
    if (i_ >= t_.size()) return fail();
    const char c = t_[i_];
    std::string ignored;
    if (c == '"') return string(ignored);
    if (c == '{' || c == '[') {
      // Checked before the nested value is entered, so recursion stops at the limit however deep
      // the text goes.
      if (depth >= MAX_DEPTH) {
        too_deep_ = true;
        return fail();
      }
      const char close = c == '{' ? '}' : ']';
      ++i_;
      if (take(close)) return true;
      do {
        if (c == '{' && (!string(ignored) || !take(':'))) return fail();
        if (!skip(depth + 1)) return false;
      } while (take(','));
      return take(close) || fail();
    }
    // A number, true, false or null.
    const size_t start = i_;
    while (i_ < t_.size() && std::strchr(",}] \t\r\n", t_[i_]) == nullptr) ++i_;
    // No byte consumed means a value is absent, as before the bracket in [1,]. The token is taken
    // by its extent, not its spelling.
    return i_ > start || fail();
  }

 private:
  bool fail() {
    failed_ = true;
    return false;
  }
  bool hex4(uint32_t& v) {
    if (i_ + 4 > t_.size()) return false;
    v = 0;
    for (int k = 0; k < 4; ++k) {
      const char h = t_[i_++];
      v <<= 4;
      if (h >= '0' && h <= '9')
        v |= h - '0';
      else if (h >= 'a' && h <= 'f')
        v |= h - 'a' + 10;
      else if (h >= 'A' && h <= 'F')
        v |= h - 'A' + 10;
      else
        return false;
    }
    return true;
  }
  static void utf8(uint32_t cp, std::string& out) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | cp >> 6);
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | cp >> 12);
      out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | cp >> 18);
      out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
      out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  std::string_view t_;
  size_t i_ = 0;
  bool failed_ = false;
  bool too_deep_ = false;
  bool had_nul_ = false;
  bool had_lone_surrogate_ = false;
};

// Why a text of the list cannot be stored, or null.
const char* unstorable(const json_reader& r) {
  if (r.had_nul()) return "holds a NUL character (\\u0000), which a database text cannot hold";
  if (r.had_lone_surrogate()) return "holds a surrogate without its pair, which is no UTF-8 character";
  return nullptr;
}

}  // namespace

bool country_names::load(const std::string& path, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot read the country names " + path + ": " + std::strerror(errno);
    return false;
  }
  std::ostringstream text;
  text << in.rdbuf();
  // The string from text.str() is a temporary that lives until parse returns, which is as long as
  // the reader's view of it is needed.
  if (!parse(text.str(), error)) {
    error = path + ": " + error;
    return false;
  }
  return true;
}

// Starts afresh, so a second call replaces the first list. After a failure the entries read up to
// then may remain.
bool country_names::parse(std::string_view json, std::string& error) {
  names_.clear();
  by_code_.assign(65536, -1);
  json_reader r(json);
  std::string key, value, code, name;
  bool found_list = false;
  if (!r.take('{')) {
    error = "not the ISO 3166-1 list of iso-codes (no JSON object)";
    return false;
  }
  if (!r.peek('}')) {
    do {
      if (!r.string(key) || !r.take(':')) break;
      if (key != "3166-1") {
        if (!r.skip(1)) break;
        // In this loop continue goes to the condition, which takes the comma before the next key.
        continue;
      }
      found_list = true;
      if (!r.take('[')) break;
      if (r.take(']')) continue;
      size_t entry = 0;
      do {
        if (!r.take('{')) break;
        ++entry;
        // Cleared for each entry, so that one without a code or a name does not inherit it from
        // the entry before.
        code.clear();
        name.clear();
        std::string problem;
        if (!r.peek('}')) {
          do {
            if (!r.string(key) || !r.take(':')) break;
            if ((key == "alpha_2" || key == "name") && r.peek('"')) {
              if (!r.string(value)) break;
              (key == "name" ? name : code) = value;
              const char* why = unstorable(r);
              // The first problem is kept and reported once the entry is closed, so the message
              // can give the code even when alpha_2 comes after name.
              if (why != nullptr && problem.empty()) problem = "its " + key + " " + why;
            } else if (!r.skip(3)) {
              break;
            }
          } while (r.take(','));
        }
        if (r.failed() || !r.take('}')) break;
        if (!problem.empty()) {
          // The code may be the very text that cannot be stored, so it is quoted only when it is
          // two capital letters.
          const bool letters = code.size() == 2 && code[0] >= 'A' && code[0] <= 'Z' && code[1] >= 'A' && code[1] <= 'Z';
          error = "entry " + std::to_string(entry) + " of \"3166-1\"" + (letters ? " (alpha_2 \"" + code + "\")" : "") +
                  ": " + problem;
          return false;
        }
        // An entry with no two-byte code, no name or a name over 255 bytes is passed over. For a
        // repeated code the first entry stays.
        if (code.size() == 2 && !name.empty() && name.size() <= 255 && by_code_[slot(code)] < 0) {
          // The index is taken before the name is added. DE has slot 0x44 << 8 | 0x45 = 17477.
          by_code_[slot(code)] = static_cast<int32_t>(names_.size());
          names_.push_back(name);
        }
      } while (r.take(','));
      if (r.failed() || !r.take(']')) break;
    } while (r.take(','));
  }
  if (r.failed() || !r.take('}')) {
    error = r.too_deep() ? "nested deeper than " + std::to_string(MAX_DEPTH) + " levels near byte " +
                               std::to_string(r.position())
                         : "not valid JSON near byte " + std::to_string(r.position());
    return false;
  }
  if (!found_list || names_.empty()) {
    error = "not the ISO 3166-1 list of iso-codes (no \"3166-1\" entries with alpha_2 and name)";
    return false;
  }
  // Codes that data sets use but ISO 3166-1 leaves to its users, with the
  // names those data sets give them; the list's own entry wins.
  static const char* const user_assigned[][2] = {{"XK", "Kosovo"}};
  // Added after the test for an empty list, so these names alone do not make a file count as one.
  for (const auto& [code, common] : user_assigned) {
    if (by_code_[slot(code)] < 0) {
      by_code_[slot(code)] = static_cast<int32_t>(names_.size());
      names_.emplace_back(common);
    }
  }
  return true;
}

// The code is matched byte for byte, so de does not find DE. Before the first parse the array is
// empty, and the test for that keeps it from being indexed.
std::string_view country_names::name(std::string_view code) const {
  if (code.size() != 2 || by_code_.empty()) return {};
  const int32_t i = by_code_[slot(code)];
  return i < 0 ? std::string_view() : std::string_view(names_[i]);
}

}  // namespace vorlaxen::build
