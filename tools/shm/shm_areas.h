// The shared-memory areas of vorlaxen on this machine, as an operator sees
// them: found by name in the shared-memory folder, looked at without ever
// blocking or changing them, and removed by name.
#ifndef VORLAXEN_TOOLS_SHM_AREAS_H
#define VORLAXEN_TOOLS_SHM_AREAS_H

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "shm_layout.h"
#include "vorlaxen.h"

namespace vorlaxen::shm {

// Where the areas' names live.
constexpr const char* SHM_FOLDER = shm_layout::AREA_FOLDER;

// "Vorlaxen_Shm" (the one area per machine) or "Vorlaxen_" and a digit (the
// areas per file and user, "Vorlaxen_<uid>_<path hash>_<file hash>"), as the
// folder lists them: no leading slash.
bool is_area_name(std::string_view name);
// The same for a name as an operator writes it, with or without the leading
// slash of shm_open; gives the name without it, or "" when it is none.
std::string area_name_from_argument(std::string_view argument);

// The login name of a user, or an empty string when it has none.
std::string user_name(uid_t uid);

enum class area_state {
  complete,      // the copy is whole: processes use it
  incomplete,    // its filler died or gave up; replaced by the next process
  being_filled,  // a filler holds the exclusive lock
  not_shown,     // another user's area: not opened by a user other than root
  not_an_area,   // a FIFO, directory, symbolic link, ... under an area's name
};

struct database_header {
  db_header values;  // the year in two digits, 20YY
  bool sound = true;
  std::string problem;  // why the readers refuse it, when not sound
};

struct area_info {
  std::string name;  // as listed, without the leading slash
  std::string kind;  // "area" for a regular file, else "fifo", "directory", ...
  uid_t uid = 0;
  std::string user;   // "" when the uid has no user name
  uint32_t mode = 0;  // permission bits
  uint64_t size = 0;
  area_state state = area_state::not_shown;
  bool has_header = false;  // complete areas only
  database_header header;
  // The file the area was filled from (complete areas that record it): the
  // path it was opened by, and whether that path still names that file.
  bool has_file = false;
  std::string file_path;
  bool file_at_path = false;
  // Whether the hashes in the area's name are those of the path and the file
  // recorded (false: the record was not written by the area's filler).
  bool record_matches_name = true;
  // The search structure the area holds beside the file's bytes (complete
  // areas): its size, 0 when none (an area of an earlier version, or a file
  // whose rows allow none), and whether its header says it serves the
  // file's bytes (else processes search through the file's index).
  uint64_t search_size = 0;
  bool search_serves = false;
  std::vector<std::string> notes;  // what an operator should know about it
};

// Every name of an area in folder, sorted; false with a message when the
// folder cannot be read. Areas of other users are opened only as root.
bool list_areas(const char* folder, std::vector<area_info>& areas, std::string& error);

// Removes the name (shm_unlink); 0, or the errno of the failure.
int remove_area(const std::string& name);

}  // namespace vorlaxen::shm

#endif
