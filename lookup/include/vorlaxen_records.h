// The allocating record API over db_query_answer: a lookup gives a record
// of thirteen strings that outlives the handle. For callers that keep
// results (tests, benchmarks, fuzz targets); the PHP module copies answers
// out at once and uses db_query_answer.
#ifndef VORLAXEN_LOOKUP_VORLAXEN_RECORDS_H
#define VORLAXEN_LOOKUP_VORLAXEN_RECORDS_H

#include <cstddef>
#include <cstdint>

#include "vorlaxen.h"

namespace vorlaxen {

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

proxy_record* make_error_record(const char* message);
void record_free(proxy_record* record);

// A record, an error record, or null when no row holds the address (or
// memory ran out).
proxy_record* db_query(db_handle* handle, const char* text, uint32_t mask);
proxy_record* db_query(db_handle* handle, const char* text, size_t length, uint32_t mask);
#define VORLAXEN_GETTER(name, mask)                                                                       \
  inline proxy_record* name(db_handle* handle, const char* text) { return db_query(handle, text, mask); } \
  inline proxy_record* name(db_handle* handle, const char* text, size_t length) {                         \
    return db_query(handle, text, length, mask);                                                          \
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

}  // namespace vorlaxen

#endif
