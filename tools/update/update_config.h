// The updater's configuration file: one "key = value" a line, # comments.
#ifndef VORLAXEN_TOOLS_UPDATE_CONFIG_H
#define VORLAXEN_TOOLS_UPDATE_CONFIG_H

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vorlaxen::update {

struct config {
  // Where the data comes from: a database file, or CSV files that
  // vorlaxen-build turns into one (with build_options).
  std::string url;
  std::vector<std::string> csv_urls;
  std::vector<std::string> build_options;
  // The expected SHA-256 (64 hex digits), or a URL of a checksum file in
  // sha256sum's form; checksum_none when the operator chose no checksum.
  std::string sha256;
  std::string sha256_url;
  bool checksum_none = false;
  // The live file and what it is given; -1 and mode 0: as the live file has
  // them (the running user's and 0644 for a first file).
  std::string path;
  uid_t owner = static_cast<uid_t>(-1);
  gid_t group = static_cast<gid_t>(-1);
  mode_t mode = 0;
  bool keep_previous = true;
  // Downloads.
  long timeout_seconds = 600;  // one try, all of it
  long connect_timeout_seconds = 30;
  long stall_seconds = 60;      // no byte for this long ends a try
  int retries = 3;              // further tries after a failure that may pass
  long retry_wait_seconds = 5;  // before the first retry, doubled each time
  std::string ca_file;          // trust this CA bundle instead of the system's
  // The functions' shared area, removed when it was filled from the
  // replaced file; empty: none.
  std::string shared_area = "/Vorlaxen_Shm";
};

// Reads the file at path; false with a message naming the line.
bool read_config(const std::string& path, config& out, std::string& error);
// Parses the configuration text; source names it in messages.
bool parse_config(const std::string& text, const std::string& source, config& out, std::string& error);

}  // namespace vorlaxen::update

#endif
