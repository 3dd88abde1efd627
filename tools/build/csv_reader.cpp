/*
 * Splits CSV bytes into records one at a time, without copying field text unless it holds doubled
 * quotes. next calls parse on the bytes at hand; when they end inside a record, next goes back to
 * where it began, fill moves the rest to the front of the buffer and reads more, and parse starts
 * over. pos_ and line_ mark the place in the input, and base_ counts the bytes already dropped
 * from the buffer.
 */
#include "csv_reader.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace vorlaxen::build {
namespace {

// Stored strings end at their first NUL in every reader, so two different
// fields would read back alike: a NUL is refused.
std::string nul_error(size_t field) { return "field " + std::to_string(field) + " holds a NUL byte"; }

// The bytes that end an unquoted field or need a closer look.
constexpr std::array<bool, 256> special_bytes = [] {
  std::array<bool, 256> t{};
  for (unsigned char c : {',', '\n', '\r', '"', '\0'}) t[c] = true;
  return t;
}();

constexpr size_t block_size = size_t{1} << 20;
constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

}  // namespace

// With at_eof_ set, parse never asks for more bytes, so fill never runs without a descriptor.
csv_reader::csv_reader(std::string_view data) : at_eof_(true), started_(true), data_(data) {
  // A UTF-8 byte order mark is no part of the first field.
  if (data_.substr(0, 3) == byte_order_mark) pos_ = 3;
}

csv_reader::csv_reader(int fd) : fd_(fd), at_eof_(false) {}

bool csv_reader::fill(std::string& error) {
  const size_t keep = data_.size() - pos_;
  if (keep > 0 && pos_ > 0) std::memmove(buffer_.data(), buffer_.data() + pos_, keep);
  // Dropped bytes move from pos_ to base_, so position() does not change here.
  base_ += pos_;
  pos_ = 0;
  // A record longer than half the buffer makes the buffer grow.
  if (buffer_.size() < block_size) buffer_.resize(block_size);
  // Keeps at least half the buffer free: 600000 kept bytes in a buffer of 1048576 double it to
  // 2097152. Without free room read would be asked for 0 bytes, and its 0 would pass for the end
  // of the file.
  if (keep > buffer_.size() / 2) buffer_.resize(buffer_.size() * 2);
  for (;;) {
    const ssize_t n = ::read(fd_, buffer_.data() + keep, buffer_.size() - keep);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = std::strerror(errno);
      read_failed_ = true;
      return false;
    }
    if (n == 0) at_eof_ = true;
    // Set again even when nothing came, as the resize may have moved the buffer.
    data_ = std::string_view(buffer_.data(), keep + static_cast<size_t>(n));
    return true;
  }
}

bool csv_reader::next(std::vector<std::string_view>& fields, std::string& error) {
  error.clear();
  if (!started_) {
    started_ = true;
    // A read may return fewer than three bytes, so the mark is looked for only once it can be
    // there in full.
    while (!at_eof_ && data_.size() < byte_order_mark.size())
      if (!fill(error)) return false;
    if (data_.substr(0, 3) == byte_order_mark) pos_ = 3;
  }
  for (;;) {
    const size_t pos = pos_, line = line_;
    switch (parse(fields, error)) {
      case step::record: return true;
      case step::end:
      case step::failed: return false;
      case step::need_more:
        // The record is read again from its start with more bytes after it.
        pos_ = pos;
        // Line breaks passed in the broken-off attempt would otherwise be counted twice.
        line_ = line;
        if (!fill(error)) return false;
        break;
    }
  }
}

csv_reader::step csv_reader::parse(std::vector<std::string_view>& fields, std::string& error) {
  const char* d = data_.data();
  const size_t n = data_.size();
  const bool more = !at_eof_;
  // Skip empty lines.
  for (;;) {
    if (pos_ >= n) return more ? step::need_more : step::end;
    if (d[pos_] == '\n') {
      ++pos_;
      ++line_;
    } else if (d[pos_] == '\r') {
      if (pos_ + 1 >= n && more) return step::need_more;
      if (pos_ + 1 >= n || d[pos_ + 1] != '\n') break;
      pos_ += 2;
      ++line_;
    } else {
      break;
    }
  }
  record_line_ = line_;
  spans_.clear();
  unquoted_.clear();
  for (;;) {
    const size_t field = spans_.size() + 1;  // from 1, for messages
    if (pos_ < n && d[pos_] == '"') {
      ++pos_;
      const size_t start = pos_;
      bool own = false;  // the text is copied, without the doubled quotes
      size_t own_at = 0;
      for (;;) {
        if (pos_ >= n) {
          if (more) return step::need_more;
          error = "a quoted field is not closed";
          return step::failed;
        }
        const char c = d[pos_];
        if (c == '"') {
          // The next byte decides whether this quote closes the field or is the first of a pair.
          if (pos_ + 1 >= n && more) return step::need_more;
          if (pos_ + 1 < n && d[pos_ + 1] == '"') {
            if (!own) {
              own = true;
              // Earlier fields of the record may already have text in unquoted_. For "a""b" the a
              // is copied here, then one quote, then b: a span of 3 bytes.
              own_at = unquoted_.size();
              unquoted_.append(d + start, pos_ - start);
            }
            unquoted_.push_back('"');
            pos_ += 2;
            continue;
          }
          break;
        }
        if (c == '\n') ++line_;
        if (c == '\0') {
          record_line_ = line_;
          error = nul_error(field);
          return step::failed;
        }
        if (own) unquoted_.push_back(c);
        ++pos_;
      }
      spans_.push_back(own ? span{true, own_at, unquoted_.size() - own_at} : span{false, start, pos_ - start});
      ++pos_;  // the closing quote
      if (pos_ >= n && more) return step::need_more;
      if (pos_ < n && d[pos_] != ',' && d[pos_] != '\n') {
        if (d[pos_] == '\r' && pos_ + 1 >= n && more) return step::need_more;
        if (!(d[pos_] == '\r' && pos_ + 1 < n && d[pos_ + 1] == '\n')) {
          error = "unexpected text after a closing quote";
          return step::failed;
        }
      }
    } else {
      const size_t start = pos_;
      while (pos_ < n) {
        const char c = d[pos_];
        if (!special_bytes[static_cast<unsigned char>(c)]) {
          ++pos_;
          continue;
        }
        if (c == ',' || c == '\n') break;
        if (c == '\r') {
          if (pos_ + 1 >= n && more) return step::need_more;
          if (pos_ + 1 < n && d[pos_ + 1] == '\n') break;
          ++pos_;
          continue;
        }
        if (c == '"') {
          error = "a quote inside an unquoted field";
          return step::failed;
        }
        error = nul_error(field);
        return step::failed;
      }
      if (pos_ >= n && more) return step::need_more;
      // May be empty: a comma just before the end of the data gives one more field of size 0.
      spans_.push_back(span{false, start, pos_ - start});
    }
    if (pos_ >= n) break;
    if (d[pos_] == ',') {
      ++pos_;
      continue;
    }
    pos_ += d[pos_] == '\r' ? 2 : 1;  // end of record
    ++line_;
    break;
  }
  // Views are made last, because unquoted_ can move while it grows; until now spans_ holds offsets
  // only. A failed parse leaves fields untouched.
  fields.resize(spans_.size());
  for (size_t i = 0; i < spans_.size(); ++i) {
    const span& s = spans_[i];
    fields[i] = std::string_view((s.own ? unquoted_.data() : d) + s.at, s.size);
  }
  return step::record;
}

}  // namespace vorlaxen::build
