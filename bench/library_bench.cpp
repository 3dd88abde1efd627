// Library benchmarks: lookups of one field and of all fields in each lookup
// mode (as records, and answered in place in the memory modes, free-running
// and isolated: each address waiting for the previous answer), the batch
// query per address, the floor, the stdio baseline, db_open, loading cache memory beside
// reading the file once, and attaching to an existing shared area.
//
//   vorlaxen_library_bench [benchmark flags] --synthetic-db=FILE [--real-db=FILE] [--scale-db=FILE]
//
// The synthetic database is written to FILE when FILE does not exist. Every
// lookup benchmark walks the same seeded address list.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "addresses.h"
#include "dram_probe.h"
#include "floor.h"
#include "internal.h"
#include "memory_copy.h"
#include "search_index.h"
#include "stdio_baseline.h"
#include "synthetic.h"
#include "vorlaxen.h"
#include "vorlaxen_records.h"

namespace {

using namespace vorlaxen;
using bench::floor_lookup;

// Iterations per measurement: the whole list in memory, fewer where each
// lookup costs system calls (the list is random, so its head is a fair sample).
size_t memory_iterations = bench::ADDRESS_COUNT;
size_t file_iterations = 200000;
size_t stdio_iterations = 20000;

const std::vector<std::string>* addresses[2];  // IPv4, IPv6

const char* mode_name(int mode) {
  return mode == LOOKUP_FILE_IO ? "file_io" : mode == LOOKUP_CACHE_MEMORY ? "cache_memory" : "shared_memory";
}

db_handle* open_in_mode(const std::string& path, int mode, benchmark::State& state) {
  if (mode == LOOKUP_SHARED_MEMORY) db_delete_shm();
  db_handle* h = db_open(path.c_str());
  if (h == nullptr || db_set_lookup_mode(h, mode) != 0) {
    state.SkipWithError("cannot open the database in this mode");
    if (h != nullptr) db_close(h);
    return nullptr;
  }
  return h;
}

void close_in_mode(db_handle* h, int mode) {
  db_close(h);
  if (mode == LOOKUP_SHARED_MEMORY) db_delete_shm();
}

// Lookups as records or, in_place, answered in place without a record:
// what the PHP module does.
void lookup(benchmark::State& state, std::string path, int family, int mode, uint32_t mask, bool in_place) {
  db_handle* h = open_in_mode(path, mode, state);
  if (h == nullptr) return;
  const auto& list = *addresses[family];
  size_t i = 0;
  size_t missing = 0;
  query_answer answer;
  for (auto _ : state) {
    const std::string& a = list[i];
    if (in_place) {
      missing += db_query_answer(h, a.data(), a.size(), mask, answer) == answer_kind::no_row;
      benchmark::DoNotOptimize(answer.text[0].data);
    } else {
      proxy_record* r = db_query(h, a.data(), a.size(), mask);
      benchmark::DoNotOptimize(r);
      missing += r == nullptr;
      record_free(r);
    }
    if (++i == list.size()) i = 0;
  }
  close_in_mode(h, mode);
  if (missing != 0) state.SkipWithError("a lookup found no row");
}

// A runtime zero the compiler cannot see through: ANDed with an answer's
// bytes, it makes the next address's text depend on them.
volatile size_t dependency_mask = 0;

// Isolated lookups in place: each address's text is taken through the
// bytes of the previous answer (first bytes of the texts it gives), so a
// lookup starts only when the previous one has its answer, as a chain of
// requests that each wait for their lookup does. Beside `answer/`, which
// lets the core run ahead into the next lookups, and `dram/chain`.
void isolated_bench(benchmark::State& state, std::string path, int family, int mode, uint32_t mask) {
  db_handle* h = open_in_mode(path, mode, state);
  if (h == nullptr) return;
  const auto& list = *addresses[family];
  const size_t zero_mask = dependency_mask;
  constexpr uint32_t status = MASK_PROXY_STATUS;  // given as answer.proxy_status
  size_t i = 0;
  size_t missing = 0;
  size_t carried = 0;
  query_answer answer;
  for (auto _ : state) {
    const std::string& a = list[i];
    const bool found = db_query_answer(h, a.data() + carried, a.size(), mask, answer) != answer_kind::no_row;
    missing += !found;
    size_t bytes = 0;
    if (found) {
      for (uint32_t rest = answer.from_row & ~status; rest != 0; rest &= rest - 1) {
        const text_ref& t = answer.text[__builtin_ctz(rest)];
        if (t.size != 0) bytes += static_cast<unsigned char>(t.data[0]);
      }
      if ((mask & status) != 0) bytes += static_cast<unsigned char>(answer.proxy_status[0]);
    }
    carried = bytes & zero_mask;
    if (++i == list.size()) i = 0;
  }
  close_in_mode(h, mode);
  if (missing != 0) state.SkipWithError("a lookup found no row");
}

// The batch query: the list in calls of BATCH_CALL addresses, each
// iteration one address, so that the figure is per address and sits beside
// the single lookups' figures.
constexpr size_t BATCH_CALL = 1000;

void batch_bench(benchmark::State& state, std::string path, int family, int mode, uint32_t mask) {
  db_handle* h = open_in_mode(path, mode, state);
  if (h == nullptr) return;
  const auto& list = *addresses[family];
  std::vector<address_text> texts;
  texts.reserve(list.size());
  for (const std::string& a : list) texts.push_back({a.data(), a.size()});
  std::vector<query_answer> out(BATCH_CALL);
  size_t i = 0;
  size_t missing = 0;
  while (state.KeepRunningBatch(BATCH_CALL)) {
    if (i + BATCH_CALL > texts.size()) i = 0;
    db_query_answers(h, texts.data() + i, BATCH_CALL, mask, out.data());
    for (const query_answer& a : out) missing += a.kind == answer_kind::no_row;
    benchmark::DoNotOptimize(out.data());
    i += BATCH_CALL;
  }
  close_in_mode(h, mode);
  if (missing != 0) state.SkipWithError("a lookup found no row");
}

// A lookup in place that also gives the network the address matched.
void network_bench(benchmark::State& state, std::string path, int family, int mode, uint32_t mask) {
  db_handle* h = open_in_mode(path, mode, state);
  if (h == nullptr) return;
  const auto& list = *addresses[family];
  size_t i = 0;
  size_t missing = 0;
  query_answer answer;
  db_network network;
  for (auto _ : state) {
    const std::string& a = list[i];
    missing += db_query_network(h, a.data(), a.size(), mask, answer, network) == answer_kind::no_row;
    benchmark::DoNotOptimize(network.prefix_length);
    if (++i == list.size()) i = 0;
  }
  close_in_mode(h, mode);
  if (missing != 0) state.SkipWithError("a lookup found no row");
}

void floor_bench(benchmark::State& state, const floor_lookup* f, int family) {
  const auto& list = *addresses[family];
  size_t i = 0;
  for (auto _ : state) {
    bench::country_code c = f->country(list[i].c_str());
    benchmark::DoNotOptimize(c);
    if (++i == list.size()) i = 0;
  }
}

void floor_all_bench(benchmark::State& state, const floor_lookup* f, int family) {
  const auto& list = *addresses[family];
  size_t i = 0;
  bench::country_code fields[16];
  for (auto _ : state) {
    benchmark::DoNotOptimize(f->all(list[i].c_str(), fields));
    benchmark::DoNotOptimize(fields[0].data);
    if (++i == list.size()) i = 0;
  }
}

void stdio_bench(benchmark::State& state, std::string path, int family, bool all) {
  bench::stdio_baseline b;
  if (!b.open(path)) {
    state.SkipWithError("cannot open the database");
    return;
  }
  const auto& list = *addresses[family];
  size_t i = 0;
  for (auto _ : state) {
    std::string r = b.lookup(list[i].c_str(), all);
    benchmark::DoNotOptimize(r);
    if (++i == list.size()) i = 0;
  }
}

void open_bench(benchmark::State& state, std::string path) {
  for (auto _ : state) {
    db_handle* h = db_open(path.c_str());
    benchmark::DoNotOptimize(h);
    db_close(h);
  }
}

// A copy of the file each time: the image maker itself, as the process's
// first choice of cache memory runs it (db_set_lookup_mode would hand out the
// image of the first iteration to every later one).
void load_cache_bench(benchmark::State& state, std::string path, search_structure_choice choice) {
  for (auto _ : state) {
    db_handle* h = db_open(path.c_str());
    detail::memory_copy image;
    db_failure why;
    if (!detail::make_file_image(h->file.fd, {}, choice, image, why)) state.SkipWithError("load failed");
    detail::release_copy(image);
    db_close(h);
  }
}

// The search structure alone, planned and built for an image held apart,
// as making the image builds it; its size in counters (bytes, and its
// share of the file in percent).
void search_structure_bench(benchmark::State& state, std::string path) {
  db_handle* h = db_open(path.c_str());
  detail::memory_copy image;
  db_failure why;
  if (h == nullptr || !detail::make_file_image(h->file.fd, {}, search_structure_choice::never, image, why)) {
    state.SkipWithError("load failed");
    if (h != nullptr) db_close(h);
    return;
  }
  const uint64_t room = detail::search_index_room(image.readable());
  std::vector<uint8_t> block(room + 64);
  auto* out = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(block.data()) + 63) & ~uintptr_t{63});
  std::memset(out, 0, room);  // its pages in place before the clock starts
  uint64_t built = 0;
  for (auto _ : state) built = detail::build_search_index_within(image.bytes(), image.readable(), room, out);
  state.counters["bytes"] = static_cast<double>(built);
  state.counters["percent_of_file"] = 100.0 * static_cast<double>(built) / static_cast<double>(image.readable());
  detail::release_copy(image);
  db_close(h);
}

