// The names in a folder, "." and ".." left out: what a test left behind.
#ifndef VORLAXEN_TOOLS_TESTS_DIR_ENTRIES_H
#define VORLAXEN_TOOLS_TESTS_DIR_ENTRIES_H

#include <dirent.h>

#include <set>
#include <string>

inline std::set<std::string> dir_entries(const std::string& dir) {
  std::set<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.insert(n);
    }
    closedir(d);
  }
  return names;
}

#endif
