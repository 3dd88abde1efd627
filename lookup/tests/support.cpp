/*
 * Supplies what the lookup tests run on and the checks they share: it writes database images into
 * temporary folders, opens them in a lookup mode and turns each answer into thirteen strings that
 * compare by value. Single, batch, parsed and byte-address queries are held against one another
 * here, so a test that calls these helpers also tests that the query forms agree. Expected records
 * come from a column table of its own. One options object carries the area names into the opens
 * that use the defaults, and the last failure is kept per thread.
 */
#include "support.h"

#ifdef _WIN32
// Windows (the cross-built tests): addresses from Winsock, the process id
// from the C runtime; children, /proc and mkdtemp are POSIX's only.
#include <process.h>
#include <winsock2.h>
#include <ws2tcpip.h>
#define getpid _getpid
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

namespace vorlaxen::test {

namespace {

// Taken when the test executable starts, before any test forks.
const std::string area_prefix = "/VorlaxenT" + std::to_string(::getpid());
// Globals of one source file are built in order of definition, so this must stay below area_prefix
// and above the pointers taken from it.
const std::string one_area = area_prefix + "_Shm";

// The options hold bare pointers into the two strings above. Those are const and live as long as
// the process, so the pointers stay valid.
db_options make_test_options() {
  db_options o;
  o.area_name = one_area.c_str();
  o.file_area_prefix = area_prefix.c_str();
  return o;
}

thread_local db_failure failure_on_this_thread;

}  // namespace

const char* const SHARED_MEMORY_NAME = one_area.c_str();
const char* const TEST_FILE_AREA_PREFIX = area_prefix.c_str();

// Built on first use, which must come after the strings above are constructed; a call from another
// file's static initializer could come too early. The reference is writable because the Windows
// db_delete_shm changes the area name through it.
db_options& options_in_use() {
  static db_options options = make_test_options();
  return options;
}

const db_options& test_options() { return options_in_use(); }

// The vorlaxen:: qualifier is needed here and in the wrappers of the same name: unqualified, the
// name would find this namespace's own function.
db_handle* db_open(const char* path) { return vorlaxen::db_open(path, nullptr, &test_options()); }

#ifdef _WIN32
// A named mapping cannot be removed while this process keeps it (its
// registry keeps unused ones): the tests go on in an area of a fresh name
// instead, as they would after the name's removal elsewhere.
void db_delete_shm() {
  static int removals = 0;
  static std::string area;
  // The first removal in process 1234 gives "/VorlaxenT1234_Shm_1", the next "..._2". Assigning to
  // the string can move its buffer, so area_name must be set again each time, and no other thread
  // may be reading the options meanwhile.
  area = one_area + "_" + std::to_string(++removals);
  options_in_use().area_name = area.c_str();
}
#else
void db_delete_shm() { vorlaxen::db_delete_shm(nullptr, &test_options()); }
#endif

int32_t set_mode(db_handle* handle, int32_t mode) {
  return vorlaxen::db_set_lookup_mode(handle, mode, &failure_on_this_thread);
}

int32_t use_file_area(db_handle* handle) { return vorlaxen::db_use_file_area(handle, &failure_on_this_thread); }

const db_failure& last_failure() { return failure_on_this_thread; }

std::string mode_name(int32_t mode) {
  switch (mode) {
    case LOOKUP_FILE_IO: return "FileIo";
    case LOOKUP_CACHE_MEMORY: return "CacheMemory";
    case LOOKUP_SHARED_MEMORY: return "SharedMemory";
    default: return "Mode" + std::to_string(mode);
  }
}

temp_dir::temp_dir() {
#ifdef _WIN32
  std::random_device seed;
  // create_directory gives false when the folder already exists, so a clash of names leads to
  // another random number; other errors throw.
  for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
    const auto p = std::filesystem::temp_directory_path() / ("vorlaxen-test-" + std::to_string(seed()));
    if (std::filesystem::create_directory(p)) path_ = p.string();
  }
  if (path_.empty()) throw std::runtime_error("no temporary folder");
#else
  // mkdtemp overwrites the six X characters in place, so the pattern must be a writable string and
  // holds the real path afterwards.
  std::string pattern = (std::filesystem::temp_directory_path() / "vorlaxen-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
#endif
}

temp_dir::~temp_dir() {
  // With an error code remove_all reports a failed deletion here instead of throwing, which in a
  // destructor would end the process.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

// A file already there under the name is truncated and replaced. Empty content gives an empty
// file; a failure throws, so a returned path has all its bytes written.
std::string temp_dir::write(const std::string& name, const bytes& content) const {
  const std::string p = file(name);
#ifdef _WIN32
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
  // Closing flushes the stream's buffer, so the state is tested only afterwards; a failure in the
  // last flush would be missed otherwise.
  out.close();
  if (!out) throw std::runtime_error("cannot write " + p);
#else
  const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot create " + p);
  size_t done = 0;
  while (done < content.size()) {
    // write() may take fewer bytes than offered, so the loop goes on from done. A result of 0
    // counts as failure too, which keeps the loop from spinning.
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n <= 0) {
      ::close(fd);
      throw std::runtime_error("cannot write " + p);
    }
    done += static_cast<size_t>(n);
  }
  ::close(fd);
#endif
  return p;
}

// Bytes skipped by the growth become zero: a store at offset 28 of an empty image leaves 29 bytes,
// the first 28 of them zero.
void put_u8(bytes& image, size_t offset, uint8_t value) {
  if (image.size() <= offset) image.resize(offset + 1);
  image[offset] = value;
}

// The lowest byte goes first: 0x01020304 at offset 5 stores 04 03 02 01 at offsets 5 to 8.
void put_u32(bytes& image, size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) put_u8(image, offset + i, static_cast<uint8_t>(value >> (8 * i)));
}

