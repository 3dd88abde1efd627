// Reads RFC 4180 CSV records from bytes in memory: quoted fields, doubled
// quotes, line breaks inside quotes, CRLF or LF line ends. Field bytes are
// taken as they are; a NUL byte is an error.
#ifndef VORLAXEN_TOOLS_BUILD_CSV_READER_H
#define VORLAXEN_TOOLS_BUILD_CSV_READER_H

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vorlaxen::build {

class csv_reader {
 public:
  explicit csv_reader(std::string_view data);

  // Reads the next record into fields. false at the end of the data (error
  // empty) or on bad quoting or a NUL byte (error set, line() names the
  // record's line, for a NUL the line that holds it).
  // Empty lines are skipped.
  bool next(std::vector<std::string>& fields, std::string& error);

  // Line on which the last record read began, from 1.
  size_t line() const { return record_line_; }
  // Bytes consumed so far.
  size_t position() const { return pos_; }

 private:
  std::string_view data_;
  size_t pos_ = 0;
  size_t line_ = 1;
  size_t record_line_ = 0;
};

}  // namespace vorlaxen::build

#endif
