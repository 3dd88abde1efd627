// Opening and closing a database file, and the readers through which every
// byte of it is read.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <new>

#include "source.h"
#include "vorlaxen.h"

namespace vorlaxen {

using detail::fetch;
using detail::load_u32;

namespace {

constexpr uint32_t API_VERSION = 30200;  // 3.2.0
constexpr size_t HEADER_SIZE = 29;

void report_open_failure(const char* path) {
  std::printf("Vorlaxen library error in opening database %s.\n", path);
  std::fflush(stdout);
}

// Only regular files are databases: a directory would open and answer
// nothing, and a FIFO or device could block the process forever.
int open_database_file(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return -1;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

namespace detail {

void read_header(db_handle* handle) {
  // One read of the header; a value whose bytes are missing is 0, exactly as
  // the single readers give it.
  uint8_t header[HEADER_SIZE] = {};
  const size_t got = fetch(handle->file, 0, header, HEADER_SIZE);
  auto u8 = [&](size_t off) -> uint8_t { return off < got ? header[off] : 0; };
  auto u32 = [&](size_t off) -> uint32_t { return off + 4 <= got ? load_u32(header + off) : 0; };
  handle->database_type = u8(0);
  handle->column_count = u8(1);
  handle->year = u8(2);
  handle->month = u8(3);
  handle->day = u8(4);
  handle->ipv4_row_count = u32(5);
  handle->ipv4_table_base = u32(9);
  handle->ipv6_row_count = u32(13);
  handle->ipv6_table_base = u32(17);
  handle->ipv4_index_base = u32(21);
  handle->ipv6_index_base = u32(25);
}

}  // namespace detail

db_handle* db_open(const char* path) {
  if (path == nullptr) path = "";
  const int fd = open_database_file(path);
  if (fd < 0) {
    report_open_failure(path);
    return nullptr;
  }
  db_handle* handle = new (std::nothrow) db_handle;
  if (handle == nullptr) {
    ::close(fd);
    report_open_failure(path);
    return nullptr;
  }
  handle->file.fd = fd;

  detail::read_header(handle);
  return handle;
}

int db_close(db_handle* handle) {
  if (handle == nullptr) return 0;
  release_storage(handle);
  delete handle;
  return 0;
}

uint32_t db_api_version() { return API_VERSION; }

uint8_t read_u8(const db_file& file, uint32_t position) {
  uint8_t b = 0;
  fetch(file, static_cast<uint32_t>(position - 1), &b, 1);
  return b;
}

uint32_t read_u32(const db_file& file, uint32_t position) {
  uint8_t b[4];
  if (fetch(file, static_cast<uint32_t>(position - 1), b, 4) < 4) return 0;
  return load_u32(b);
}

uint8_t* read_u128(uint8_t destination[16], const db_file& file, uint32_t position) {
  uint8_t stored[16] = {};
  if (position >= 1 && static_cast<uint64_t>(position - 1) + 15 <= detail::MAX_OFFSET) {
    // The sixteen bytes are contiguous: one read; a missing byte is 0.
    fetch(file, position - 1, stored, 16);
  } else {
    // Positions wrap around 2^32 or leave the addressable range: byte by byte.
    for (uint32_t i = 0; i < 16; ++i) stored[i] = read_u8(file, position + i);
  }
  for (int i = 0; i < 16; ++i) destination[i] = stored[15 - i];
  return destination;
}

char* read_str(const db_file& file, uint32_t offset) {
  uint8_t scratch[256];
  const detail::text_view text = detail::read_text(file, offset, scratch);
  char* out = static_cast<char*>(std::malloc(text.size + 1));
  if (out == nullptr) return nullptr;
  std::memcpy(out, text.data, text.size);
  out[text.size] = '\0';
  return out;
}

}  // namespace vorlaxen
