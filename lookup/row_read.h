// File bytes that a search has already read, handed to the row's reader so
// that a row's columns cost no second read in file I/O mode.
#ifndef VORLAXEN_LOOKUP_ROW_READ_H
#define VORLAXEN_LOOKUP_ROW_READ_H

#include <cstddef>
#include <cstdint>

#include "vorlaxen.h"

namespace vorlaxen::detail {

// The bytes at file offsets [start, start + asked) were asked for; the
// first got of them exist, the rest lie past the end of the file.
struct read_window {
  const uint8_t* bytes = nullptr;
  uint64_t start = 0;
  uint64_t asked = 0;
  uint64_t got = 0;

  bool covers(uint64_t off, uint64_t n) const {
    return bytes != nullptr && off >= start && off - start + n <= asked;
  }
  // The 32-bit value at off, which covers() must accept; 0 when any of its
  // bytes is missing.
  uint32_t u32(uint64_t off) const {
    const uint64_t i = off - start;
    if (i + 4 > got) return 0;
    const uint8_t* b = bytes + i;
    return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
           static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
  }
};

// The answer for the row at row_position, taking the columns from row where
// it holds them.
void read_row(const db_handle* handle, uint32_t row_position, uint32_t mask, const read_window* row,
              query_answer& out);

// An answer of an error kind, whose every text field answer_text gives as
// the kind's message.
void set_error(query_answer& out, answer_kind kind);

// A record holding an answer of kind row; null when memory ran out.
proxy_record* record_of(const query_answer& answer);

}  // namespace vorlaxen::detail

#endif
