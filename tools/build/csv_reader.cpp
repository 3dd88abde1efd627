#include "csv_reader.h"

namespace vorlaxen::build {
namespace {

// Stored strings end at their first NUL in every reader, so two different
// fields would read back alike: a NUL is refused.
std::string nul_error(size_t field) {
  return "field " + std::to_string(field) + " holds a NUL byte";
}

}  // namespace

csv_reader::csv_reader(std::string_view data) : data_(data) {
  // A UTF-8 byte order mark is no part of the first field.
  if (data_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
}

bool csv_reader::next(std::vector<std::string>& fields, std::string& error) {
  error.clear();
  const size_t n = data_.size();
  // Skip empty lines.
  for (;;) {
    if (pos_ < n && data_[pos_] == '\n') {
      ++pos_;
      ++line_;
    } else if (pos_ + 1 < n && data_[pos_] == '\r' && data_[pos_ + 1] == '\n') {
      pos_ += 2;
      ++line_;
    } else {
      break;
    }
  }
  if (pos_ >= n) return false;
  record_line_ = line_;
  size_t used = 0;
  for (;;) {
    if (used == fields.size()) fields.emplace_back();
    std::string& field = fields[used++];
    field.clear();
    if (pos_ < n && data_[pos_] == '"') {
      ++pos_;
      for (;;) {
        if (pos_ >= n) {
          error = "a quoted field is not closed";
          return false;
        }
        char c = data_[pos_];
        if (c == '"') {
          if (pos_ + 1 < n && data_[pos_ + 1] == '"') {
            field.push_back('"');
            pos_ += 2;
            continue;
          }
          ++pos_;
          break;
        }
        if (c == '\n') ++line_;
        if (c == '\0') {
          record_line_ = line_;
          error = nul_error(used);
          return false;
        }
        field.push_back(c);
        ++pos_;
      }
      if (pos_ < n && data_[pos_] != ',' && data_[pos_] != '\n' &&
          !(data_[pos_] == '\r' && pos_ + 1 < n && data_[pos_ + 1] == '\n')) {
        error = "unexpected text after a closing quote";
        return false;
      }
    } else {
      size_t start = pos_;
      while (pos_ < n) {
        char c = data_[pos_];
        if (c == ',' || c == '\n' || (c == '\r' && pos_ + 1 < n && data_[pos_ + 1] == '\n')) break;
        if (c == '"') {
          error = "a quote inside an unquoted field";
          return false;
        }
        if (c == '\0') {
          error = nul_error(used);
          return false;
        }
        ++pos_;
      }
      field.assign(data_.data() + start, pos_ - start);
    }
    if (pos_ >= n) break;
    if (data_[pos_] == ',') {
      ++pos_;
      continue;
    }
    pos_ += data_[pos_] == '\r' ? 2 : 1;  // end of record
    ++line_;
    break;
  }
  fields.resize(used);
  return true;
}

}  // namespace vorlaxen::build
