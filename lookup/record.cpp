// Records: a row's answer made into the thirteen strings of a record.
//
// A record is made from an answer as one heap block: the structure, then
// twelve copies of "NOT SUPPORTED", then the texts read, each field with
// bytes of its own. A lookup costs one allocation and record_free one
// release.
#include <cstdlib>
#include <cstring>

#include "format.h"
#include "rows.h"
#include "vorlaxen.h"

namespace vorlaxen {

namespace {

using detail::STATUS_UNKNOWN;
using format::TEXT_FIELDS;

constexpr size_t NOT_SUPPORTED_BYTES = sizeof("NOT SUPPORTED");  // with its zero byte

struct not_supported_copies {
  char text[TEXT_FIELDS][NOT_SUPPORTED_BYTES];
};
constexpr not_supported_copies NOT_SUPPORTED_ALL = {
    {"NOT SUPPORTED", "NOT SUPPORTED", "NOT SUPPORTED", "NOT SUPPORTED", "NOT SUPPORTED", "NOT SUPPORTED",
     "NOT SUPPORTED", "NOT SUPPORTED", "NOT SUPPORTED", "NOT SUPPORTED", "NOT SUPPORTED", "NOT SUPPORTED"}};

char* proxy_record::*const slots[TEXT_FIELDS] = {
    &proxy_record::country_short, &proxy_record::country_long, &proxy_record::region,    &proxy_record::city,
    &proxy_record::isp,           &proxy_record::proxy_type,   &proxy_record::domain,    &proxy_record::usage_type,
    &proxy_record::asn,           &proxy_record::as,           &proxy_record::last_seen, &proxy_record::threat};

// One block: the structure, the "NOT SUPPORTED" copies, then each text of
// filled with its terminating zero. Fields outside filled get their copy.
proxy_record* assemble(const text_ref (&text)[TEXT_FIELDS], uint16_t filled, const char* proxy_status) {
  size_t size = sizeof(proxy_record) + sizeof(not_supported_copies);
  for (unsigned rest = filled; rest != 0; rest &= rest - 1) size += text[__builtin_ctz(rest)].size + 1;
  auto* record = static_cast<proxy_record*>(std::malloc(size));
  if (record == nullptr) return nullptr;
  auto* copies = reinterpret_cast<not_supported_copies*>(record + 1);
  std::memcpy(copies, &NOT_SUPPORTED_ALL, sizeof NOT_SUPPORTED_ALL);
  for (int f = 0; f < TEXT_FIELDS; ++f) record->*slots[f] = copies->text[f];
  char* out = reinterpret_cast<char*>(copies + 1);
  for (unsigned rest = filled; rest != 0; rest &= rest - 1) {
    const int f = __builtin_ctz(rest);
    std::memcpy(out, text[f].data, text[f].size);
    out[text[f].size] = '\0';
    record->*slots[f] = out;
    out += text[f].size + 1;
  }
  record->proxy_status = proxy_status;
  return record;
}

constexpr char NOT_SUPPORTED_TEXT[] = "NOT SUPPORTED";

}  // namespace

namespace detail {

proxy_record* record_of(const query_answer& answer) {
  text_ref text[TEXT_FIELDS];
  uint16_t filled = 0;
  for (unsigned rest = answer.from_row; rest != 0; rest &= rest - 1) {
    const int index = __builtin_ctz(rest);
    const int f = text_field_at(index);
    text[f] = {answer.text[index].data, answer.text[index].size};
    filled = static_cast<uint16_t>(filled | field_bit(static_cast<format::text_field>(f)));
  }
  // The status is one of the zero-terminated STATUS_ constants.
  return assemble(text, filled, answer.proxy_status);
}

void set_row_answer(query_answer& out, const text_ref (&text)[TEXT_FIELDS], uint16_t filled, const char* proxy_status,
                    bool copy) {
  out.kind = answer_kind::row;
  out.proxy_status = proxy_status;
  uint32_t from_row = 0;
  char* bytes = out.bytes;
  for (unsigned rest = filled; rest != 0; rest &= rest - 1) {
    const int f = __builtin_ctz(rest);
    const char* data = text[f].data;
    const size_t size = detail::up_to_zero(data, text[f].size);
    if (copy) {
      std::memcpy(bytes, data, size);
      data = bytes;
      bytes += size;
    }
    out.text[record_index(f)] = {data, static_cast<uint32_t>(size)};
    from_row |= mask_bit(record_index(f));
  }
  out.from_row = from_row;
}

void set_error(query_answer& out, answer_kind kind) {
  out.kind = kind;
  out.from_row = 0;
  out.proxy_status = STATUS_UNKNOWN;
}

}  // namespace detail

const char* record_field(const proxy_record& record, int index) {
  if (index == STATUS_INDEX) return record.proxy_status;
  return record.*slots[text_field_at(index)];
}

text_ref answer_text(const query_answer& answer, int index) {
  auto ref = [](const char* t) { return text_ref{t, static_cast<uint32_t>(std::strlen(t))}; };
  if (index == STATUS_INDEX) return ref(answer.kind == answer_kind::row ? answer.proxy_status : STATUS_UNKNOWN);
  if (answer.kind == answer_kind::invalid_address) return ref(INVALID_IP_ADDRESS);
  if (answer.kind == answer_kind::ipv6_missing) return ref(IPV6_MISSING);
  if ((answer.from_row & 1u << index) != 0) return answer.text[index];
  return ref(NOT_SUPPORTED_TEXT);
}

proxy_record* make_error_record(const char* message) {
  text_ref text[TEXT_FIELDS];
  const text_ref t{message, static_cast<uint32_t>(std::strlen(message))};
  for (auto& each : text) each = t;
  return assemble(text, (1u << TEXT_FIELDS) - 1, STATUS_UNKNOWN);
}

void record_free(proxy_record* record) { std::free(record); }

}  // namespace vorlaxen
