// The few system differences the tools meet: where the address-text calls
// come from, and descriptor flags and file kinds that Windows does not have
// (there a database or CSV file can be neither a terminal nor a FIFO that
// blocks an open). Every file the tools open carries O_CLOEXEC, which on
// Windows also opens it as bytes: the C runtime's text mode would end a
// read at the first byte 0x1A and turn CR LF into LF.
#ifndef VORLAXEN_TOOLS_COMMON_SYSTEM_COMPAT_H
#define VORLAXEN_TOOLS_COMMON_SYSTEM_COMPAT_H

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

// Winsock before windows.h, which would bring the old winsock.h.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>
#ifndef O_CLOEXEC
#define O_CLOEXEC (_O_NOINHERIT | _O_BINARY)
#endif
#ifndef O_NONBLOCK
#define O_NONBLOCK 0
#endif
#ifndef O_NOCTTY
#define O_NOCTTY 0
#endif
#ifndef S_ISSOCK
#define S_ISSOCK(mode) 0
#endif
#include <ctime>
inline struct tm* localtime_r(const time_t* t, struct tm* out) { return localtime_s(out, t) == 0 ? out : nullptr; }
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#endif

#include <string>

namespace vorlaxen::tools {

// Whether a shared area of the name ("/Vorlaxen_Shm") exists now; on
// Windows, where it is the named mapping Local\Vorlaxen_Shm, only while a
// process holds it.
inline bool named_area_exists(const char* name) {
#ifdef _WIN32
  const std::string object = std::string("Local\\") + (name[0] == '/' ? name + 1 : name);
  const HANDLE mapping = ::OpenFileMappingA(FILE_MAP_READ, FALSE, object.c_str());
  if (mapping == nullptr) return ::GetLastError() != ERROR_FILE_NOT_FOUND;
  ::CloseHandle(mapping);
  return true;
#else
  // Without O_NONBLOCK a FIFO at the name would block the open for ever.
  const int fd = ::shm_open(name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY, 0);
  if (fd < 0) return errno != ENOENT;
  ::close(fd);
  return true;
#endif
}

}  // namespace vorlaxen::tools

#endif
