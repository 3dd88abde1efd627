// vorlaxen lookup library: what a proxy-intelligence database file holds for
// an IPv4 or IPv6 address.
//
// Calling order: db_open; optionally one db_set_lookup_mode; any number of
// queries, each record released with record_free; db_close. A handle serves
// one thread at a time; different handles are independent of each other.
// Nothing here throws.
#ifndef VORLAXEN_LOOKUP_VORLAXEN_H
#define VORLAXEN_LOOKUP_VORLAXEN_H

#include <cstddef>
#include <cstdint>

#include "format.h"

namespace vorlaxen {

// Field masks: bit n - 1 selects record field n.
constexpr uint32_t MASK_COUNTRY_SHORT = 0x0001;
constexpr uint32_t MASK_COUNTRY_LONG = 0x0002;
constexpr uint32_t MASK_REGION = 0x0004;
constexpr uint32_t MASK_CITY = 0x0008;
constexpr uint32_t MASK_ISP = 0x0010;
constexpr uint32_t MASK_PROXY_STATUS = 0x0020;
constexpr uint32_t MASK_PROXY_TYPE = 0x0040;
constexpr uint32_t MASK_DOMAIN = 0x0080;
constexpr uint32_t MASK_USAGE_TYPE = 0x0100;
constexpr uint32_t MASK_ASN = 0x0200;
constexpr uint32_t MASK_AS = 0x0400;
constexpr uint32_t MASK_LAST_SEEN = 0x0800;
constexpr uint32_t MASK_THREAT = 0x1000;
constexpr uint32_t MASK_ALL = 0x1FFF;

// Lookup modes, the values of the PHP constants VORLAXEN_FILE_IO,
// VORLAXEN_CACHE_MEMORY and VORLAXEN_SHARED_MEMORY.
constexpr int32_t LOOKUP_FILE_IO = 0;
constexpr int32_t LOOKUP_CACHE_MEMORY = 1;
constexpr int32_t LOOKUP_SHARED_MEMORY = 2;

// Name of the one shared-memory area per machine.
constexpr const char* SHARED_MEMORY_NAME = "/Vorlaxen_Shm";

// Why an operation failed, for a caller to report in its own words.
enum class db_error : uint8_t {
  none = 0,
  system,                   // a system call failed: errno_value says which
  not_regular_file,         // a directory, FIFO, device or socket
  out_of_memory,
  no_database,              // no handle was given
  unknown_mode,             // a lookup mode other than 0, 1 or 2
  mode_already_chosen,      // the once-only choice was used
  empty_file,               // nothing to copy into memory
  file_too_large,           // larger than the format can address
  file_changed,             // the file changed while it was copied
  area_not_regular,         // the area's name holds something else than an area
  area_foreign_owner,       // the area belongs to another user
  area_writable_by_others,  // others than its owner may write to the area
  area_unsound,             // the area's size cannot be a database's copy
  area_busy,                // another process held the area beyond the wait's bound
  file_replaced,            // another file was renamed over the path since it was opened
  // db_check_header: the header cannot describe the file.
  header_incomplete,        // shorter than the header
  unknown_database_type,    // a type above 10
  column_count_mismatch,    // not the column count of the database type
  ipv4_table_outside_file,  // the IPv4 table (with its closing row) does not fit
  ipv6_table_outside_file,
  ipv4_index_outside_file,  // the IPv4 index does not fit
  ipv6_index_outside_file,
};

struct db_failure {
  db_error code = db_error::none;
  int errno_value = 0;     // for db_error::system (and any failure that has one)
  uint32_t file_kind = 0;  // for db_error::not_regular_file: the file's S_IFMT bits
};

// A short sentence for a failure, without a closing full stop, written into
// buffer (always terminated); gives buffer.
const char* db_failure_text(const db_failure& failure, char* buffer, size_t size);

// Where the readers take their bytes from: the open file, or a memory image
// of it while a memory mode is in force. Reads past image_size give what a
// read past the end of the file gives.
struct db_file {
  int fd = -1;
  const uint8_t* image = nullptr;
  uint64_t image_size = 0;
};

// A file as it was when it was opened.
struct db_file_identity {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t size = 0;
  int64_t modified_ns = 0;
  int64_t changed_ns = 0;
};

// An open database. Header values are read once, at opening. The storage
// state (lookup mode, the once-only gate, the image) belongs to the handle.
struct db_handle {
  db_file file;
  db_file_identity opened;
  uint8_t database_type = 0;
  uint8_t column_count = 0;
  uint8_t day = 0;
  uint8_t month = 0;
  uint8_t year = 0;
  uint32_t ipv4_row_count = 0;
  uint32_t ipv4_table_base = 0;
  uint32_t ipv4_index_base = 0;
  uint32_t ipv6_row_count = 0;
  uint32_t ipv6_table_base = 0;
  uint32_t ipv6_index_base = 0;

