// Database bytes and an address text: the bytes after the last newline are
// the address, everything before it the database file. The same file is
// queried in file I/O mode and in cache memory mode; both must give the same
// record, field for field, for every mask tried, and the readers must give
// the same values at positions taken from the input. A third handle on the
// same file takes its image through the process's registry of images, as a
// later open of the file in the same process does. Two more search through
// a search structure built whatever the file's size: one beside the image,
// one in a shared area (this process's own) that its fill built it into.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "internal.h"
#include "vorlaxen.h"
#include "vorlaxen_records.h"

using namespace vorlaxen;

namespace {

[[noreturn]] void fail(const char* what, const char* detail) {
  std::fprintf(stderr, "fuzz_database: %s: %s\n", what, detail);
  std::abort();
}

const char* const* fields_of(const proxy_record* r, const char* out[13]) {
  for (int i = 0; i < RECORD_FIELDS; ++i) out[i] = record_field(*r, i);
  return out;
}

// A record must have all thirteen fields, a proxy status of "-1", "0", "1" or
// "2", and no text longer than a stored string can be.
void check_shape(const proxy_record* r) {
  const char* f[13];
  fields_of(r, f);
  for (int i = 0; i < 13; ++i) {
    if (f[i] == nullptr) fail("record field is null", std::to_string(i).c_str());
    if (std::strlen(f[i]) > 255) fail("record field longer than 255 bytes", std::to_string(i).c_str());
  }
  const std::string status = r->proxy_status;
  if (status != "-1" && status != "0" && status != "1" && status != "2") {
    fail("proxy status out of range", r->proxy_status);
  }
}

void compare_records(const proxy_record* a, const proxy_record* b, const std::string& what) {
  if ((a == nullptr) != (b == nullptr)) {
    fail("one mode found a row, the other none", what.c_str());
  }
  if (a == nullptr) return;
  check_shape(a);
  check_shape(b);
  const char* fa[13];
  const char* fb[13];
  fields_of(a, fa);
  fields_of(b, fb);
  for (int i = 0; i < 13; ++i) {
    if (std::strcmp(fa[i], fb[i]) != 0) {
      fail("modes differ in a field", (what + " field " + std::to_string(i)).c_str());
    }
  }
}

// A file holding the bytes, reachable by path, without touching the disk.
class memory_file {
 public:
  memory_file(const uint8_t* data, size_t size) {
    fd_ = ::memfd_create("vorlaxen-fuzz", MFD_CLOEXEC);
    if (fd_ < 0) fail("memfd_create", std::strerror(errno));
    size_t done = 0;
    while (done < size) {
      const ssize_t w = ::write(fd_, data + done, size - done);
      if (w <= 0) fail("write", std::strerror(errno));
      done += static_cast<size_t>(w);
    }
    path_ = "/proc/self/fd/" + std::to_string(fd_);
  }
  ~memory_file() { ::close(fd_); }
  const char* path() const { return path_.c_str(); }

 private:
  int fd_ = -1;
  std::string path_;
};

uint32_t take_u32(const uint8_t* data, size_t size, size_t at) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i) v = v << 8 | (at + i < size ? data[at + i] : 0);
  return v;
}

void compare_readers(const db_file& a, const db_file& b, uint32_t position) {
  const std::string where = "position " + std::to_string(position);
  if (read_u8(a, position) != read_u8(b, position)) fail("read_u8 differs", where.c_str());
  if (read_u32(a, position) != read_u32(b, position)) fail("read_u32 differs", where.c_str());
  uint8_t x[16];
  uint8_t y[16];
  read_u128(x, a, position);
  read_u128(y, b, position);
  if (std::memcmp(x, y, 16) != 0) fail("read_u128 differs", where.c_str());
  char* s = read_str(a, position);
  char* t = read_str(b, position);
  if (s == nullptr || t == nullptr || std::strcmp(s, t) != 0) fail("read_str differs", where.c_str());
  std::free(s);
  std::free(t);
}

