// Records: which column holds which field for each database type, and how a
// record is built from a range row.
//
// A record is one heap block: the structure followed by its twelve strings,
// each with its own bytes, so a lookup costs one allocation and record_free
// one release.
#include <cstdlib>
#include <cstring>

#include "source.h"
#include "vorlaxen.h"

namespace vorlaxen {

namespace {

// The twelve text fields in record order (proxy_status, which has no column,
// is not among them).
enum text_field { F_COUNTRY_SHORT, F_COUNTRY_LONG, F_REGION, F_CITY, F_ISP, F_PROXY_TYPE,
                  F_DOMAIN, F_USAGE_TYPE, F_ASN, F_AS, F_LAST_SEEN, F_THREAT, TEXT_FIELDS };

constexpr uint32_t field_mask[TEXT_FIELDS] = {
    MASK_COUNTRY_SHORT, MASK_COUNTRY_LONG, MASK_REGION, MASK_CITY,
    MASK_ISP,           MASK_PROXY_TYPE,   MASK_DOMAIN, MASK_USAGE_TYPE,
    MASK_ASN,           MASK_AS,           MASK_LAST_SEEN, MASK_THREAT};

constexpr int MAX_KNOWN_TYPE = 10;

// Column (1-based) of each stored field by database type; 0: not stored.
// country_short and country_long share the country column.
constexpr uint8_t column_positions[TEXT_FIELDS][MAX_KNOWN_TYPE + 1] = {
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

constexpr const char* STATUS_UNKNOWN = "-1";
constexpr const char* STATUS_NOT_PROXY = "0";
constexpr const char* STATUS_PROXY = "1";
constexpr const char* STATUS_DATA_CENTER = "2";

constexpr size_t NOT_SUPPORTED_SIZE = sizeof("NOT SUPPORTED") - 1;

uint8_t column_of(int type, text_field f) {
  return type <= MAX_KNOWN_TYPE ? column_positions[f][type] : 0;
}

// Field texts gathered before the record is allocated.
struct draft {
  detail::text_view text[TEXT_FIELDS];
  bool filled[TEXT_FIELDS] = {};
  uint8_t scratch[TEXT_FIELDS][256];
  const char* proxy_status = STATUS_UNKNOWN;

  void set(text_field f, detail::text_view t) {
    text[f] = t;
    filled[f] = true;
  }
  void set_not_supported(text_field f) { set(f, {NOT_SUPPORTED, NOT_SUPPORTED_SIZE}); }
};

bool equals(detail::text_view t, const char* s) {
  const size_t n = std::strlen(s);
  return t.size == n && std::memcmp(t.data, s, n) == 0;
}

char** slot(proxy_record* r, text_field f) {
  char** slots[TEXT_FIELDS] = {&r->country_short, &r->country_long, &r->region,    &r->city,
                               &r->isp,           &r->proxy_type,   &r->domain,    &r->usage_type,
                               &r->asn,           &r->as,           &r->last_seen, &r->threat};
  return slots[f];
}

// One block: the structure, then each string with its terminating zero.
proxy_record* assemble(const draft& d) {
  size_t size = sizeof(proxy_record);
  for (const auto& t : d.text) size += t.size + 1;
  auto* record = static_cast<proxy_record*>(std::malloc(size));
  if (record == nullptr) return nullptr;
  char* out = reinterpret_cast<char*>(record + 1);
  for (int f = 0; f < TEXT_FIELDS; ++f) {
    std::memcpy(out, d.text[f].data, d.text[f].size);
    out[d.text[f].size] = '\0';
    *slot(record, static_cast<text_field>(f)) = out;
    out += d.text[f].size + 1;
  }
  record->proxy_status = d.proxy_status;
  return record;
}

}  // namespace

proxy_record* read_record(const db_handle* handle, uint32_t row_position, uint32_t mask) {
  const db_file& file = handle->file;
  const int type = handle->database_type;
  draft d;

  auto read_field = [&](text_field f) {
    const uint32_t column = column_of(type, f);
    uint32_t offset = read_u32(file, row_position + 4 * (column - 1));
    if (f == F_COUNTRY_LONG) offset += 3;
    d.set(f, detail::read_text(file, offset, d.scratch[f]));
  };

  if ((mask & MASK_PROXY_STATUS) != 0 && column_of(type, F_COUNTRY_SHORT) != 0) {
    read_field(F_COUNTRY_SHORT);
    if (equals(d.text[F_COUNTRY_SHORT], "-")) {
      d.proxy_status = STATUS_NOT_PROXY;
    } else {
      if (column_of(type, F_PROXY_TYPE) != 0) {
        read_field(F_PROXY_TYPE);
      } else {
        d.set_not_supported(F_PROXY_TYPE);
      }
      const detail::text_view proxy_type = d.text[F_PROXY_TYPE];
      d.proxy_status = equals(proxy_type, "DCH") || equals(proxy_type, "SES") ? STATUS_DATA_CENTER
                                                                               : STATUS_PROXY;
    }
  }

  for (int i = 0; i < TEXT_FIELDS; ++i) {
    const auto f = static_cast<text_field>(i);
    if (d.filled[f]) continue;
    if ((mask & field_mask[f]) != 0 && column_of(type, f) != 0) {
      read_field(f);
    } else {
      d.set_not_supported(f);
    }
  }
  return assemble(d);
}

proxy_record* make_error_record(const char* message) {
  draft d;
  const detail::text_view text{message, std::strlen(message)};
  for (int f = 0; f < TEXT_FIELDS; ++f) d.set(static_cast<text_field>(f), text);
  return assemble(d);
}

void record_free(proxy_record* record) { std::free(record); }

}  // namespace vorlaxen