// Reads from the highest byte down, so 04 03 02 01 gives 0x01020304 back. Unlike the stores it
// never grows the image: at() throws std::out_of_range past the end.
uint32_t get_u32(const bytes& image, size_t offset) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | image.at(offset + i);
  return v;
}

// Must keep the order of fields_of, since describe pairs names and values by index alone.
const std::array<const char*, 13> record_field_names = {
    "country_short", "country_long", "region", "city", "isp",       "proxy_status", "proxy_type",
    "domain",        "usage_type",   "asn",    "as",   "last_seen", "threat"};

// This order fixes the indexes used as plain numbers elsewhere: 0 is the short country, 3 the
// city, 5 the proxy status and 6 the proxy type.
record_fields fields_of(const proxy_record& r) {
  return {r.country_short, r.country_long, r.region, r.city, r.isp,       r.proxy_status, r.proxy_type,
          r.domain,        r.usage_type,   r.asn,    r.as,   r.last_seen, r.threat};
}

std::optional<record_fields> answer_of(const proxy_record* r) {
  if (r == nullptr) return std::nullopt;
  return fields_of(*r);
}

// The checks compare these strings rather than the arrays, so a failed one prints both records
// with their field names.
std::string describe(const std::optional<record_fields>& answer) {
  if (!answer) return "(no record)";
  std::string s = "{";
  for (size_t i = 0; i < answer->size(); ++i) {
    if (i) s += ", ";
    s += record_field_names[i];
    s += "=\"" + (*answer)[i] + "\"";
  }
  return s + "}";
}

// Only no_row becomes "no record". An invalid address or missing IPv6 data still gives thirteen
// texts, as the record from db_query does.
std::optional<record_fields> answer_of(const query_answer& a) {
  if (a.kind == answer_kind::no_row) return std::nullopt;
  record_fields fields;
  for (size_t i = 0; i < fields.size(); ++i) {
    const text_ref t = answer_text(a, static_cast<int>(i));
    // Copies by length, so the text needs no terminating NUL, and the result no longer depends on
    // the memory the answer points to.
    fields[i].assign(t.data, t.size);
  }
  return fields;
}