// The batch query on a handle must answer each address as a single lookup
// on it does.
void compare_batch(db_handle* h, const char* text, size_t text_size, const char* const* fixed, size_t n_fixed,
                   uint32_t mask, const char* what) {
  constexpr size_t MAX = 40;
  address_text in[MAX];
  size_t n = 0;
  // The input's text among fixed ones, more than one group's worth.
  for (size_t round = 0; round < 4; ++round) {
    in[n++] = {text, text_size};
    for (size_t i = 0; i < n_fixed && n < MAX; ++i) in[n++] = {fixed[i], std::strlen(fixed[i])};
  }
  static query_answer out[MAX];
  static query_answer single;
  db_query_answers(h, in, n, mask, out);
  for (size_t i = 0; i < n; ++i) {
    db_query_answer(h, in[i].data, in[i].length, mask, single);
    const std::string where = std::string(what) + " item " + std::to_string(i) + " mask " + std::to_string(mask);
    if (out[i].kind != single.kind) fail("batch answer kind differs", where.c_str());
    if (single.kind == answer_kind::no_row) continue;
    for (int f = 0; f < RECORD_FIELDS; ++f) {
      const text_ref a = answer_text(out[i], f);
      const text_ref b = answer_text(single, f);
      if (a.size != b.size || std::memcmp(a.data, b.data, a.size) != 0) {
        fail("batch answer differs", (where + " field " + std::to_string(f)).c_str());
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t split = size;
  while (split > 0 && data[split - 1] != '\n') --split;
  const size_t db_size = split > 0 ? split - 1 : size;
  const char* text = reinterpret_cast<const char*>(data + (split > 0 ? split : size));
  const size_t text_size = split > 0 ? size - split : 0;

  memory_file file(data, db_size);
  db_handle* plain = db_open(file.path());
  db_handle* cached = db_open(file.path());
  if (plain == nullptr || cached == nullptr) fail("db_open", file.path());
  if (db_set_lookup_mode(plain, LOOKUP_FILE_IO) != 0) fail("file I/O mode refused", "");
  const int32_t loaded = db_set_lookup_mode(cached, LOOKUP_CACHE_MEMORY);
  // Only an empty file cannot be loaded into cache memory.
  if ((loaded == 0) != (db_size > 0)) fail("cache memory load", std::to_string(db_size).c_str());
  db_handle* reopened = db_open(file.path());
  if (reopened == nullptr) fail("db_open", file.path());
  if (db_set_lookup_mode(reopened, LOOKUP_CACHE_MEMORY) != loaded) fail("second cache memory load", "");
  if (reopened->header.ipv4_table_base != plain->header.ipv4_table_base ||
      reopened->header.ipv6_index_base != plain->header.ipv6_index_base ||
      reopened->header.ipv4_row_count != plain->header.ipv4_row_count ||
      reopened->header.column_count != plain->header.column_count) {
    fail("header values differ", "reopened");
  }

  // The same image searched through a structure built from it, whatever the
  // file's size, of a kind of tables the input chooses: it must answer as
  // the rows do.
  constexpr detail::structure_tables KINDS[] = {detail::BOTH_TABLES, detail::HOT_TABLES, detail::BLOCK_TABLES};
  detail::search_index::view view;
  uint8_t* structure = loaded == 0 ? detail::build_unbounded_search_index(cached->file.image, cached->file.image_size,
                                                                          view, KINDS[size % 3])
                                   : nullptr;
  db_handle* indexed = db_open(file.path());
  if (indexed == nullptr) fail("db_open", file.path());
  if (db_set_lookup_mode(indexed, LOOKUP_CACHE_MEMORY) != loaded) fail("third cache memory load", "");
  if (structure != nullptr) indexed->file.search = view;

  // Where the system offers shared memory.
  static const std::string area = "/VorlaxenFuzz" + std::to_string(::getpid());
  db_options shared_options;
  shared_options.area_name = area.c_str();
  shared_options.search_structure = search_structure_choice::always;
  db_delete_shm(nullptr, &shared_options);
  db_handle* shared = db_open(file.path(), nullptr, &shared_options);
  if (shared == nullptr) fail("db_open", file.path());
  const bool in_area = db_set_lookup_mode(shared, LOOKUP_SHARED_MEMORY) == 0;

  static const uint32_t masks[] = {MASK_ALL,          0,           MASK_COUNTRY_SHORT, MASK_COUNTRY_LONG,
                                   MASK_PROXY_STATUS, MASK_THREAT, MASK_PROXY_TYPE,    0xFFFFFFFFu};
  static const char* const fixed[] = {"1.2.3.4",      "255.255.255.255",
                                      "0.0.0.0",      "::ffff:10.0.0.1",
                                      "2001:db8::1",  "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff",
                                      "2002:a00:1::", "::"};
  for (uint32_t mask : masks) {
    proxy_record* a = db_query(plain, text, text_size, mask);
    proxy_record* b = db_query(cached, text, text_size, mask);
    proxy_record* c = db_query(reopened, text, text_size, mask);
    proxy_record* d = db_query(indexed, text, text_size, mask);
    compare_records(a, b, std::string(text, text_size) + " mask " + std::to_string(mask));
    compare_records(a, c, std::string(text, text_size) + " mask " + std::to_string(mask) + " reopened");
    compare_records(a, d, std::string(text, text_size) + " mask " + std::to_string(mask) + " search structure");
    if (in_area) {
      proxy_record* e = db_query(shared, text, text_size, mask);
      compare_records(a, e, std::string(text, text_size) + " mask " + std::to_string(mask) + " shared area");
      record_free(e);
    }
    record_free(d);
    record_free(a);
    record_free(b);
    record_free(c);
  }
  for (const char* address : fixed) {
    proxy_record* a = db_get_all(plain, address);
    proxy_record* b = db_get_all(cached, address);
    proxy_record* c = db_get_all(reopened, address);
    proxy_record* d = db_get_all(indexed, address);
    compare_records(a, b, address);
    compare_records(a, c, address);
    compare_records(a, d, address);
    if (in_area) {
      proxy_record* e = db_get_all(shared, address);
      compare_records(a, e, std::string(address) + " shared area");
      record_free(e);
    }
    record_free(d);
    record_free(a);
    record_free(b);
    record_free(c);
  }
  for (uint32_t mask : {MASK_ALL, MASK_COUNTRY_SHORT, MASK_PROXY_STATUS}) {
    compare_batch(plain, text, text_size, fixed, std::size(fixed), mask, "file I/O");
    compare_batch(cached, text, text_size, fixed, std::size(fixed), mask, "cache memory");
    compare_batch(indexed, text, text_size, fixed, std::size(fixed), mask, "search structure");
    if (in_area) compare_batch(shared, text, text_size, fixed, std::size(fixed), mask, "shared area");
  }
  // Positions near the header values, the end of the file and 2^31/2^32.
  const uint32_t positions[] = {0,
                                1,
                                static_cast<uint32_t>(db_size),
                                static_cast<uint32_t>(db_size) + 1,
                                plain->header.ipv4_table_base,
                                plain->header.ipv6_table_base,
                                plain->header.ipv4_index_base,
                                0x7FFFFFF8u,
                                0x80000000u,
                                0xFFFFFFF8u,
                                take_u32(data, size, 1),
                                take_u32(data, size, 5)};
  for (uint32_t p : positions) {
    compare_readers(plain->file, cached->file, p);
    compare_readers(plain->file, reopened->file, p);
  }

  db_close(plain);
  db_close(cached);
  db_close(reopened);
  indexed->file.search = detail::search_index::view{};
  db_close(indexed);
  std::free(structure);
  // The name first, so that the mapping goes with the handle.
  db_delete_shm(nullptr, &shared_options);
  db_close(shared);
  return 0;
}