// What loading has to do at least: open, size, allocate, one read, release.
void read_once_bench(benchmark::State& state, std::string path) {
  for (auto _ : state) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    ::fstat(fd, &st);
    const size_t size = static_cast<size_t>(st.st_size);
    auto* block = static_cast<char*>(std::malloc(size + 1));
    size_t got = 0;
    while (got < size) {
      const ssize_t r = ::pread(fd, block + got, size - got, static_cast<off_t>(got));
      if (r <= 0) break;
      got += static_cast<size_t>(r);
    }
    benchmark::DoNotOptimize(block);
    std::free(block);
    ::close(fd);
  }
}

// Creating and filling the shared area from the file, as the first process does.
void fill_shared_bench(benchmark::State& state, std::string path) {
  for (auto _ : state) {
    db_delete_shm();
    db_handle* h = db_open(path.c_str());
    if (db_set_lookup_mode(h, LOOKUP_SHARED_MEMORY) != 0) state.SkipWithError("fill failed");
    db_close(h);
  }
  db_delete_shm();
}

void attach_bench(benchmark::State& state, std::string path) {
  db_handle* first = open_in_mode(path, LOOKUP_SHARED_MEMORY, state);
  if (first == nullptr) return;
  for (auto _ : state) {
    db_handle* h = db_open(path.c_str());
    if (db_set_lookup_mode(h, LOOKUP_SHARED_MEMORY) != 0) state.SkipWithError("attach failed");
    db_close(h);
  }
  close_in_mode(first, LOOKUP_SHARED_MEMORY);
}

