// Downloads over HTTPS only, with the peer's certificate verified, bounded
// in time (connecting, the whole try, and a stall), retried after failures
// that may pass. What is fetched is data: it is written to a file or kept
// in memory, never run.
#ifndef VORLAXEN_TOOLS_UPDATE_DOWNLOAD_H
#define VORLAXEN_TOOLS_UPDATE_DOWNLOAD_H

#include <cstdint>
#include <string>

#include "update_config.h"

namespace vorlaxen::update {

struct download_result {
  bool ok = false;
  std::string error;  // why not, for the summary
  int tries = 0;
  uint64_t bytes = 0;
  bool write_failed = false;  // the file could not take the bytes (a full disk)
};

// Sets libcurl up once for the process; false when it cannot.
bool start_downloads();

// The URL into the open file fd (truncated before each try), at most
// max_bytes bytes.
download_result download_to_file(const config& c, const std::string& url, int fd, uint64_t max_bytes);
// The URL into text, at most max_bytes bytes.
download_result download_to_text(const config& c, const std::string& url, std::string& text, uint64_t max_bytes);

// Set from a signal handler: downloads stop at once and give a failure.
void stop_downloads();

}  // namespace vorlaxen::update

#endif
