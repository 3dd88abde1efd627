// Looking at an area must never disturb the processes that use it: nothing is
// mapped or written, the lock is only tested (and given back at once), every
// name is opened without blocking, and only regular files are read.
#include "shm_areas.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "shm_layout.h"
#include "vorlaxen.h"

namespace vorlaxen::shm {

namespace {

// The names as the folder lists them, without the leading slash: the one
// area, and the beginning of the areas of one file each, which the user's
// id follows.
const std::string_view MACHINE_AREA = SHARED_MEMORY_NAME + 1;
const std::string PER_FILE_PREFIX = std::string(FILE_AREA_PREFIX + 1) + "_";
constexpr size_t HEADER_SIZE = format::header::SIZE;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

const char* kind_of(mode_t mode) {
  if (S_ISREG(mode)) return "area";
  if (S_ISFIFO(mode)) return "fifo";
  if (S_ISDIR(mode)) return "directory";
  if (S_ISLNK(mode)) return "symbolic link";
  if (S_ISSOCK(mode)) return "socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "device";
  return "other";
}

void take_stat(area_info& a, const struct stat& st) {
  a.kind = kind_of(st.st_mode);
  a.uid = st.st_uid;
  a.mode = st.st_mode & 07777;
  a.size = st.st_size < 0 ? 0 : static_cast<uint64_t>(st.st_size);
}

// The uid that a per-file area's name is made for, or -1 (none, or no number).
int64_t uid_in_name(const std::string& name) {
  if (name == MACHINE_AREA) return -1;
  int64_t uid = 0;
  size_t i = PER_FILE_PREFIX.size();
  for (; i < name.size() && is_digit(name[i]); ++i) {
    uid = uid * 10 + (name[i] - '0');
    if (uid > 0xFFFFFFFFll) return -1;
  }
  return i < name.size() && name[i] == '_' ? uid : -1;
}

void read_header(int fd, uint64_t database_size, area_info& a) {
  uint8_t bytes[HEADER_SIZE] = {};
  const size_t wanted = static_cast<size_t>(std::min<uint64_t>(HEADER_SIZE, database_size));
  size_t got = 0;
  while (got < wanted) {
    const ssize_t r = ::pread(fd, bytes + got, wanted - got, static_cast<off_t>(got));
    if (r > 0) {
      got += static_cast<size_t>(r);
    } else if (r == 0 || errno != EINTR) {
      break;
    }
  }
  // The readers' own header check: what they would refuse is said so.
  const db_header read = db_read_header(bytes, got);
  database_header& h = a.header;
  h.values = read;
  db_failure refused;
  h.sound = db_check_header_values(read, database_size, &refused) == 0;
  if (!h.sound) {
    char reason[256];
    h.problem = db_failure_text(refused, reason, sizeof reason);
  }
  a.has_header = got == HEADER_SIZE;
}

// The structure's block as the area's record places it: its header says
// whether it is of this version and built from the file's bytes there.
void read_search_header(int fd, const shm_layout::area_source& source, area_info& a) {
  a.search_size = source.search_size;
  uint8_t head[SEARCH_STRUCTURE_HEAD_BYTES];
  if (source.search_size < sizeof head ||
      ::pread(fd, head, sizeof head, static_cast<off_t>(source.search_offset)) != static_cast<ssize_t>(sizeof head)) {
    return;
  }
  a.search_serves = source.search_offset % 8 == 0 &&
                    db_search_structure_serves(head, sizeof head, source.search_size, source.database_size);
}

// Whether the name of an area of one file ends in the hashes of the path
// and of the file its record names, as its filler makes them; the one area,
// named for no file, always does. Anyone who may write such an area can put
// another file's record in it.
bool record_matches_name(const std::string& name, const std::string& path, const db_file_identity& file) {
  if (name == MACHINE_AREA) return true;
  char hashes[2 * 17 + 1];
  std::snprintf(hashes, sizeof hashes, "_%016llx_%016llx",
                static_cast<unsigned long long>(shm_layout::name_hash(path.data(), path.size())),
                static_cast<unsigned long long>(shm_layout::identity_hash(file)));
  const size_t n = std::strlen(hashes);
  return path.find('\0') == std::string::npos && name.size() > n && name.compare(name.size() - n, n, hashes) == 0;
}

// Opens a regular file that this process may read, and tells its state by
// the lock and the completion byte.
void inspect(int folder, const struct stat& listed, area_info& a) {
  const int fd = ::openat(folder, a.name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    a.state = area_state::not_shown;
    a.notes.push_back(std::string("cannot be opened: ") + std::strerror(errno));
    return;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    a.state = area_state::not_shown;
    a.notes.push_back(std::string("cannot be examined: ") + std::strerror(errno));
    ::close(fd);
    return;
  }
  take_stat(a, st);
  if (!S_ISREG(st.st_mode) || st.st_dev != listed.st_dev || st.st_ino != listed.st_ino) {
    // Replaced since it was listed: said as it is now, and not read.
    a.state = S_ISREG(st.st_mode) ? area_state::not_shown : area_state::not_an_area;
    if (S_ISREG(st.st_mode)) a.notes.push_back("replaced while it was being listed");
    ::close(fd);
    return;
  }
  if (::flock(fd, LOCK_SH | LOCK_NB) != 0) {
    a.state = errno == EWOULDBLOCK ? area_state::being_filled : area_state::not_shown;
    if (a.state == area_state::not_shown) a.notes.push_back(std::string("cannot be locked: ") + std::strerror(errno));
    ::close(fd);
    return;
  }
  // Under the shared lock nobody fills it, so its size and bytes stay put.
  uint8_t last = 0;
  if (::fstat(fd, &st) == 0) take_stat(a, st);
  const bool complete =
      a.size >= 2 && ::pread(fd, &last, 1, static_cast<off_t>(a.size - 1)) == 1 && last == shm_layout::AREA_COMPLETE;
  a.state = complete ? area_state::complete : area_state::incomplete;
  if (complete) {
    // The record of the file, when the area has one, before its completion
    // byte.
    uint8_t tail[shm_layout::TAIL_ROOM];
    const uint64_t n = shm_layout::tail_length(a.size);
    const bool room = n != 0 && ::pread(fd, tail, static_cast<size_t>(n), static_cast<off_t>(a.size - 1 - n)) ==
                                    static_cast<ssize_t>(n);
    const shm_layout::area_source source = shm_layout::source_of(room ? tail : nullptr, a.size);
    read_header(fd, source.database_size, a);
    read_search_header(fd, source, a);
    if (source.recorded) {
      a.has_file = true;
      a.file_path.assign(source.path, source.path_length);
      a.record_matches_name = record_matches_name(a.name, a.file_path, source.file);
      struct stat now;
      a.file_at_path =
          ::stat(a.file_path.c_str(), &now) == 0 && static_cast<uint64_t>(now.st_dev) == source.file.device &&
          static_cast<uint64_t>(now.st_ino) == source.file.inode &&
          static_cast<uint64_t>(now.st_size) == source.file.size &&
          static_cast<int64_t>(now.st_mtim.tv_sec) * 1000000000 + now.st_mtim.tv_nsec == source.file.modified_ns &&
          static_cast<int64_t>(now.st_ctim.tv_sec) * 1000000000 + now.st_ctim.tv_nsec == source.file.changed_ns;
    }
  }
  ::flock(fd, LOCK_UN);
  ::close(fd);
}

void add_notes(area_info& a) {
  if (a.state == area_state::not_an_area) {
    a.notes.push_back("not an area (a " + a.kind +
                      "): processes that choose shared memory refuse it; remove it by name");
    return;
  }
  const bool machine_area = a.name == MACHINE_AREA;
  if (machine_area && a.uid == 0) {
    a.notes.push_back(
        "owned by root: processes of other users cannot use it (remove it as root: vorlaxen-shm remove /" + a.name +
        ")");
  }
  const int64_t named_for = uid_in_name(a.name);
  // Another user took a name made for this one (anyone who can read the
  // file can compute it): its processes cannot use it, and nothing of theirs
  // ever replaces it.
  const bool taken = named_for >= 0 && static_cast<uid_t>(named_for) != a.uid;
  if (taken) {
    a.notes.push_back("another user's area: named for uid " + std::to_string(named_for) + " but owned by uid " +
                      std::to_string(a.uid) +
                      "; the processes it is named for cannot use it (the database object "
                      "falls back to a private copy): remove it as root (vorlaxen-shm remove /" +
                      a.name + ")");
  }
  if ((a.mode & (S_IWGRP | S_IWOTH)) != 0) {
    a.notes.push_back("writable by other users than its owner: every process refuses it");
  }
  if (a.state == area_state::incomplete) {
    a.notes.push_back(taken ? "incomplete"
                            : "incomplete: its filler stopped before the end; the next process of its owner that "
                              "chooses shared memory replaces it");
  }
  if (a.has_file && !a.record_matches_name) {
    a.notes.push_back(
        "its record names a file its name was not made from (the name's hashes are not those of that path and "
        "file): it is not that file's area, and processes of that file never use it; remove it by name");
  } else if (a.has_file && !a.file_at_path) {
    a.notes.push_back("its file is no longer at that path: the path now names another file, or none");
  }
  if (a.search_size != 0 && !a.search_serves) {
    a.notes.push_back(
        "its search structure is of another version or not of its file: processes search through the file's index");
  }
  if (a.state == area_state::complete && a.has_header && !a.header.sound) {
    a.notes.push_back("holds no sound database: " + a.header.problem);
  }
}

}  // namespace

std::string user_name(uid_t uid) {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  struct passwd pw;
  struct passwd* found = nullptr;
  while (::getpwuid_r(uid, &pw, buffer.data(), buffer.size(), &found) == ERANGE && buffer.size() < (1u << 20)) {
    buffer.resize(buffer.size() * 2);
  }
  return found != nullptr ? std::string(found->pw_name) : std::string();
}

bool is_area_name(std::string_view name) {
  if (name.size() > NAME_MAX || name.find('/') != std::string_view::npos) return false;
  if (name == MACHINE_AREA) return true;
  return name.size() > PER_FILE_PREFIX.size() && name.compare(0, PER_FILE_PREFIX.size(), PER_FILE_PREFIX) == 0 &&
         is_digit(name[PER_FILE_PREFIX.size()]);
}

std::string area_name_from_argument(std::string_view argument) {
  if (!argument.empty() && argument[0] == '/') argument.remove_prefix(1);
  return is_area_name(argument) ? std::string(argument) : std::string();
}

bool list_areas(const char* folder, std::vector<area_info>& areas, std::string& error) {
  areas.clear();
  const int dir_fd = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = dir_fd >= 0 ? ::fdopendir(dir_fd) : nullptr;
  if (dir == nullptr) {
    error = std::string("cannot read ") + folder + ": " + std::strerror(errno);
    if (dir_fd >= 0) ::close(dir_fd);
    return false;
  }
  const bool root = ::geteuid() == 0;
  while (const dirent* e = ::readdir(dir)) {
    area_info a;
    a.name = e->d_name;
    if (!is_area_name(a.name)) continue;
    struct stat st;
    if (::fstatat(dir_fd, a.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
    take_stat(a, st);
    if (!S_ISREG(st.st_mode)) {
      a.state = area_state::not_an_area;
    } else if (root || st.st_uid == ::geteuid()) {
      inspect(dir_fd, st, a);
    } else {
      a.state = area_state::not_shown;
    }
    a.user = user_name(a.uid);
    add_notes(a);
    areas.push_back(std::move(a));
  }
  ::closedir(dir);
  std::sort(areas.begin(), areas.end(), [](const area_info& x, const area_info& y) { return x.name < y.name; });
  return true;
}

int remove_area(const std::string& name) {
  const std::string shm_name = "/" + name;
  return ::shm_unlink(shm_name.c_str()) == 0 ? 0 : errno;
}

}  // namespace vorlaxen::shm
