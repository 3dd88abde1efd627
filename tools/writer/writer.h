// Writes well-formed vorlaxen database files: for the tests and for
// vorlaxen-build. Errors are reported through the result, never printed.
#ifndef VORLAXEN_TOOLS_WRITER_H
#define VORLAXEN_TOOLS_WRITER_H

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "format.h"

namespace vorlaxen::writer {

// The twelve stored text fields, in record order (the proxy status is
// derived, never stored): the format's.
using field = format::text_field;
using format::AS;
using format::ASN;
using format::CITY;
using format::COUNTRY_LONG;
using format::COUNTRY_SHORT;
using format::DOMAIN;
using format::ISP;
using format::LAST_SEEN;
using format::PROXY_TYPE;
using format::REGION;
using format::THREAT;
using format::USAGE_TYPE;
constexpr int FIELD_COUNT = format::TEXT_FIELDS;

// Column names, as the CSV tool uses them: "country_short" ... "threat".
extern const std::array<const char*, FIELD_COUNT> field_names;

using field_texts = std::array<std::string, FIELD_COUNT>;
// The same texts as views, for callers that hold them elsewhere.
using field_views = std::array<std::string_view, FIELD_COUNT>;
using ipv6_address = std::array<uint8_t, 16>;  // network order

// Whether database type t (0..10) stores field f.
bool type_stores(int database_type, field f);
// Number of 4-byte columns in an IPv4 row of database type t (0..10).
int column_count_for_type(int database_type);

struct options {
  int database_type = 10;  // 0..10
  bool write_indexes = true;
  uint8_t year = 26;  // two digits
  uint8_t month = 1;
  uint8_t day = 1;
  // write and build refuse a file larger than this; a larger value than a
  // database can have counts as that. Lower it to test refusal.
  uint64_t max_file_size = format::MAX_FILE_SIZE;
};

// Rows may be added in any order. Each row's range runs from its start up to
// the next row's start; the writer closes each table with a row at the top
// address of its family ("-" in every field). A row added at the top address
// itself becomes that closing row. Fields that the type does not store are
// ignored. The string area follows the header; equal strings, and equal
// country code + long name pairs, are stored once. An IPv6 table without rows
// is left out (row count, base and index base 0).
class database_writer {
 public:
  explicit database_writer(const options& opts);
  ~database_writer();
  database_writer(const database_writer&) = delete;
  database_writer& operator=(const database_writer&) = delete;

  // false with a message for a text over 255 bytes, a country code over two
  // bytes, a second row with the same start, or a database type above 10.
  bool add_ipv4(uint32_t start, const field_texts& fields, std::string& error);
  bool add_ipv6(const ipv6_address& start, const field_texts& fields, std::string& error);
  bool add_ipv4(uint32_t start, const field_views& fields, std::string& error);
  bool add_ipv6(const ipv6_address& start, const field_views& fields, std::string& error);

  size_t ipv4_rows() const;
  size_t ipv6_rows() const;

  // Size in bytes of the file that write would produce.
  uint64_t file_size() const;

  // The whole file in memory.
  bool build(std::vector<uint8_t>& out, std::string& error) const;
  // Writes to a temporary file beside path and renames it into place
  // (replace_file in output_file.h: only over a regular file, keeping its
  // mode); leaves nothing behind on failure. Refuses files over the limit before
  // writing.
  bool write(const std::string& path, std::string& error) const;

 private:
  struct impl;
  std::unique_ptr<impl> impl_;
};

}  // namespace vorlaxen::writer

#endif
