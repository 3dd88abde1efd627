/*
 * Builds a database whose answers follow from the row number, then checks a shared-memory load
 * against it. Writer and checker both take the city from big_city, and big_address supplies the
 * query, so no list of expected answers is kept. The check stops at the first failure and returns
 * its code.
 */
#include "big_database.h"

#include <cstring>

#include "support.h"

namespace vorlaxen::test {

std::string big_city(uint32_t row) { return "C" + std::to_string(row); }

std::string big_address(uint32_t row) {
  const uint32_t a = row * 4096u + 77u;
  return std::to_string(a >> 24) + "." + std::to_string(a >> 16 & 255) + "." + std::to_string(a >> 8 & 255) + "." +
         std::to_string(a & 255);
}

std::vector<uint8_t> big_database(uint32_t rows, const std::string& tag) {
  writer::options o;
  o.database_type = 10;
  writer::database_writer w(o);
  static const char* const countries[] = {"AU", "DE", "US", "-", "JP"};
  static const char* const proxy_types[] = {"PUB", "DCH", "SES", "VPN", "TOR"};
  std::string error;
  for (uint32_t r = 0; r < rows; ++r) {
    // The remainder is one digit, so it adds the same length to every tag.
    writer::field_texts f = tagged_fields(tag + std::to_string(r % 7));
    f[writer::COUNTRY_SHORT] = countries[r % 5];
    f[writer::PROXY_TYPE] = proxy_types[r % 5];
    f[writer::CITY] = big_city(r);
    if (!w.add_ipv4(r * 4096u, f, error)) return {};
  }
  return build_database(w);
}

int load_shared_and_check(const std::string& path, const std::vector<uint8_t>& file, uint32_t rows) {
  db_handle* h = db_open(path.c_str());
  if (h == nullptr) return CHILD_OPEN_FAILED;
  int result = CHILD_OK;
  if (set_mode(h, LOOKUP_SHARED_MEMORY) != 0) {
    result = CHILD_MODE_REFUSED;
  } else if (h->storage_mode != LOOKUP_SHARED_MEMORY || h->file.image == nullptr) {
    result = CHILD_NOT_SHARED;
  } else if (h->file.image_size != file.size() || std::memcmp(h->file.image, file.data(), file.size()) != 0) {
    // Sizes are compared first, which keeps memcmp within both buffers.
    result = CHILD_IMAGE_DIFFERS;
  } else {
    // 60000 rows give step 619, so 97 rows from each end; adding 1 avoids a zero step below 97
    // rows.
    const uint32_t step = rows / 97 + 1;
    for (uint32_t r = 0; r < rows && result == CHILD_OK; r += step) {
      for (uint32_t row : {r, rows - 1 - r}) {
        proxy_record* rec = db_get_city(h, big_address(row).c_str());
        if (rec == nullptr || big_city(row) != rec->city) result = CHILD_WRONG_ANSWER;
        record_free(rec);
      }
    }
  }
  db_close(h);
  return result;
}

}  // namespace vorlaxen::test
