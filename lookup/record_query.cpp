// The allocating record API: db_query's answer made into a record.
#include <cstring>

#include "rows.h"
#include "vorlaxen.h"
#include "vorlaxen_records.h"

namespace vorlaxen {

namespace {

// A record for an answer, or null for no row (or when memory ran out).
proxy_record* record_for(const query_answer& answer) {
  switch (answer.kind) {
    case answer_kind::row: return detail::record_of(answer);
    case answer_kind::invalid_address: return make_error_record(INVALID_IP_ADDRESS);
    case answer_kind::ipv6_missing: return make_error_record(IPV6_MISSING);
    case answer_kind::no_row: break;
  }
  return nullptr;
}

}  // namespace

proxy_record* db_query(db_handle* handle, const char* text, uint32_t mask) {
  const size_t length = text == nullptr ? 0 : std::strlen(text);
  return db_query(handle, text == nullptr ? "" : text, length, mask);
}

proxy_record* db_query(db_handle* handle, const char* text, size_t length, uint32_t mask) {
  query_answer answer;
  db_query_answer(handle, text, length, mask, answer);
  return record_for(answer);
}

}  // namespace vorlaxen