// Every lookup of the tests also asks for the answer in place, which must
// hold the record's texts, and says which texts came from the row.
std::optional<record_fields> lookup(db_handle* h, const std::string& text, uint32_t mask) {
  // db_query gets no length and sees the text up to its first NUL, while db_query_answer below
  // gets the full size; a text with a NUL inside is therefore not comparable here.
  record_ptr r(db_query(h, text.c_str(), mask));
  const std::optional<record_fields> from_record = answer_of(r.get());
  query_answer a;
  const answer_kind kind = db_query_answer(h, text.data(), text.size(), mask, a);
  EXPECT_EQ(kind, a.kind);
  const std::optional<record_fields> in_place = answer_of(a);
  EXPECT_EQ(describe(in_place), describe(from_record)) << "answer in place for " << text;
  if (from_record) {
    const bool error = kind == answer_kind::invalid_address || kind == answer_kind::ipv6_missing;
    // Checks both directions: an error kind must come with an error text in the first field, and
    // such a text must not appear under another kind.
    EXPECT_EQ(error, (*from_record)[0] == INVALID_IP_ADDRESS || (*from_record)[0] == IPV6_MISSING) << text;
    for (size_t i = 0; i < from_record->size(); ++i) {
      if (i == 5) continue;  // the proxy status is computed, never a text of the row
      // The shift binds tighter than the &, so this tests bit i in record order; the city, i = 3,
      // is bit value 8.
      const bool from_row = (a.from_row & 1u << i) != 0;
      if (!from_row) {
        // A text that is not from the row has just two permitted values: the error text, repeated
        // in every field, or NOT_SUPPORTED.
        EXPECT_EQ((*from_record)[i], error ? (*from_record)[0] : std::string(NOT_SUPPORTED))
            << record_field_names[i] << " of " << text;
      }
    }
  }
  return from_record;
}

std::vector<std::optional<record_fields>> lookup_batch(db_handle* h, const std::vector<std::string>& texts,
                                                       uint32_t mask) {
  std::vector<address_text> in;
  // These entries only point into texts, which must stay unchanged until the query has returned.
  for (const std::string& t : texts) in.push_back({t.data(), t.size()});
  std::vector<query_answer> out(texts.size());
  db_query_answers(h, in.data(), in.size(), mask, out.data());
  std::vector<std::optional<record_fields>> answers;
  for (const query_answer& a : out) answers.push_back(answer_of(a));
  return answers;
}

// The single db_query_answer is the reference for every other form. A failed ASSERT leaves only
// this function, so the calling test runs on unless it checks for the failure itself.
void expect_batch_as_single(db_handle* h, const std::vector<std::string>& texts, uint32_t mask) {
  std::vector<address_text> in;
  for (const std::string& t : texts) in.push_back({t.data(), t.size()});
  std::vector<query_answer> out(texts.size());
  db_query_answers(h, in.data(), in.size(), mask, out.data());
  for (size_t i = 0; i < texts.size(); ++i) {
    query_answer single;
    db_query_answer(h, texts[i].data(), texts[i].size(), mask, single);
    ASSERT_EQ(out[i].kind, single.kind) << "batch item " << i << " \"" << texts[i] << "\" mask " << mask;
    // The row position and the from_row bits are compared only when a row answered; for the other
    // kinds only the kind and the texts have to match.
    const bool row = single.kind == answer_kind::row;
    if (row) {
      EXPECT_EQ(out[i].from_row, single.from_row) << texts[i];
      EXPECT_EQ(out[i].row_position, single.row_position) << texts[i];
    }
    ASSERT_EQ(describe(answer_of(out[i])), describe(answer_of(single)))
        << "batch item " << i << " \"" << texts[i] << "\" mask " << mask;
  }
  // The same addresses given parsed, and as their bytes where the text is
  // an address: the answers of the texts, one by one and in a batch.
  std::vector<parsed_address> parsed;
  for (const std::string& t : texts) parsed.push_back(parse_address(t.data(), t.size()));
  std::vector<query_answer> by_address(texts.size());
  db_query_addresses(h, parsed.data(), parsed.size(), mask, by_address.data());
  for (size_t i = 0; i < texts.size(); ++i) {
    query_answer single;
    db_query_answer(h, texts[i].data(), texts[i].size(), mask, single);
    const std::string want = describe(answer_of(single));
    ASSERT_EQ(describe(answer_of(by_address[i])), want) << "parsed batch item " << i << " \"" << texts[i] << '"';
    query_answer one;
    db_query_address(h, parsed[i], mask, one);
    ASSERT_EQ(describe(answer_of(one)), want) << "parsed \"" << texts[i] << '"';
    uint8_t b[16];
    const int family = texts[i].find(':') == std::string::npos ? AF_INET : AF_INET6;
    if (texts[i].find('\0') == std::string::npos && inet_pton(family, texts[i].c_str(), b) == 1) {
      db_query_address(h, parse_address_bytes(b, family == AF_INET ? 4 : 16), mask, one);
      ASSERT_EQ(describe(answer_of(one)), want) << "bytes of \"" << texts[i] << '"';
    }
  }
}

