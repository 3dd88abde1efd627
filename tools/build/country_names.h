// Country names by two-letter code, read from the ISO 3166-1 list that
// Debian's iso-codes package keeps as JSON
// (/usr/share/iso-codes/json/iso_3166-1.json).
#ifndef VORLAXEN_TOOLS_BUILD_COUNTRY_NAMES_H
#define VORLAXEN_TOOLS_BUILD_COUNTRY_NAMES_H

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vorlaxen::build {

class country_names {
 public:
  // Reads the list: an object whose "3166-1" array holds objects with
  // "alpha_2" and "name". false with a message for a file that cannot be
  // read or does not hold such a list.
  bool load(const std::string& path, std::string& error);
  // Parses the same from text in memory.
  bool parse(std::string_view json, std::string& error);

  // The name of a code; an empty view for a code the list lacks.
  std::string_view name(std::string_view code) const;
  size_t size() const { return names_.size(); }

 private:
  static size_t slot(std::string_view code) {
    return static_cast<size_t>(static_cast<unsigned char>(code[0])) << 8 | static_cast<unsigned char>(code[1]);
  }
  std::vector<std::string> names_;
  std::vector<int32_t> by_code_;  // 65536 slots for two bytes, -1: none
};

}  // namespace vorlaxen::build

#endif
