// A database large enough that filling the shared area from it takes a
// while, with an answer per row that the tests can predict.
#ifndef VORLAXEN_LOOKUP_TESTS_RELIABILITY_BIG_DATABASE_H
#define VORLAXEN_LOOKUP_TESTS_RELIABILITY_BIG_DATABASE_H

#include <cstdint>
#include <string>
#include <vector>

namespace vorlaxen::test {

// Row r starts at r * 4096 and its city is "C<r>"; type 10, with indexes.
// The other texts carry the tag: tags of equal length give files of equal
// size that answer differently.
std::vector<uint8_t> big_database(uint32_t rows, const std::string& tag = "R");
std::string big_city(uint32_t row);
std::string big_address(uint32_t row);  // an address inside row r

// The exit codes of a child that checks what it answers (0: all correct).
enum child_result : int {
  CHILD_OK = 0,
  CHILD_OPEN_FAILED = 10,
  CHILD_MODE_REFUSED = 11,
  CHILD_NOT_SHARED = 12,
  CHILD_IMAGE_DIFFERS = 13,
  CHILD_WRONG_ANSWER = 14,
};

// Opens the file, loads shared memory, and checks that the image is the
// file byte for byte and that sampled rows answer as they should.
int load_shared_and_check(const std::string& path, const std::vector<uint8_t>& file, uint32_t rows);

}  // namespace vorlaxen::test

#endif
