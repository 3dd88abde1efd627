// Structural check of a vorlaxen database file: finds everything that would
// make lookups read the wrong bytes or find no row.
#ifndef VORLAXEN_TOOLS_CHECK_H
#define VORLAXEN_TOOLS_CHECK_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "vorlaxen.h"

namespace vorlaxen::check {

enum class severity { warning, error };

// Stable names of the problem kinds, as the JSON output and the tests use them.
namespace kind {
constexpr const char* file_too_short = "file_too_short";  // header incomplete
constexpr const char* file_too_large = "file_too_large";  // larger than a database can be
constexpr const char* database_type = "database_type";    // above 10
constexpr const char* column_count = "column_count";      // does not fit the type
constexpr const char* table_outside_file = "table_outside_file";
constexpr const char* index_outside_file = "index_outside_file";
constexpr const char* empty_table = "empty_table";  // no row before the closing row
constexpr const char* first_row = "first_row";      // addresses below row 0
constexpr const char* row_order = "row_order";      // starts do not ascend
constexpr const char* closing_row = "closing_row";  // missing or misplaced
constexpr const char* index_entry = "index_entry";  // does not cover its block
constexpr const char* string_outside_file = "string_outside_file";
constexpr const char* country_name_outside_file = "country_name_outside_file";
constexpr const char* header_refused = "header_refused";  // the readers' header check refuses it
// An IPv6 row with a country inside the IPv4-mapped, 6to4 or Teredo block:
// those addresses are answered from the IPv4 table, so no lookup returns it.
constexpr const char* unreachable_row = "unreachable_row";
}  // namespace kind

// Every place in a report and its texts is a 0-based byte offset in the file;
// only header_values holds the header's 1-based positions as stored.
struct problem {
  severity level;
  std::string kind;
  std::string area;     // "header", "ipv4", "ipv6", "ipv4 index", "ipv6 index"
  int64_t row = -1;     // row or index entry number, -1 when none applies
  int64_t offset = -1;  // 0-based byte offset in the file, -1 when none applies
  std::string message;
};

// The header's values as the library reads them.
using header_values = db_header;

struct report {
  uint64_t file_size = 0;
  header_values header;
  // At most max_listed problems of each kind are kept here; counts has them all.
  std::vector<problem> problems;
  std::map<std::string, uint64_t> counts;
  uint64_t errors = 0;
  uint64_t warnings = 0;
  // Whether some row's proxy type is other than "-": 1 yes, 0 no (the type
  // has no proxy-type column, or every row has "-": the proxy status then
  // follows the country alone), -1 not known (the rows were not read).
  int proxy_data = -1;

  bool sound() const { return errors == 0; }
};

// data holds the file's first min(file_size, 2 GiB) bytes; bytes beyond 2 GiB
// can never be read by a lookup and are not needed.
report check_database(const uint8_t* data, size_t length, uint64_t file_size, size_t max_listed = 20);

inline report check_database(const std::vector<uint8_t>& bytes, size_t max_listed = 20) {
  return check_database(bytes.data(), bytes.size(), bytes.size(), max_listed);
}

// The checks that need only the header and the file's size: the header's
// values, and whether the tables and indexes lie inside the file. data holds
// the file's first min(file_size, 29) bytes (more are ignored). For a quick
// test before lookups; check_database finds everything else.
report check_header(const uint8_t* data, size_t length, uint64_t file_size);

std::string format_text(const report& r, const std::string& path);
std::string format_json(const report& r, const std::string& path);

}  // namespace vorlaxen::check

#endif
