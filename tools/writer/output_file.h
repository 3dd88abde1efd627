// Replacing an output file the safe way: a temporary file beside it, renamed
// over it, and only ever over a regular file.
#ifndef VORLAXEN_TOOLS_WRITER_OUTPUT_FILE_H
#define VORLAXEN_TOOLS_WRITER_OUTPUT_FILE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vorlaxen::writer {

// Whether path may be written: it does not exist, it is a regular file, or it
// is a symbolic link to a regular file (the link itself is then replaced, as
// a rename over it does; its target is left as it is). Anything else (a
// directory, FIFO, device, socket, a link to one or to nothing) is refused,
// so no write can reach a device or a pipe. false with a message.
bool check_output_path(const std::string& path, std::string& error);

// Writes the bytes to a new temporary file beside path and renames it over
// path. A file that is replaced keeps its permission bits, and its owner and
// group where the process may set them (as root; otherwise the group where
// the process belongs to it); a new file has mode 0666 less the umask.
// Leaves nothing behind on failure.
bool replace_file(const std::string& path, const uint8_t* data, size_t size, std::string& error);

// The same for a file made of pieces, written one after another.
struct byte_span {
  const uint8_t* data;
  size_t size;
};
bool replace_file(const std::string& path, const std::vector<byte_span>& pieces, std::string& error);

// Makes SIGINT, SIGTERM and SIGHUP remove the temporary file that
// replace_file is writing, then end the process by the same signal. For
// programs (it sets process-wide signal handlers); a signal that the process
// ignores stays ignored.
void remove_temporary_on_signals();

}  // namespace vorlaxen::writer

#endif