// One dependent DRAM load per iteration: the unit of the memory-bound
// figures (bench/dram_ratios.php divides by it).
void dram_bench(benchmark::State& state, bench::dram_probe* probe) {
  if (!probe->ready()) {
    state.SkipWithError("cannot map the probe's memory");
    return;
  }
  probe->walk(size_t{1} << 20);  // the pages are touched before the clock runs
  for (auto _ : state) benchmark::DoNotOptimize(probe->walk(1));
  state.counters["huge_page_kb"] = static_cast<double>(probe->huge_kb());
}

void register_database(const std::string& name, const std::string& path, const floor_lookup* f) {
  const char* families[2] = {"ipv4", "ipv6"};
  for (int family = 0; family < 2; ++family) {
    const std::string fam = families[family];
    benchmark::RegisterBenchmark(("floor/" + name + "/" + fam).c_str(), floor_bench, f, family)
        ->Iterations(static_cast<benchmark::IterationCount>(memory_iterations));
    benchmark::RegisterBenchmark(("floor_all/" + name + "/" + fam).c_str(), floor_all_bench, f, family)
        ->Iterations(static_cast<benchmark::IterationCount>(memory_iterations));
    for (int mode = 0; mode < 3; ++mode) {
      for (const bool all : {false, true}) {
        const std::string what = all ? "all" : "country_short";
        benchmark::RegisterBenchmark(("lookup/" + name + "/" + fam + "/" + mode_name(mode) + "/" + what).c_str(),
                                     lookup, path, family, mode, all ? MASK_ALL : MASK_COUNTRY_SHORT, false)
            ->Iterations(static_cast<benchmark::IterationCount>(mode == 0 ? file_iterations : memory_iterations));
        if (mode != LOOKUP_FILE_IO) {
          benchmark::RegisterBenchmark(("answer/" + name + "/" + fam + "/" + mode_name(mode) + "/" + what).c_str(),
                                       lookup, path, family, mode, all ? MASK_ALL : MASK_COUNTRY_SHORT, true)
              ->Iterations(static_cast<benchmark::IterationCount>(memory_iterations));
          benchmark::RegisterBenchmark(("isolated/" + name + "/" + fam + "/" + mode_name(mode) + "/" + what).c_str(),
                                       isolated_bench, path, family, mode, all ? MASK_ALL : MASK_COUNTRY_SHORT)
              ->Iterations(static_cast<benchmark::IterationCount>(memory_iterations));
        }
      }
      // The proxy verdict and type, and one other field, isolated and
      // free-running.
      const std::pair<const char*, uint32_t> fields[] = {
          {"is_proxy", MASK_PROXY_STATUS}, {"proxy_type", MASK_PROXY_TYPE}, {"city", MASK_CITY}};
      for (const auto& [field, field_mask] : fields) {
        if (mode == LOOKUP_FILE_IO) break;
        const std::string tail = fam + "/" + mode_name(mode) + "/" + field;
        benchmark::RegisterBenchmark(("answer/" + name + "/" + tail).c_str(), lookup, path, family, mode, field_mask,
                                     true)
            ->Iterations(static_cast<benchmark::IterationCount>(memory_iterations));
        benchmark::RegisterBenchmark(("isolated/" + name + "/" + tail).c_str(), isolated_bench, path, family, mode,
                                     field_mask)
            ->Iterations(static_cast<benchmark::IterationCount>(memory_iterations));
      }
    }
    for (int mode = 0; mode < 3; ++mode) {
      for (const bool all : {false, true}) {
        const std::string what = all ? "all" : "country_short";
        benchmark::RegisterBenchmark(("batch/" + name + "/" + fam + "/" + mode_name(mode) + "/" + what).c_str(),
                                     batch_bench, path, family, mode, all ? MASK_ALL : MASK_COUNTRY_SHORT)
            ->Iterations(static_cast<benchmark::IterationCount>(mode == 0 ? file_iterations : memory_iterations));
      }
    }
    // The network answer beside the plain answer above.
    benchmark::RegisterBenchmark(("network/" + name + "/" + fam + "/cache_memory/country_short").c_str(), network_bench,
                                 path, family, LOOKUP_CACHE_MEMORY, MASK_COUNTRY_SHORT)
        ->Iterations(static_cast<benchmark::IterationCount>(memory_iterations));
    for (const bool all : {false, true}) {
      const std::string what = all ? "all" : "country_short";
      benchmark::RegisterBenchmark(("stdio_baseline/" + name + "/" + fam + "/" + what).c_str(), stdio_bench, path,
                                   family, all)
          ->Iterations(static_cast<benchmark::IterationCount>(stdio_iterations));
    }
  }
  benchmark::RegisterBenchmark(("open/" + name).c_str(), open_bench, path);
  benchmark::RegisterBenchmark(("load_cache_memory/" + name).c_str(), load_cache_bench, path,
                               search_structure_choice::automatic)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark(("load_cache_memory_without_structure/" + name).c_str(), load_cache_bench, path,
                               search_structure_choice::never)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark(("search_structure/" + name).c_str(), search_structure_bench, path)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark(("read_file_once/" + name).c_str(), read_once_bench, path)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark(("attach_shared_memory/" + name).c_str(), attach_bench, path)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark(("fill_shared_memory/" + name).c_str(), fill_shared_bench, path)
      ->Unit(benchmark::kMicrosecond);
}

