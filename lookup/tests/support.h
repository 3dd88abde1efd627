// Helpers shared by the lookup library's tests: temporary files, raw database
// images, records as comparable values, and opening a database in a mode.
#ifndef VORLAXEN_LOOKUP_TESTS_SUPPORT_H
#define VORLAXEN_LOOKUP_TESTS_SUPPORT_H

#include <array>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal.h"
#include "search_index.h"
#include "vorlaxen.h"
#include "vorlaxen_records.h"
#include "writer.h"

namespace vorlaxen::test {

using bytes = std::vector<uint8_t>;

// Areas of this test process's own, so that test processes run side by
// side: the one area is TEST_AREA_NAME, the areas of one file each begin
// with TEST_FILE_AREA_PREFIX (both carry the process id of the test, taken
// before any test forks). Within this namespace the calls and the name below
// stand in for the library's defaults; the library is called with
// test_options().
const db_options& test_options();
extern const char* const SHARED_MEMORY_NAME;
extern const char* const TEST_FILE_AREA_PREFIX;
db_handle* db_open(const char* path);
void db_delete_shm();
// db_set_lookup_mode and db_use_file_area, keeping the reason of the last
// failure on this thread for last_failure().
int32_t set_mode(db_handle* handle, int32_t mode);
int32_t use_file_area(db_handle* handle);
const db_failure& last_failure();

// The lookup modes that this test executable runs its mode-parametrized
// suites in. The shared-memory mode lives in its own executable.
const std::vector<int32_t>& test_modes();
std::string mode_name(int32_t mode);
// Removes this process's one area where the suites run in shared memory;
// elsewhere does nothing.
void clear_shared_area();

// A fresh folder under the system's temporary folder, removed with its
// content on destruction.
class temp_dir {
 public:
  temp_dir();
  ~temp_dir();
  temp_dir(const temp_dir&) = delete;
  temp_dir& operator=(const temp_dir&) = delete;

  const std::string& path() const { return path_; }
  // A path inside the folder.
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  // Writes the bytes to a new file in the folder and returns its path.
  std::string write(const std::string& name, const bytes& content) const;

