// vorlaxen lookup library: what a proxy-intelligence database file holds for
// an IPv4 or IPv6 address.
//
// Calling order: db_open; optionally one db_set_lookup_mode; any number of
// queries; db_close. A handle serves one thread at a time; different handles
// are independent of each other. Nothing here throws.
//
// Failures: a call that can fail gives its described result (a null handle,
// -1) and writes the reason into the db_failure it is given, when it is
// given one; db_failure_text words it.
#ifndef VORLAXEN_LOOKUP_VORLAXEN_H
#define VORLAXEN_LOOKUP_VORLAXEN_H

#include <cstddef>
#include <cstdint>

#include "fields.h"
#include "format.h"

namespace vorlaxen {

// Lookup modes, the values of the PHP constants VORLAXEN_FILE_IO,
// VORLAXEN_CACHE_MEMORY and VORLAXEN_SHARED_MEMORY.
constexpr int32_t LOOKUP_FILE_IO = 0;
constexpr int32_t LOOKUP_CACHE_MEMORY = 1;
constexpr int32_t LOOKUP_SHARED_MEMORY = 2;

// Name of the one shared-memory area per machine, and the beginning of the
// names of the areas of one file each.
constexpr const char* SHARED_MEMORY_NAME = "/Vorlaxen_Shm";
constexpr const char* FILE_AREA_PREFIX = "/Vorlaxen";
// Room for an area's name, its closing zero included.
constexpr size_t MAX_AREA_NAME = 64;

// Why an operation failed, for a caller to report in its own words.
enum class db_error : uint8_t {
  none = 0,
  system,            // a system call failed: errno_value says which
  not_regular_file,  // a directory, FIFO, device or socket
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
  area_holds_other_file,    // the one area was filled from another file (db_failure::area_file)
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
  uint32_t file_kind = 0;  // for db_error::not_regular_file: the kind of file (S_IFMT bits)
  // For db_error::area_holds_other_file: the path the area's file was opened
  // by, cut to fit (empty when none was recorded).
  char area_file[512] = "";
};

// A short sentence for a failure, without a closing full stop, written into
// buffer (always terminated); gives buffer. The sentences of a database
// object (db_open_failure_text and its neighbours) hold it.
const char* db_failure_text(const db_failure& failure, char* buffer, size_t size);

// A file as it was when it was opened: the same file while all five are the
// same. The times are in nanoseconds.
struct db_file_identity {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t size = 0;
  int64_t modified_ns = 0;
  int64_t changed_ns = 0;