// When the open fails the handle is null and mode_result stays untouched. When only the mode
// choice fails the handle is still returned, so callers must look at mode_result.
handle_ptr open_in_mode(const std::string& path, int32_t mode, int32_t* mode_result, const db_options* options) {
  handle_ptr h(vorlaxen::db_open(path.c_str(), nullptr, options != nullptr ? options : &test_options()));
  if (!h) return h;
  // Clears the name first, so that the load does not meet an area left by an earlier one. Both
  // removals act on the area of test_options(), whatever options were passed.
  if (mode == LOOKUP_SHARED_MEMORY) db_delete_shm();
  const int32_t r = set_mode(h.get(), mode);
  if (mode == LOOKUP_SHARED_MEMORY) db_delete_shm();
  if (mode_result != nullptr) *mode_result = r;
  return h;
}

handle_ptr open_written(const temp_dir& dir, int& files, const bytes& content, int32_t mode) {
  // The counter rises before use: files = 0 gives db1.bin. A new name for each call keeps the
  // files of handles still open from being overwritten.
  const std::string path = dir.write("db" + std::to_string(++files) + ".bin", content);
  // Starts at a value other than 0, so that a failed open, which never sets it, fails the second
  // check as well.
  int32_t result = -2;
  handle_ptr h = open_in_mode(path, mode, &result);
  // gtest's ASSERT macros need a void function, so these checks record a failure and go on; the
  // handle returned can then be null.
  EXPECT_TRUE(h != nullptr);
  EXPECT_EQ(result, 0);
  return h;
}

writer::field_texts tagged_fields(const std::string& tag, const std::string& proxy_type) {
  writer::field_texts f;
  // Tags that share their first two characters share the country code: "AA" and "AA2" both give
  // "AA".
  f[writer::COUNTRY_SHORT] = tag.substr(0, 2);
  f[writer::COUNTRY_LONG] = "Land of " + tag;
  f[writer::REGION] = "Region " + tag;
  f[writer::CITY] = "City " + tag;
  f[writer::ISP] = "ISP " + tag;
  f[writer::PROXY_TYPE] = proxy_type;
  f[writer::DOMAIN] = tag + ".example";
  f[writer::USAGE_TYPE] = "USAGE-" + tag;
  // Made from the tag's length and first byte: "AA" gives 64500 + 14 + 65 = 64579 and "AA2" gives
  // 64586. "AB" gives 64579 too, so the ASN alone does not tell such tags apart.
  f[writer::ASN] = std::to_string(64500 + tag.size() * 7 + static_cast<uint8_t>(tag[0]));
  f[writer::AS] = "AS of " + tag;
  f[writer::LAST_SEEN] = "last seen " + tag;
  f[writer::THREAT] = "THREAT-" + tag;
  return f;
}

