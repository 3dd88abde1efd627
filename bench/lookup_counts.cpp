// Lookups for valgrind's callgrind to count: COUNT lookups of the first
// COUNT addresses of a list (one a line), single or batched, of one field
// or all, in one mode. Run twice with two counts, the difference of the
// two totals over the difference of the counts is a lookup's instructions,
// without start-up, reading the list (always its first 100,000 lines)
// and loading the mode
// (bench/lookup_counts.sh does so). Public calls only.
//   vorlaxen_lookup_counts DB ADDRESSES file|cache|shared single|batch one|all COUNT [always|never]
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "vorlaxen.h"

int main(int argc, char** argv) {
  using namespace vorlaxen;
  if (argc != 7 && argc != 8) {
    std::fprintf(stderr, "usage: %s DB ADDRESSES file|cache|shared single|batch one|all COUNT [always|never]\n",
                 argv[0]);
    return 2;
  }
  const std::string mode_name = argv[3];
  const bool batch = std::strcmp(argv[4], "batch") == 0;
  const uint32_t mask = std::strcmp(argv[5], "all") == 0 ? MASK_ALL : MASK_COUNTRY_SHORT;
  const size_t count = std::strtoul(argv[6], nullptr, 10);

  // The same list whatever the count, so that reading it costs the same.
  constexpr size_t LIST = 100000;
  std::vector<std::string> lines;
  FILE* in = std::fopen(argv[2], "r");
  if (in == nullptr) return 1;
  char line[128];
  while (lines.size() < (count > LIST ? count : LIST) && std::fgets(line, sizeof line, in) != nullptr) {
    lines.emplace_back(line, std::strcspn(line, "\r\n"));
  }
  std::fclose(in);
  if (lines.size() < count) {
    std::fprintf(stderr, "the list holds %zu addresses\n", lines.size());
    return 1;
  }
  std::vector<address_text> texts;
  for (const auto& l : lines) texts.push_back({l.data(), l.size()});

  db_options options;
  const std::string area = "/vorlaxen_counts_" + std::to_string(getpid());
  options.area_name = area.c_str();
  if (argc == 8) {
    options.search_structure =
        std::strcmp(argv[7], "always") == 0 ? search_structure_choice::always : search_structure_choice::never;
  }
  db_failure failure;
  db_handle* db = db_open(argv[1], &failure, &options);
  if (db == nullptr) return 1;
  const int32_t mode = mode_name == "cache"    ? LOOKUP_CACHE_MEMORY
                       : mode_name == "shared" ? LOOKUP_SHARED_MEMORY
                                               : LOOKUP_FILE_IO;
  if (db_set_lookup_mode(db, mode, &failure) != 0) return 1;

  uint64_t rows = 0;
  if (batch) {
    std::vector<query_answer> out(256);
    for (size_t first = 0; first < count; first += out.size()) {
      const size_t n = count - first < out.size() ? count - first : out.size();
      db_query_answers(db, texts.data() + first, n, mask, out.data());
      for (size_t i = 0; i < n; ++i) rows += out[i].kind == answer_kind::row;
    }
  } else {
    query_answer out;
    for (size_t i = 0; i < count; ++i) {
      rows += db_query_answer(db, texts[i].data, texts[i].length, mask, out) == answer_kind::row;
    }
  }
  std::printf("%llu rows\n", static_cast<unsigned long long>(rows));
  db_close(db);
  if (mode == LOOKUP_SHARED_MEMORY) db_delete_shm(nullptr, &options);
  return 0;
}
