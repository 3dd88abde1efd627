// Reading a database file for the tools: never blocks on what the path
// names, and takes only regular files.
#ifndef VORLAXEN_TOOLS_CHECK_DATABASE_FILE_H
#define VORLAXEN_TOOLS_CHECK_DATABASE_FILE_H

#include <cstdint>
#include <string>
#include <vector>

namespace vorlaxen::check {

// Reads at most limit bytes of the file at path into bytes; size is the
// file's whole size (what was read, when the file shrank meanwhile). The
// open does not block (a FIFO or device would otherwise wait for ever), and
// anything but a regular file is refused: false with a short reason ("is a
// directory", "is a FIFO", or the system's message).
bool read_database_file(const std::string& path, uint64_t limit, std::vector<uint8_t>& bytes, uint64_t& size,
                        std::string& error);

}  // namespace vorlaxen::check

#endif