  bool same_inode(const db_file_identity& o) const { return device == o.device && inode == o.inode; }
  bool operator==(const db_file_identity& o) const {
    return same_inode(o) && size == o.size && modified_ns == o.modified_ns && changed_ns == o.changed_ns;
  }
  bool operator!=(const db_file_identity& o) const { return !(*this == o); }
};

// The header's values, in the handle's order (the date runs day, month,
// year; each family's index base follows its table base). A value whose
// bytes are missing is 0.
struct db_header {
  uint8_t database_type = 0;
  uint8_t column_count = 0;
  uint8_t day = 0;
  uint8_t month = 0;
  uint8_t year = 0;  // two digits: 20YY
  uint32_t ipv4_row_count = 0;
  uint32_t ipv4_table_base = 0;
  uint32_t ipv4_index_base = 0;
  uint32_t ipv6_row_count = 0;
  uint32_t ipv6_table_base = 0;
  uint32_t ipv6_index_base = 0;
};

// The header values from the first got bytes of a file (or of an area that
// holds a copy of one).
db_header db_read_header(const uint8_t* bytes, size_t got);
// 0 when the header can describe a file of readable bytes: a known type
// with its column count, and tables and indexes inside the file (rows are
// not read); -1 otherwise, with the reason in failure. Lookups in an
// unsound file are still safe, they only give wrong answers or none.
int32_t db_check_header_values(const db_header& header, uint64_t readable, db_failure* failure = nullptr);

// An open database; its insides belong to the library.
struct db_handle;

// Whether an image or a shared area gets the search structure (db_options).
enum class search_structure_choice : uint8_t { automatic, always, never };

// What an open can be told; every member has a default. Deployments and
// test suites that must not meet each other's areas give names of their own.
struct db_options {
  // The one shared area of db_set_lookup_mode's shared memory.
  const char* area_name = SHARED_MEMORY_NAME;
  // The areas of one file each (db_use_file_area) are named
  // <prefix>_<uid>_<path hash>_<file hash>.
  const char* file_area_prefix = FILE_AREA_PREFIX;
  // Bounds of one shared-memory mode choice, counted from its start: all
  // its waits (only a wait for another process's fill may last that long:
  // it covers a fill of the largest file read at about 70 MB/s), and the
  // share of the waits that are not for a fill in progress.
  uint32_t fill_wait_ms = 30000;
  uint32_t other_wait_ms = 3000;
  // Called after each chunk of the file is copied into memory (cache
  // memory, or a fill of a shared area): progress, or a test that changes
  // the file mid-copy.
  void (*copy_progress)(void* context, uint64_t copied, uint64_t size) = nullptr;
  void* copy_progress_context = nullptr;
  // Shared memory refused because the area's name is another user's (or
  // holds something else than an area): take a private copy instead, as
  // cache memory does, rather than fail. db_info says so.
  bool private_copy_when_refused = false;
  // The search structure built beside a memory image from the file's rows
  // (cache memory, and the shared areas this process fills): automatic for
  // large files only, where it pays; always whatever the file's size; never.
  // The environment variable VORLAXEN_FORCE_SEARCH_STRUCTURE (anything but
  // "" or "0", read when the library loads) makes automatic always: the test
  // runs of the module use it.
  search_structure_choice search_structure = search_structure_choice::automatic;
};

// The search structure a shared area holds beside its copy of a file:
// whether lookups take it, from its first got bytes (it is whole in
// SEARCH_STRUCTURE_HEAD_BYTES), the room the area gives it and the size of
// the copy it was built from. vorlaxen-shm tells it for each area.
constexpr size_t SEARCH_STRUCTURE_HEAD_BYTES = 160;
bool db_search_structure_serves(const uint8_t* head, size_t got, uint64_t room, uint64_t database_size);

// An open database as its user may see it.
struct db_info {
  db_header header;
  bool ipv4_indexed = false;
  bool ipv6_indexed = false;
  uint64_t file_size = 0;              // what lookups read: the image in the memory modes, the file otherwise
  int32_t mode = LOOKUP_FILE_IO;       // the mode in force
  char area_name[MAX_AREA_NAME] = "";  // the shared area the handle uses, or would use in shared memory
  db_file_identity opened;             // the file as it was opened
  // Why shared memory was refused when a private copy serves instead
  // (db_options::private_copy_when_refused); none otherwise.
  db_failure shared_refused;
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

constexpr size_t MAX_TEXT = format::MAX_STRING;  // a stored string's length is one byte

struct query_answer {
  answer_kind kind;
  // Field masks of the texts read from the row (kind row). A text field
  // without its bit is "NOT SUPPORTED".
  uint32_t from_row;
  const char* proxy_status;                    // kind row: "-1", "0", "1" or "2"
  uint32_t row_position;                       // kind row: where the row's columns begin (1-based)
  text_ref text[RECORD_FIELDS];                // in record order; only the fields of from_row
  char bytes[(RECORD_FIELDS - 1) * MAX_TEXT];  // file I/O mode: the texts read
};

// The text at index (0 to 12 in record order, the proxy status sixth) of an
// answer other than no_row, as the record holds it.
text_ref answer_text(const query_answer& answer, int index);

struct parsed_address {
  int32_t version;   // 4, 6, or -1 for a text that is no address
  uint32_t ipv4;     // first octet most significant
  uint8_t ipv6[16];  // network order
};

// Database files.
// Gives null when the file cannot be opened, with the reason in failure.
// Prints nothing.
db_handle* db_open(const char* path, db_failure* failure = nullptr, const db_options* options = nullptr);
// Cannot fail; gives 0.
int db_close(db_handle* handle);
uint32_t db_api_version();
// db_check_header_values for what the handle's lookups read.
int32_t db_check_header(const db_handle* handle, db_failure* failure = nullptr);
// Whether the path the handle was opened by now names another file than
// the one it holds (another file renamed over it, or the file changed in
// place): 1 when it does, 0 when not, -1 when the path cannot be examined
// (the reason in failure). A caller that follows its path opens it again.
int32_t db_path_changed(const db_handle* handle, db_failure* failure = nullptr);
// A monotonic clock in nanoseconds, read without a system call and a few
// milliseconds coarse: enough for a caller that asks db_path_changed at most
// once an interval of seconds.
uint64_t db_coarse_clock_ns();
// Fills info; -1 without a handle.
int32_t db_get_info(const db_handle* handle, db_info& info, db_failure* failure = nullptr);

// Queries. The text is not trimmed; a text with a NUL byte within its
// length is no address.
parsed_address parse_address(const char* text);
parsed_address parse_address(const char* text, size_t length);
// The answer for an address as texts in place; gives out.kind.
answer_kind db_query_answer(db_handle* handle, const char* text, size_t length, uint32_t mask, query_answer& out);

// An address given as its bytes in network order, as SQL's inet, sockets
// and integer columns hold it: 4 bytes of IPv4 or 16 of IPv6. An IPv6
// address in a mapped, 6to4 or Teredo form is the IPv4 address it carries,
// as its text is. Any other length (or null bytes) is no address.
parsed_address parse_address_bytes(const uint8_t* bytes, size_t length);
// The lookups of an address already parsed (parse_address,
// parse_address_bytes, or version 4 with ipv4 set by the caller): the
// answers its text would get, without a text written and read again. A
// version other than 4 or 6 is no address; version 6 bytes in a form that
// carries an IPv4 address are looked up as that address.
answer_kind db_query_address(db_handle* handle, const parsed_address& address, uint32_t mask, query_answer& out);

// Many lookups in one call: out[i] is what db_query_answer gives for
// texts[i], for each i below count, in order; an address that is no address
// or of a family the file lacks gets that error answer, as alone. In the
// memory modes the searches of a group of addresses go step by step side by
// side, so that their loads from memory overlap instead of each waiting on
// the one before; file I/O mode answers one after the other. out holds
// count answers (none with count 0).
struct address_text {
  const char* data;
  size_t length;
};
void db_query_answers(db_handle* handle, const address_text* texts, size_t count, uint32_t mask, query_answer* out);
// How many addresses the memory modes search side by side: a caller that
// converts answers as they come asks for this many at a time.
constexpr size_t QUERY_GROUP = 32;
// db_query_answers for addresses already parsed (as db_query_address).
void db_query_addresses(db_handle* handle, const parsed_address* addresses, size_t count, uint32_t mask,
                        query_answer* out);

// The network an address matched: the range of its row, in the family of
// the table it lies in (an IPv4 address given in a mapped, 6to4 or Teredo
// form is in the IPv4 table), and the largest CIDR block that holds the
// address and lies inside the range, so that a site can cache or block it.
struct db_network {
  int32_t family = 0;      // 4 or 6
  uint8_t first[16] = {};  // network order; an IPv4 range in the first four bytes
  uint8_t last[16] = {};
  uint8_t block[16] = {};  // the block's first address
  uint8_t prefix_length = 0;
};
// db_query_answer, and for an answer of kind row the network in network;
// gives out.kind.
answer_kind db_query_network(db_handle* handle, const char* text, size_t length, uint32_t mask, query_answer& out,
                             db_network& network);
// db_query_network for an address already parsed (as db_query_address).
answer_kind db_query_address_network(db_handle* handle, const parsed_address& address, uint32_t mask, query_answer& out,
                                     db_network& network);
// Every range of a family in order, as vorlaxen-build's input had them:
// db_range_count gives how many (the rows before the table's closing row),
// db_range_at the range at index with the fields of mask in out (kind row)
// and in network its first and last address, and the largest block at its
// start. false for an index past the end or a family the file does not hold.
uint32_t db_range_count(const db_handle* handle, int32_t family);
bool db_range_at(db_handle* handle, int32_t family, uint32_t index, uint32_t mask, query_answer& out,
                 db_network& network);
// Whether the file holds proxy data: 1 when some row's proxy type is other
// than "-", 0 when none is (the type has no proxy-type column, or every row
// has "-"), -1 without a handle or without memory to read the rows in.
// Without proxy data the proxy status still follows the country (1 for
// every address with one), as stored files and their users rely on, but it
// says nothing about proxies. Reads the rows' proxy-type column until one
// names a type (all of it for a file without).
int32_t db_proxy_data(const db_handle* handle);

// An address or a network as text: "a.b.c.d", RFC 5952 IPv6, "a.b.c.d/n".
// Gives buffer (always terminated).
const char* db_address_text(int32_t family, const uint8_t address[16], char* buffer, size_t size);
const char* db_block_text(const db_network& network, char* buffer, size_t size);

// The sentences of a database object (the PHP module's Vorlaxen\Database;
// the other bindings give the same) for what went wrong, without a closing
// full stop, written into buffer (always terminated, cut to fit); each gives
// buffer. Paths and address texts are shown as display_text shows them
// (vorlaxen_text.h), a path cut past 4096 bytes.
constexpr size_t MAX_SENTENCE = 2 * 4096 + 512;  // room for any of them, the closing zero included
// "cannot open PATH: REASON", for a db_open that failed.
const char* db_open_failure_text(const char* path, const db_failure& failure, char* buffer, size_t size);
// "cannot use MODE (area NAME) for PATH: REASON", for a db_use_file_area or
// db_set_lookup_mode that failed; area may be null.
const char* db_mode_failure_text(const char* path, int32_t mode, const char* area, const db_failure& failure,
                                 char* buffer, size_t size);
// What db_check_header finds wrong with what the handle's lookups read,
// with the values that show it for a type or a column count ("REASON (type
// T, C columns)"): true with it in buffer, or false ("" in buffer) for a
// sound header.
bool db_header_problem(const db_handle* handle, char* buffer, size_t size);
// "PATH is not a sound database: PROBLEM", with db_header_problem's problem.
const char* db_unsound_header_text(const char* path, const db_handle* handle, char* buffer, size_t size);
// For an answer of kind invalid_address or ipv6_missing: "\"TEXT\" is not an
// IP address", or "\"TEXT\" is an IPv6 address and the database holds no
// IPv6 ranges"; a text longer than an address is cut.
const char* db_address_failure_text(answer_kind kind, const char* text, size_t length, char* buffer, size_t size);

// Storage modes. db_set_lookup_mode gives 0 when the mode is in force, -1
// otherwise; only the first call after db_open is accepted.
int32_t db_set_lookup_mode(db_handle* handle, int32_t mode, db_failure* failure = nullptr);
// Removes the name of the one shared area (the options' area_name);
// processes that have it mapped keep it. A name that is not there is no
// failure.
void db_delete_shm(db_failure* failure = nullptr, const db_options* options = nullptr);
// Shared memory in an area that holds a copy of this handle's own file
// instead of the one area: named after the user, the absolute path it was
// opened by (links not resolved) and the identity of the file opened. Call
// before db_set_lookup_mode. When this process fills the area of the file
// its path names now, areas of earlier files at that path are removed by
// name. Gives 0, or -1.
int32_t db_use_file_area(db_handle* handle, db_failure* failure = nullptr);

}  // namespace vorlaxen

#endif