 private:
  std::string path_;
};

// Little-endian stores into a byte image, at 0-based offsets; the image grows
// as needed.
void put_u8(bytes& image, size_t offset, uint8_t value);
void put_u32(bytes& image, size_t offset, uint32_t value);
uint32_t get_u32(const bytes& image, size_t offset);

// Header fields at their 0-based offsets.
namespace header {
constexpr size_t TYPE = 0;
constexpr size_t COLUMNS = 1;
constexpr size_t V4_COUNT = 5;
constexpr size_t V4_BASE = 9;
constexpr size_t V6_COUNT = 13;
constexpr size_t V6_BASE = 17;
constexpr size_t V4_INDEX = 21;
constexpr size_t V6_INDEX = 25;
constexpr size_t SIZE = 29;
}  // namespace header

struct record_deleter {
  void operator()(proxy_record* r) const { record_free(r); }
};
using record_ptr = std::unique_ptr<proxy_record, record_deleter>;

// A record's thirteen fields in record order, proxy_status sixth.
using record_fields = std::array<std::string, 13>;
record_fields fields_of(const proxy_record& r);
// None when there was no record.
std::optional<record_fields> answer_of(const proxy_record* r);
std::optional<record_fields> answer_of(const query_answer& a);
std::string describe(const std::optional<record_fields>& answer);

// db_query on the NUL-terminated text, as an answer; checks that
// db_query_answer gives the same texts.
std::optional<record_fields> lookup(db_handle* h, const std::string& text, uint32_t mask = MASK_ALL);

// db_query_answers on the texts, as answers in order.
std::vector<std::optional<record_fields>> lookup_batch(db_handle* h, const std::vector<std::string>& texts,
                                                       uint32_t mask = MASK_ALL);
// Checks that db_query_answers gives each text's single lookup; the
// answers compared include which texts came from the row.
void expect_batch_as_single(db_handle* h, const std::vector<std::string>& texts, uint32_t mask);

// Names of the thirteen fields, for messages.
extern const std::array<const char*, 13> record_field_names;

struct handle_deleter {
  void operator()(db_handle* h) const { db_close(h); }
};
using handle_ptr = std::unique_ptr<db_handle, handle_deleter>;

// The tables a search structure can hold, alone and together, for tests
// that build one whatever the file's size.
inline constexpr detail::structure_tables STRUCTURE_TABLES[] = {detail::BOTH_TABLES, detail::HOT_TABLES,
                                                                detail::BLOCK_TABLES};
inline const char* tables_name(detail::structure_tables t) {
  return t == detail::BOTH_TABLES ? "hot and block tables" : t == detail::HOT_TABLES ? "hot tables" : "block tables";
}

// Runs check(tables) on the handle's image searched through a structure of
// each kind, built whatever the file's size, then gives the handle its own
// structure back; gives how many kinds could be built.
template <typename Check>
int with_each_structure(db_handle* h, Check&& check) {
  int built = 0;
  const detail::search_index::view saved = h->file.search;
  for (const detail::structure_tables tables : STRUCTURE_TABLES) {
    detail::search_index::view view;
    uint8_t* block = detail::build_unbounded_search_index(h->file.image, h->file.image_size, view, tables);
    built += block != nullptr;
    h->file.search = view;
    check(tables);
    h->file.search = saved;
    std::free(block);
  }
  return built;
}

// Opens the file (with options, test_options() when none) and chooses the
// mode. In shared-memory mode the area's name is removed right after
// loading: the handle keeps its mapping, and the next load makes an area of
// its own. Gives the result of db_set_lookup_mode.
handle_ptr open_in_mode(const std::string& path, int32_t mode, int32_t* mode_result = nullptr,
                        const db_options* options = nullptr);
// Writes the bytes to a new file in dir (db<n>.bin, counting with files)
// and opens it in mode, expecting the open and the mode choice to succeed.
handle_ptr open_written(const temp_dir& dir, int& files, const bytes& content, int32_t mode);

// Text fields for a test row whose every value carries the tag, so that each
// field of each row is distinct. The country code is the tag's first two
// characters.
writer::field_texts tagged_fields(const std::string& tag, const std::string& proxy_type = "PUB");

// Column (1-based) in which a database type stores a writer field; 0: none.
int column_for(int database_type, int writer_field);

// The record that a lookup with MASK_ALL gives for a row with these fields on
// a database of the given type, by the column table of the format.
record_fields expected_record(const writer::field_texts& f, int database_type);

// Writes the database or fails the calling test.
bytes build_database(const writer::database_writer& w);

// A type 10 database with IPv4 ranges from 1.0.0.0 and 2.0.0.0 and an IPv6
// range from 2400::, whose fields all carry the tag. Tags of equal length
// give files of equal layout that differ only in their texts.
bytes tagged_database(const std::string& tag, bool indexes = false);
// The tag of the row that answers the address: its city without "City ",
// or "(none)" when no record comes back.
std::string answer_tag(db_handle* h, const char* address);

// Runs body in a child process and gives its exit code, or CHILD_TIMED_OUT
// when it has not ended within limit_seconds (it is killed then), or 1000 +
// the signal that ended it. A test that could hang runs its risky part here.
constexpr int CHILD_TIMED_OUT = -2;
int run_in_child(const std::function<int()>& body, int limit_seconds);

// Waits until files written so far are old enough for a memory image of them
// to serve a later open by their identity: a change within the same clock
// tick as the copy could go unseen otherwise.
void let_files_settle();

// Bytes that the calling thread read with read() and pread() while the
// action ran.
uint64_t bytes_read_during(const std::function<void()>& action);

// IPv6 addresses from text.
writer::ipv6_address ipv6(const char* text);
uint32_t ipv4(const char* text);

}  // namespace vorlaxen::test

#endif