  db_failure mode_failure;  // why the last db_set_lookup_mode gave -1

  int32_t mode_locked = 0;
  int32_t storage_mode = LOOKUP_FILE_IO;
  uint8_t* memory_image = nullptr;   // cache memory: image owned here (detail::allocate_image)
  uint64_t memory_image_size = 0;    // its size, the file's
  void* shared_mapping = nullptr;    // shared memory: read-only mapping
  size_t shared_mapping_size = 0;

  // The process's image registry (image_registry.h): the image or mapping
  // that this handle shares with others, and the path it was opened by.
  void* registry_share = nullptr;
  char* opened_path = nullptr;

  // The shared-memory area this handle uses: the one area, or an area of its
  // own file (db_use_file_area), whose first area_prefix_length bytes name
  // the user and the path.
  char area_name[64] = "/Vorlaxen_Shm";
  uint8_t area_prefix_length = 0;
};

// A lookup result: thirteen NUL-terminated strings in fixed order.
// proxy_status is always one of the constants "-1", "0", "1", "2".
// Release with record_free, exactly once.
struct proxy_record {
  char* country_short;
  char* country_long;
  char* region;
  char* city;
  char* isp;
  const char* proxy_status;
  char* proxy_type;
  char* domain;
  char* usage_type;
  char* asn;
  char* as;
  char* last_seen;
  char* threat;
};

constexpr const char* NOT_SUPPORTED = "NOT SUPPORTED";
constexpr const char* INVALID_IP_ADDRESS = "INVALID IP ADDRESS";
constexpr const char* IPV6_MISSING = "IPV6 ADDRESS MISSING IN IPV4 BIN";

// A query's answer without allocation, for callers that copy the texts out
// at once (the PHP module does). Only the texts read from the row are held:
// as bytes and a length without a closing zero (a stored string ends at a
// zero byte within it, as in the record), pointing into the handle's memory
// image or, in file I/O mode, into the answer itself. They are valid until
// the handle's mode changes, the handle is closed, or the answer is reused.
// answer_text gives any of the thirteen texts as the record would hold it.
enum class answer_kind : uint8_t {
  no_row,           // no row holds the address: the record would be null
  row,              // the texts of a row
  invalid_address,  // every text but the proxy status is INVALID_IP_ADDRESS
  ipv6_missing,     // every text but the proxy status is IPV6_MISSING
};

struct text_ref {
  const char* data;
  uint32_t size;
};

constexpr int RECORD_FIELDS = 13;
constexpr size_t MAX_TEXT = format::MAX_STRING;  // a stored string's length is one byte

struct query_answer {
  answer_kind kind;
  // Field masks of the texts read from the row (kind row). A text field
  // without its bit is "NOT SUPPORTED".
  uint32_t from_row;
  const char* proxy_status;  // kind row: "-1", "0", "1" or "2"
  text_ref text[RECORD_FIELDS];  // in record order; only the fields of from_row
  char bytes[(RECORD_FIELDS - 1) * MAX_TEXT];  // file I/O mode: the texts read
};

// The text at index (0 to 12 in record order, the proxy status sixth) of an
// answer other than no_row, as the record holds it.
text_ref answer_text(const query_answer& answer, int index);

struct parsed_address {
  int32_t version;  // 4, 6, or -1 for a text that is no address
  uint32_t ipv4;    // first octet most significant
  uint8_t ipv6[16]; // network order
};

// Database files.
// Gives null when the file cannot be opened, with the reason in failure
// (when given). Prints nothing.
db_handle* db_open(const char* path, db_failure* failure = nullptr);
int db_close(db_handle* handle);
uint32_t db_api_version();
// 0 when the header can describe the file: a known type with its column
// count, and tables and indexes inside the file (rows are not read); -1
// otherwise, with the reason in failure. Lookups in an unsound file are
// still safe, they only give wrong answers or none.
int32_t db_check_header(const db_handle* handle, db_failure* failure = nullptr);

// Records.
proxy_record* make_error_record(const char* message);
void record_free(proxy_record* record);

// Queries. A query gives a record, an error record, or null when no row holds
// the address (or memory ran out). The text is not trimmed; a text with a NUL
// byte within its length is no address.
parsed_address parse_address(const char* text);
parsed_address parse_address(const char* text, size_t length);
proxy_record* db_query(db_handle* handle, const char* text, uint32_t mask);
proxy_record* db_query(db_handle* handle, const char* text, size_t length, uint32_t mask);
// db_query's answer as texts in place; gives out.kind.
answer_kind db_query_answer(db_handle* handle, const char* text, size_t length, uint32_t mask,
                            query_answer& out);

#define VORLAXEN_GETTER(name, mask)                                                  \
  inline proxy_record* name(db_handle* handle, const char* text) {                  \
    return db_query(handle, text, mask);                                             \
  }                                                                                  \
  inline proxy_record* name(db_handle* handle, const char* text, size_t length) {   \
    return db_query(handle, text, length, mask);                                     \
  }
VORLAXEN_GETTER(db_get_country_short, MASK_COUNTRY_SHORT)
VORLAXEN_GETTER(db_get_country_long, MASK_COUNTRY_LONG)
VORLAXEN_GETTER(db_get_region, MASK_REGION)
VORLAXEN_GETTER(db_get_city, MASK_CITY)
VORLAXEN_GETTER(db_get_isp, MASK_ISP)
VORLAXEN_GETTER(db_get_proxy_status, MASK_PROXY_STATUS)
VORLAXEN_GETTER(db_get_proxy_type, MASK_PROXY_TYPE)
VORLAXEN_GETTER(db_get_domain, MASK_DOMAIN)
VORLAXEN_GETTER(db_get_usage_type, MASK_USAGE_TYPE)
VORLAXEN_GETTER(db_get_asn, MASK_ASN)
VORLAXEN_GETTER(db_get_as, MASK_AS)
VORLAXEN_GETTER(db_get_last_seen, MASK_LAST_SEEN)
VORLAXEN_GETTER(db_get_threat, MASK_THREAT)
VORLAXEN_GETTER(db_get_all, MASK_ALL)
#undef VORLAXEN_GETTER

// Storage modes. db_set_lookup_mode gives 0 when the mode is in force, -1
// otherwise (the reason in handle->mode_failure); only the first call after
// db_open is accepted.
int32_t db_set_lookup_mode(db_handle* handle, int32_t mode);
// Removes the shared area's name; processes that have it mapped keep it.
void db_delete_shm();
// Shared memory in an area that holds a copy of this handle's own file
// instead of the one area SHARED_MEMORY_NAME: named after the user, the
// absolute path it was opened by (links not resolved) and the identity of
// the file opened (device, inode, size, modification and change times). Call before db_set_lookup_mode. When this process fills
// the area of the file its path names now, areas of earlier files at that
// path are removed by name. Gives 0, or -1 with the reason in mode_failure.
int32_t db_use_file_area(db_handle* handle);

}  // namespace vorlaxen

#endif
