// The thirteen fields of an answer and their one numbering: the twelve
// stored text fields (format::text_field, the order of the format's column
// table and of the names), the record order (the derived proxy status
// sixth: proxy_record, query_answer::text, answer_text), and the field
// masks (bit i selects record field i + 1). Every conversion between them
// is one of the functions here.
#ifndef VORLAXEN_LOOKUP_FIELDS_H
#define VORLAXEN_LOOKUP_FIELDS_H

#include <cstdint>

namespace vorlaxen {

namespace format {

// The twelve stored text fields in record order (the proxy status, the
// record's sixth field, is derived and has no column).
enum text_field : int {
  COUNTRY_SHORT,
  COUNTRY_LONG,
  REGION,
  CITY,
  ISP,
  PROXY_TYPE,
  DOMAIN,
  USAGE_TYPE,
  ASN,
  AS,
  LAST_SEEN,
  THREAT,
  TEXT_FIELDS
};

// The fields' names, the same in every tool, in the builder's CSV columns
// and in PHP's arrays: the stored text fields by text_field, and the
// derived proxy status, which PHP gives as an integer.
constexpr const char* FIELD_NAMES[TEXT_FIELDS] = {
    "country_short", "country_long", "region", "city", "isp",       "proxy_type",
    "domain",        "usage_type",   "asn",    "as",   "last_seen", "threat",
};
constexpr const char* PROXY_STATUS_NAME = "is_proxy";

}  // namespace format

// Record order: the text fields with the proxy status before the proxy type.
constexpr int RECORD_FIELDS = format::TEXT_FIELDS + 1;
constexpr int STATUS_INDEX = format::PROXY_TYPE;

// Where text field f stands in record order.
constexpr int record_index(int f) { return f < STATUS_INDEX ? f : f + 1; }
// The text field at a record index other than STATUS_INDEX.
constexpr int text_field_at(int index) { return index < STATUS_INDEX ? index : index - 1; }

// The mask bit of the field at a record index, and of text field f.
constexpr uint32_t mask_bit(int index) { return uint32_t{1} << index; }
constexpr uint32_t mask_of(format::text_field f) { return mask_bit(record_index(f)); }

// Text field f in a set of text fields.
constexpr uint16_t field_bit(format::text_field f) { return static_cast<uint16_t>(1u << f); }

// Sets of text fields (bit f: text field f) and masks (bit i: record
// index i), each the other's image; the proxy status has no text field.
constexpr uint32_t BELOW_STATUS = mask_bit(STATUS_INDEX) - 1;
constexpr uint32_t TEXT_FIELD_BITS = (uint32_t{1} << format::TEXT_FIELDS) - 1;
constexpr uint16_t text_fields_of_mask(uint32_t mask) {
  return static_cast<uint16_t>((mask & BELOW_STATUS) | ((mask >> 1) & TEXT_FIELD_BITS & ~BELOW_STATUS));
}
constexpr uint32_t mask_of_text_fields(uint16_t fields) {
  return (fields & BELOW_STATUS) | static_cast<uint32_t>(fields & ~BELOW_STATUS) << 1;
}

// Field masks: bit n - 1 selects record field n.
constexpr uint32_t MASK_COUNTRY_SHORT = mask_of(format::COUNTRY_SHORT);
constexpr uint32_t MASK_COUNTRY_LONG = mask_of(format::COUNTRY_LONG);
constexpr uint32_t MASK_REGION = mask_of(format::REGION);
constexpr uint32_t MASK_CITY = mask_of(format::CITY);
constexpr uint32_t MASK_ISP = mask_of(format::ISP);
constexpr uint32_t MASK_PROXY_STATUS = mask_bit(STATUS_INDEX);
constexpr uint32_t MASK_PROXY_TYPE = mask_of(format::PROXY_TYPE);
constexpr uint32_t MASK_DOMAIN = mask_of(format::DOMAIN);
constexpr uint32_t MASK_USAGE_TYPE = mask_of(format::USAGE_TYPE);
constexpr uint32_t MASK_ASN = mask_of(format::ASN);
constexpr uint32_t MASK_AS = mask_of(format::AS);
constexpr uint32_t MASK_LAST_SEEN = mask_of(format::LAST_SEEN);
constexpr uint32_t MASK_THREAT = mask_of(format::THREAT);
constexpr uint32_t MASK_ALL = mask_bit(RECORD_FIELDS) - 1;
// The values callers (and PHP's constants) depend on.
static_assert(MASK_COUNTRY_SHORT == 0x0001 && MASK_PROXY_STATUS == 0x0020 && MASK_PROXY_TYPE == 0x0040 &&
                  MASK_THREAT == 0x1000 && MASK_ALL == 0x1FFF,
              "the field masks' values");
static_assert(text_fields_of_mask(MASK_ALL) == TEXT_FIELD_BITS &&
                  mask_of_text_fields(TEXT_FIELD_BITS) == (MASK_ALL & ~MASK_PROXY_STATUS),
              "the text fields and the masks map onto each other");

}  // namespace vorlaxen

#endif