namespace {
// Column of each record field (record order, proxy_status excluded) by
// database type: the format's table, kept here independently of the library
// and the writer.
constexpr uint8_t columns[12][11] = {
    {0, 2, 3, 3, 3, 3, 3, 3, 3, 3, 3},      // country_short
    {0, 2, 3, 3, 3, 3, 3, 3, 3, 3, 3},      // country_long
    {0, 0, 0, 4, 4, 4, 4, 4, 4, 4, 4},      // region
    {0, 0, 0, 5, 5, 5, 5, 5, 5, 5, 5},      // city
    {0, 0, 0, 0, 6, 6, 6, 6, 6, 6, 6},      // isp
    {0, 0, 2, 2, 2, 2, 2, 2, 2, 2, 2},      // proxy_type
    {0, 0, 0, 0, 0, 7, 7, 7, 7, 7, 7},      // domain
    {0, 0, 0, 0, 0, 0, 8, 8, 8, 8, 8},      // usage_type
    {0, 0, 0, 0, 0, 0, 0, 9, 9, 9, 9},      // asn
    {0, 0, 0, 0, 0, 0, 0, 10, 10, 10, 10},  // as
    {0, 0, 0, 0, 0, 0, 0, 0, 11, 11, 11},   // last_seen
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 12, 12},    // threat
};
}  // namespace

// Type 10 stores the threat in column 12, while type 3 has no isp column and gives 0, as does a
// type outside 0 to 10. writer_field is not checked: it must be 0 to 11, and the writer's
// constants must number the fields in the order of the table's rows.
int column_for(int database_type, int writer_field) {
  if (database_type < 0 || database_type > 10) return 0;
  return columns[writer_field][database_type];
}

record_fields expected_record(const writer::field_texts& f, int t) {
  record_fields r;
  // A field without a column in this type reads NOT_SUPPORTED, whatever the row was given.
  auto text = [&](int wf) -> std::string { return column_for(t, wf) != 0 ? f[wf] : std::string(NOT_SUPPORTED); };
  r[0] = text(writer::COUNTRY_SHORT);
  r[1] = text(writer::COUNTRY_LONG);
  r[2] = text(writer::REGION);
  r[3] = text(writer::CITY);
  r[4] = text(writer::ISP);
  r[6] = text(writer::PROXY_TYPE);
  r[7] = text(writer::DOMAIN);
  r[8] = text(writer::USAGE_TYPE);
  r[9] = text(writer::ASN);
  r[10] = text(writer::AS);
  r[11] = text(writer::LAST_SEEN);
  r[12] = text(writer::THREAT);
  // The status derives from r[0] and r[6], so both must be filled before. On type 10 a country of
  // "-" gives "0" whatever the proxy type; otherwise "DCH" and "SES" give "2" and others, such as
  // "PUB", "1". Without a country column it is "-1".
  if (column_for(t, writer::COUNTRY_SHORT) == 0) {
    r[5] = "-1";
  } else if (r[0] == "-") {
    r[5] = "0";
  } else {
    r[5] = (r[6] == "DCH" || r[6] == "SES") ? "2" : "1";
  }
  return r;
}

bytes build_database(const writer::database_writer& w) {
  bytes out;
  std::string error;
  const bool ok = w.build(out, error);
  EXPECT_TRUE(ok) << error;
  return out;
}

bytes tagged_database(const std::string& tag, bool indexes) {
  writer::options o;
  // Type 10 has a column for every field, so no tagged text is lost.
  o.database_type = 10;
  o.write_indexes = indexes;
  writer::database_writer w(o);
  std::string error;
  EXPECT_TRUE(w.add_ipv4(ipv4("1.0.0.0"), tagged_fields(tag), error)) << error;
  EXPECT_TRUE(w.add_ipv4(ipv4("2.0.0.0"), tagged_fields(tag + "2"), error)) << error;
  EXPECT_TRUE(w.add_ipv6(ipv6("2400::"), tagged_fields(tag + "6"), error)) << error;
  return build_database(w);
}

