// Reads RFC 4180 CSV records: quoted fields, doubled quotes, line breaks
// inside quotes, CRLF or LF line ends. Field bytes are taken as they are; a
// NUL byte is an error. The bytes come from memory or from a file
// descriptor, read in blocks, so that a large file is never held whole.
#ifndef VORLAXEN_TOOLS_BUILD_CSV_READER_H
#define VORLAXEN_TOOLS_BUILD_CSV_READER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vorlaxen::build {

class csv_reader {
 public:
  // All the data in memory; it must outlive the reader.
  explicit csv_reader(std::string_view data);
  // Reads fd (not closed here) from its current position as records need.
  explicit csv_reader(int fd);

  // Reads the next record into fields: views that stay valid until the next
  // call. false at the end of the data (error empty), on bad quoting or a
  // NUL byte (error set, line() names the record's line, for a NUL the line
  // that holds it), or when the file cannot be read (error set).
  // Empty lines are skipped.
  bool next(std::vector<std::string_view>& fields, std::string& error);

  // Line on which the last record read began, from 1.
  size_t line() const { return record_line_; }
  // Bytes consumed so far.
  uint64_t position() const { return base_ + pos_; }
  // Whether next failed because the file could not be read.
  bool read_failed() const { return read_failed_; }

 private:
  enum class step { record, end, need_more, failed };
  step parse(std::vector<std::string_view>& fields, std::string& error);
  // Keeps the bytes from pos_ on and reads more after them; false on a read
  // error (error set). Sets at_eof_ when the file has no more.
  bool fill(std::string& error);

  int fd_ = -1;
  bool at_eof_ = true;  // no bytes beyond data_
  bool started_ = false;
  bool read_failed_ = false;
  std::string buffer_;  // what was read from fd_
  std::string_view data_;
  size_t pos_ = 0;
  uint64_t base_ = 0;  // bytes of the input before data_
  size_t line_ = 1;
  size_t record_line_ = 0;
  // Quoted fields with doubled quotes: their text, and where each field is.
  std::string unquoted_;
  struct span {
    bool own;  // in unquoted_, else in data_
    size_t at, size;
  };
  std::vector<span> spans_;
};

}  // namespace vorlaxen::build

#endif
