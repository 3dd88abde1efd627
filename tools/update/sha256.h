// SHA-256 (FIPS 180-4), for the checksums that data providers publish beside
// their files (sha256sum's form).
#ifndef VORLAXEN_TOOLS_UPDATE_SHA256_H
#define VORLAXEN_TOOLS_UPDATE_SHA256_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace vorlaxen::update {

class sha256 {
 public:
  sha256();
  void add(const void* data, size_t size);
  // The digest as 64 lower-case hex digits; the object is spent afterwards.
  std::string hex();

 private:
  void block(const uint8_t* p);
  uint32_t state_[8];
  uint8_t buffer_[64];
  size_t buffered_ = 0;
  uint64_t total_ = 0;
};

// The SHA-256 of the file at path, or false with errno set.
bool sha256_of_file(const std::string& path, std::string& hex);

}  // namespace vorlaxen::update

#endif
