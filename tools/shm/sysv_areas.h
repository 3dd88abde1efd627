// The plain-PHP package's System V areas (one per database file and user,
// each holding a mark of the file it copies and then the file's bytes), as
// vorlaxen-shm --system-v lists and removes them. Another user's areas are
// seen by root only.
#ifndef VORLAXEN_TOOLS_SYSV_AREAS_H
#define VORLAXEN_TOOLS_SYSV_AREAS_H

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vorlaxen::shm {

// Where the system lists its System V areas.
constexpr const char* SYSV_LIST = "/proc/sysvipc/shm";

// What an area's mark says (areas of the package only).
struct sysv_mark {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t file_size = 0;
  int64_t modified = 0;
  int64_t changed = 0;
  int64_t filled = 0;  // the second the area was filled
  std::string path;    // the path it was filled for
  bool complete = false;
  uint64_t start = 0;  // where the file's bytes start
};

struct sysv_area {
  int32_t key = 0;
  int id = 0;
  uid_t uid = 0;
  uid_t creator = 0;
  std::string user;  // "" when the uid has no user name
  uint32_t mode = 0;
  uint64_t size = 0;
  uint64_t attached = 0;
  sysv_mark mark;
  // Whether the path names the file the area copies now (device and inode).
  bool file_at_path = false;
  std::vector<std::string> notes;  // what an operator should know about it
};

// The mark at the start of an area's bytes, or false where there is none
// (another program's area, or a damaged one).
bool parse_sysv_mark(std::string_view bytes, uint64_t area_size, sysv_mark& mark);

// The package's areas of this user (as root, of every user) by key, each
// attached read-only for a moment to read its mark; false with a message
// when the system's list cannot be read.
bool list_sysv_areas(std::vector<sysv_area>& areas, std::string& error);

// Removes the area under the key when it is one of the package's (the
// system frees it when the last process that uses it lets go): 0, or an
// errno (ENOENT: no area of the package under the key).
int remove_sysv_area(int32_t key);

// A key as listed ("0x" and eight hexadecimal digits), and back; false when
// the argument is no such key.
std::string sysv_key_text(int32_t key);
bool sysv_key_from_argument(std::string_view argument, int32_t& key);

// vorlaxen-shm --system-v: the command line without the option.
int sysv_main(const std::vector<std::string>& args);

}  // namespace vorlaxen::shm

#endif