std::string answer_tag(db_handle* h, const char* address) {
  const auto r = lookup(h, address, MASK_CITY);
  if (!r) return "(none)";
  const std::string& city = (*r)[3];
  // rfind with position 0 matches only at the start. "City AA2" gives "AA2"; a text without the
  // prefix, such as an error text, comes back whole.
  return city.rfind("City ", 0) == 0 ? city.substr(5) : city;
}

void let_files_settle() { std::this_thread::sleep_for(std::chrono::milliseconds(150)); }

#ifndef _WIN32
namespace {

// The thread's count of bytes read, and the length of the text that told it.
std::pair<uint64_t, size_t> read_count() {
  // thread-self limits the count to the calling thread, so reads that an action hands to other
  // threads are not seen.
  const int fd = ::open("/proc/thread-self/io", O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("no /proc/thread-self/io");
  char text[1024];
  size_t length = 0;
  // Reads to the end while leaving one byte for the NUL that strstr needs. The length is also what
  // this reading itself adds to the thread's count.
  for (ssize_t n; (n = ::read(fd, text + length, sizeof text - 1 - length)) > 0;) length += static_cast<size_t>(n);
  ::close(fd);
  text[length] = '\0';
  const char* at = std::strstr(text, "rchar:");
  if (at == nullptr) throw std::runtime_error("no rchar in /proc/thread-self/io");
  return {std::strtoull(at + 6, nullptr, 10), length};
}

}  // namespace

uint64_t bytes_read_during(const std::function<void()>& action) {
  // Say the first reading shows 1000 in a text of 100 bytes and the action reads 4096: the second
  // shows 5196, and 5196 - 1000 - 100 = 4096.
  const auto before = read_count();
  action();
  const auto after = read_count();
  // The first reading's own text counts among the bytes read after it.
  return after.first - before.first - before.second;
}
#endif

// Gives the sixteen bytes in network order; a text that is no IPv6 address throws, so a typo in a
// test is not taken for the address ::.
writer::ipv6_address ipv6(const char* text) {
  writer::ipv6_address a{};
  if (inet_pton(AF_INET6, text, a.data()) != 1) throw std::invalid_argument(text);
  return a;
}

uint32_t ipv4(const char* text) {
  uint8_t b[4];
  if (inet_pton(AF_INET, text, b) != 1) throw std::invalid_argument(text);
  return static_cast<uint32_t>(b[0]) << 24 | b[1] << 16 | b[2] << 8 | b[3];
}

#ifndef _WIN32
// Only the exit code comes back: memory changes and gtest failures in the child stay there. body
// must not throw, since an exception would pass the _exit and leave the child running on as a
// second copy of the test process.
int run_in_child(const std::function<int()>& body, int limit_seconds) {
  // Empties the stdio buffers before the fork; the child would otherwise inherit pending output
  // and could print it a second time.
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  // _exit skips the exit handlers and static destructors copied from the parent. Only the low
  // eight bits of the result survive: 256 arrives as 0 and -1 as 255.
  if (pid == 0) {
    ::alarm(static_cast<unsigned>(limit_seconds) + 1);  // in case the parent is gone
    ::_exit(body());
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limit_seconds);
  int status = 0;
  for (;;) {
    // WNOHANG gives 0 while the child still runs, so the loop can watch the deadline between
    // polls; an interrupted call is simply repeated.
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) break;
    if (r < 0 && errno != EINTR) return -1;
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      // The blocking waitpid after the kill collects the child, so no zombie is left behind.
      return CHILD_TIMED_OUT;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Exit codes end at 255, so signals cannot be mistaken for them: signal 11 gives 1011.
  if (WIFSIGNALED(status)) return 1000 + WTERMSIG(status);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
#endif

}  // namespace vorlaxen::test