bool take_flag(const char* arg, const char* name, std::string& value) {
  const size_t n = std::strlen(name);
  if (std::strncmp(arg, name, n) != 0 || arg[n] != '=') return false;
  value = arg + n + 1;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::string real_db, synthetic_db, scale_db, value;
  for (int i = 1; i < argc; ++i) {
    if (take_flag(argv[i], "--real-db", real_db) || take_flag(argv[i], "--synthetic-db", synthetic_db) ||
        take_flag(argv[i], "--scale-db", scale_db))
      continue;
    if (take_flag(argv[i], "--memory-iterations", value)) {
      memory_iterations = std::stoul(value);
    } else if (take_flag(argv[i], "--file-iterations", value)) {
      file_iterations = std::stoul(value);
    } else if (take_flag(argv[i], "--stdio-iterations", value)) {
      stdio_iterations = std::stoul(value);
    } else {
      std::fprintf(stderr, "unknown argument %s\n", argv[i]);
      return 2;
    }
  }

  if (synthetic_db.empty() && scale_db.empty()) {
    std::fprintf(stderr, "usage: %s [benchmark flags] --synthetic-db=FILE [--real-db=FILE] [--scale-db=FILE]\n",
                 argv[0]);
    return 2;
  }
  // The synthetic database is written once, where the caller says.
  if (!synthetic_db.empty() && ::access(synthetic_db.c_str(), R_OK) != 0) {
    std::string error;
    if (!bench::write_synthetic_database(synthetic_db, error)) {
      std::fprintf(stderr, "synthetic database: %s\n", error.c_str());
      return 1;
    }
  }

  const auto v4 = bench::random_ipv4();
  const auto v6 = bench::random_ipv6();
  addresses[0] = &v4;
  addresses[1] = &v6;

  // First, so that every later figure can be taken as a ratio to it.
  bench::dram_probe probe;
  benchmark::RegisterBenchmark("dram/chain", dram_bench, &probe)->Iterations(5000000);

  floor_lookup real_floor, synthetic_floor, scale_floor;
  std::string error;
  if (!real_db.empty()) {
    if (!real_floor.load(real_db, error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
    register_database("real", real_db, &real_floor);
  }
  if (!synthetic_db.empty()) {
    if (!synthetic_floor.load(synthetic_db, error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
    register_database("synthetic", synthetic_db, &synthetic_floor);
  }
  // A full-size database (scripts/bench.sh --scale).
  if (!scale_db.empty()) {
    if (!scale_floor.load(scale_db, error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
    register_database("scale", scale_db, &scale_floor);
  }

  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
