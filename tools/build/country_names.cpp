#include "country_names.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace vorlaxen::build {
namespace {

// Enough of JSON for the list: values are skipped or read as strings, and
// objects and arrays are walked.
class json_reader {
 public:
  explicit json_reader(std::string_view text) : t_(text) {}

  bool failed() const { return failed_; }
  size_t position() const { return i_; }

  void space() {
    while (i_ < t_.size() && (t_[i_] == ' ' || t_[i_] == '\t' || t_[i_] == '\n' || t_[i_] == '\r')) ++i_;
  }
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

  bool string(std::string& out) {
    out.clear();
    if (!take('"')) return fail();
    while (i_ < t_.size()) {
      const char c = t_[i_++];
      if (c == '"') return true;
      if (c != '\\') {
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
          if (cp >= 0xD800 && cp < 0xDC00 && i_ + 1 < t_.size() && t_[i_] == '\\' && t_[i_ + 1] == 'u') {
            i_ += 2;
            uint32_t low;
            if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return fail();
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          utf8(cp, out);
          break;
        }
        default: return fail();
      }
    }
    return fail();
  }

  // Any value, not kept.
  bool skip() {
    space();
    if (i_ >= t_.size()) return fail();
    const char c = t_[i_];
    std::string ignored;
    if (c == '"') return string(ignored);
    if (c == '{' || c == '[') {
      const char close = c == '{' ? '}' : ']';
      ++i_;
      if (take(close)) return true;
      do {
        if (c == '{' && (!string(ignored) || !take(':'))) return fail();
        if (!skip()) return false;
      } while (take(','));
      return take(close) || fail();
    }
    // A number, true, false or null.
    const size_t start = i_;
    while (i_ < t_.size() && std::strchr(",}] \t\r\n", t_[i_]) == nullptr) ++i_;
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
};

}  // namespace

bool country_names::load(const std::string& path, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot read the country names " + path + ": " + std::strerror(errno);
    return false;
  }
  std::ostringstream text;
  text << in.rdbuf();
  if (!parse(text.str(), error)) {
    error = path + ": " + error;
    return false;
  }
  return true;
}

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
        if (!r.skip()) break;
        continue;
      }
      found_list = true;
      if (!r.take('[')) break;
      if (r.take(']')) continue;
      do {
        if (!r.take('{')) break;
        code.clear();
        name.clear();
        if (!r.peek('}')) {
          do {
            if (!r.string(key) || !r.take(':')) break;
            if ((key == "alpha_2" || key == "name") && r.peek('"')) {
              if (!r.string(value)) break;
              (key == "name" ? name : code) = value;
            } else if (!r.skip()) {
              break;
            }
          } while (r.take(','));
        }
        if (r.failed() || !r.take('}')) break;
        if (code.size() == 2 && !name.empty() && name.size() <= 255 && by_code_[slot(code)] < 0) {
          by_code_[slot(code)] = static_cast<int32_t>(names_.size());
          names_.push_back(name);
        }
      } while (r.take(','));
      if (r.failed() || !r.take(']')) break;
    } while (r.take(','));
  }
  if (r.failed() || !r.take('}')) {
    error = "not valid JSON near byte " + std::to_string(r.position());
    return false;
  }
  if (!found_list || names_.empty()) {
    error = "not the ISO 3166-1 list of iso-codes (no \"3166-1\" entries with alpha_2 and name)";
    return false;
  }
  // Codes that data sets use but ISO 3166-1 leaves to its users, with the
  // names those data sets give them; the list's own entry wins.
  static const char* const user_assigned[][2] = {{"XK", "Kosovo"}};
  for (const auto& [code, common] : user_assigned) {
    if (by_code_[slot(code)] < 0) {
      by_code_[slot(code)] = static_cast<int32_t>(names_.size());
      names_.emplace_back(common);
    }
  }
  return true;
}

std::string_view country_names::name(std::string_view code) const {
  if (code.size() != 2 || by_code_.empty()) return {};
  const int32_t i = by_code_[slot(code)];
  return i < 0 ? std::string_view() : std::string_view(names_[i]);
}

}  // namespace vorlaxen::build
