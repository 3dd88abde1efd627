// The search structure in a shared area: the process that fills the area
// builds it into the area, every process that attaches uses it as it is, and
// an area without one that serves (of an earlier version, filled without
// one, or holding one of another version or file) answers through the file's
// own index. Each answer equals file I/O's.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "search_index.h"
#include "shm_layout.h"
#include "support.h"

namespace vorlaxen::test {
namespace {

// Ranges that crowd some blocks (split into parts by the structure) and
// leave others with one row or none, in both families.
bytes crowded_database(bool indexes) {
  writer::options o;
  o.database_type = 10;
  o.write_indexes = indexes;
  writer::database_writer w(o);
  std::string error;
  int n = 0;
  const auto add4 = [&](uint32_t start) {
    EXPECT_TRUE(w.add_ipv4(start, tagged_fields("V" + std::to_string(n++)), error)) << error;
  };
  const auto add6 = [&](const std::string& start) {
    EXPECT_TRUE(w.add_ipv6(ipv6(start.c_str()), tagged_fields("S" + std::to_string(n++)), error)) << error;
  };
  add4(ipv4("0.0.0.0"));
  for (uint32_t k = 0; k < 200; ++k) add4(ipv4("8.8.0.0") + k * 300);
  add4(ipv4("9.0.0.0"));
  for (uint32_t k = 0; k < 40; ++k) add4(ipv4("100.64.0.0") + (k << 11));
  add4(ipv4("200.0.0.0"));
  add4(ipv4("255.255.255.0"));
  add6("::1:0");
  for (unsigned k = 0; k < 120; ++k) {
    char text[64];
    std::snprintf(text, sizeof text, "2400:%x::", k * 500);
    add6(text);
  }
  for (unsigned k = 0; k < 30; ++k) {
    char text[64];
    std::snprintf(text, sizeof text, "2a00:0:%x::", k * 2000);
    add6(text);
  }
  add6("ffff::");
  return build_database(w);
}

// Range starts and their neighbours, and addresses between them.
std::vector<std::string> edge_addresses() {
  std::vector<std::string> out;
  const auto v4 = [&](uint32_t a) {
    out.push_back(std::to_string(a >> 24) + "." + std::to_string(a >> 16 & 255) + "." + std::to_string(a >> 8 & 255) +
                  "." + std::to_string(a & 255));
  };
  for (const uint32_t start : {ipv4("8.8.0.0"), ipv4("9.0.0.0"), ipv4("100.64.0.0"), ipv4("200.0.0.0")}) {
    for (uint32_t d : {0u, 1u, 299u, 300u, 301u, 2047u, 2048u, 2049u, 40000u}) {
      v4(start + d);
      v4(start - 1 - d);
    }
  }
  for (const char* a : {"0.0.0.0", "1.2.3.4", "8.8.255.255", "8.9.0.0", "255.255.254.255", "255.255.255.0",
                        "255.255.255.254", "255.255.255.255"}) {
    out.push_back(a);
  }
  for (const char* a : {"::",
                        "::1:0",
                        "::0:ffff",
                        "23ff:ffff:ffff:ffff::",
                        "2400::",
                        "2400:1f3:ffff::",
                        "2400:1f4::",
                        "2400:1f4::1",
                        "2400:e86b::",
                        "2400:e86c::",
                        "2400:ffff::",
                        "2a00::",
                        "2a00:0:7cf:ffff::",
                        "2a00:0:7d0::",
                        "2a00:0:e678::",
                        "2a00:1::",
                        "fffe:ffff::",
                        "ffff::",
                        "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff",
                        "::ffff:8.8.1.44"}) {
    out.push_back(a);
  }
  return out;
}

db_options with_structure(search_structure_choice choice) {
  db_options o = test_options();
  o.search_structure = choice;
  return o;
}

handle_ptr load_shared(const std::string& path, search_structure_choice choice) {
  const db_options o = with_structure(choice);
  handle_ptr h(vorlaxen::db_open(path.c_str(), nullptr, &o));
  if (h && set_mode(h.get(), LOOKUP_SHARED_MEMORY) != 0) h.reset();
  return h;
}

// How many of the addresses the handle answers otherwise than file I/O.
int differences(db_handle* h, const std::string& path) {
  handle_ptr file(db_open(path.c_str()));
  if (!file) return 1000;
  int wrong = 0;
  for (const std::string& a : edge_addresses()) {
    for (uint32_t mask : {MASK_ALL, MASK_COUNTRY_SHORT}) {
      const auto got = lookup(h, a.c_str(), mask);
      const auto expected = lookup(file.get(), a.c_str(), mask);
      if (got != expected) {
        ADD_FAILURE() << a << ": " << describe(got) << " but file I/O gives " << describe(expected);
        ++wrong;
      }
    }
  }
  return wrong;
}

// Whether the handle searches through a structure within its shared mapping.
bool structure_in_mapping(const db_handle* h) {
  const detail::memory_copy& copy = h->held.copy;
  const uint8_t* at = h->file.search.base;
  return copy.what == detail::memory_copy::kind::mapping && at != nullptr && copy.search_owned == nullptr &&
         at >= copy.base + copy.readable() && at < copy.base + copy.length && h->file.search.hot[0].top != nullptr &&
         h->file.search.hot[1].top != nullptr;
}

// The area's bytes, mapped for writing as the filler could have left them.
struct area_bytes {
  uint8_t* bytes = nullptr;
  uint64_t size = 0;
  area_bytes() {
    const int fd = ::shm_open(SHARED_MEMORY_NAME, O_RDWR, 0);
    if (fd < 0) return;
    struct stat st;
    if (::fstat(fd, &st) == 0 && st.st_size > 0) {
      size = static_cast<uint64_t>(st.st_size);
      void* m = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
      bytes = m == MAP_FAILED ? nullptr : static_cast<uint8_t*>(m);
    }
    ::close(fd);
  }
  ~area_bytes() {
    if (bytes != nullptr) ::munmap(bytes, size);
  }
  shm_layout::area_source source() const {
    const uint64_t n = shm_layout::tail_length(size);
    return shm_layout::source_of(bytes + size - 1 - n, size);
  }
  detail::search_index::header* structure() const {
    const shm_layout::area_source s = source();
    return s.search_size == 0 ? nullptr : reinterpret_cast<detail::search_index::header*>(bytes + s.search_offset);
  }
};

// The file at path as the library records it.
db_file_identity identity_at(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), static_cast<uint64_t>(st.st_size),
          static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
          static_cast<int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec};
}

// Makes the area by hand: the file's bytes, then the record as the layout of
// the mark has it (0: none), then the completion byte. The record names the
// file at path (an area that names another file is not used) and a
// database of recorded bytes (0: the file's size).
void write_area(const bytes& file, uint32_t mark, const std::string& path, uint64_t recorded = 0) {
  bytes area = file;
  if (mark != 0) {
    uint8_t record[shm_layout::SEARCH_RECORD];
    shm_layout::write_source(record, recorded != 0 ? recorded : file.size(), identity_at(path), path.c_str());
    bytes tail(record, record + sizeof record);
    if (mark == shm_layout::SOURCE_MARK) {
      // The earlier record: without the structure's offset and size.
      tail.erase(tail.end() - 32, tail.end() - 16);
      shm_layout::store_le(tail.data() + tail.size() - 4, mark, 4);
    }
    area.insert(area.end(), tail.begin(), tail.end());
  }
  area.push_back(shm_layout::AREA_COMPLETE);
  const int fd = ::shm_open(SHARED_MEMORY_NAME, O_RDWR | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  ASSERT_EQ(::write(fd, area.data(), area.size()), static_cast<ssize_t>(area.size()));
  ::close(fd);
}

class SharedSearchStructure : public ::testing::TestWithParam<bool> {
 public:
  void SetUp() override {
    db_delete_shm();
    path_ = dir_.write("crowded.bin", crowded_database(GetParam()));
  }
  void TearDown() override { db_delete_shm(); }

  // Fills the area in a process of its own, which then ends: the one that
  // attaches afterwards has nothing of the fill.
  void fill_in_child(search_structure_choice choice) {
    const std::string path = path_;
    const int filled = run_in_child(
        [&path, choice] {
          handle_ptr h = load_shared(path, choice);
          if (!h) return 10;
          // The filler searches through the structure it built, in the area.
          const bool built = structure_in_mapping(h.get());
          if (built != (choice == search_structure_choice::always)) return 11;
          return differences(h.get(), path) == 0 ? 0 : 12;
        },
        30);
    ASSERT_EQ(filled, 0);
  }

  temp_dir dir_;
  std::string path_;
};

TEST_P(SharedSearchStructure, AProcessAttachingUsesTheStructureItsFillerBuilt) {
  fill_in_child(search_structure_choice::always);
  {
    const area_bytes area;
    ASSERT_TRUE(area.bytes != nullptr);
    const shm_layout::area_source s = area.source();
    EXPECT_EQ(s.mark, shm_layout::SEARCH_MARK);
    EXPECT_EQ(s.search_offset % 64, 0u);
    EXPECT_EQ(s.search_offset, shm_layout::search_offset(s.database_size));
    ASSERT_NE(area.structure(), nullptr);
    EXPECT_EQ(area.structure()->total_size, s.search_size);
  }
  // Attaching with the default choice, which builds none for a file this
  // small: the structure is the area's.
  handle_ptr h = load_shared(path_, search_structure_choice::automatic);
  ASSERT_TRUE(h != nullptr);
  EXPECT_TRUE(structure_in_mapping(h.get()));
  EXPECT_EQ(differences(h.get(), path_), 0);
  // The mapping's structure goes with the mapping: nothing of it is freed
  // on its own when the handle closes.
  h.reset();
  handle_ptr again = load_shared(path_, search_structure_choice::never);
  ASSERT_TRUE(again != nullptr);
  EXPECT_TRUE(structure_in_mapping(again.get()));
  EXPECT_EQ(differences(again.get(), path_), 0);
}

// Areas without a structure that serves: answered through the file's index.
TEST_P(SharedSearchStructure, AnAreaWithoutAServingStructureAnswersThroughTheIndex) {
  const bytes file = crowded_database(GetParam());
  struct area_case {
    const char* name;
    void (*make)(SharedSearchStructure& t, const bytes& file);
    // The record is no record of this area: the area is refused, or read
    // as the file's bytes alone (the record's among them), never as more.
    bool not_a_record = false;
  };
  const area_case cases[] = {
      {"filled without one",
       [](SharedSearchStructure& t, const bytes&) { t.fill_in_child(search_structure_choice::never); }},
      {"of the earlier layout with a record",
       [](SharedSearchStructure& t, const bytes& f) { write_area(f, shm_layout::SOURCE_MARK, t.path_); }},
      {"of the earliest layout, the file's bytes alone",
       [](SharedSearchStructure& t, const bytes& f) { write_area(f, 0, t.path_); }},
      {"recording no structure",
       [](SharedSearchStructure& t, const bytes& f) { write_area(f, shm_layout::SEARCH_MARK, t.path_); }},
      {"whose structure is of another version",
       [](SharedSearchStructure& t, const bytes&) {
         t.fill_in_child(search_structure_choice::always);
         const area_bytes area;
         if (area.structure() != nullptr) area.structure()->version += 1;
       }},
      {"whose structure was built for another file",
       [](SharedSearchStructure& t, const bytes&) {
         t.fill_in_child(search_structure_choice::always);
         const area_bytes area;
         if (area.structure() != nullptr) area.structure()->database_size -= 1;
       }},
      {"whose structure is not whole",
       [](SharedSearchStructure& t, const bytes&) {
         t.fill_in_child(search_structure_choice::always);
         const area_bytes area;
         if (area.structure() != nullptr) area.structure()->total_size = area.source().search_size + 8;
       }},
      {"whose record names one byte more than the area holds",
       [](SharedSearchStructure& t, const bytes& f) { write_area(f, shm_layout::SEARCH_MARK, t.path_, f.size() + 1); },
       true},
      {"whose record names far more than the area holds",
       [](SharedSearchStructure& t, const bytes& f) {
         write_area(f, shm_layout::SEARCH_MARK, t.path_, uint64_t{1} << 40);
       },
       true},
  };
  for (const area_case& c : cases) {
    SCOPED_TRACE(c.name);
    db_delete_shm();
    c.make(*this, file);
    handle_ptr h = load_shared(path_, search_structure_choice::always);
    if (h == nullptr && c.not_a_record) continue;
    ASSERT_TRUE(h != nullptr);
    EXPECT_EQ(h->file.search.base, nullptr);
    EXPECT_EQ(h->file.image_size, file.size() + (c.not_a_record ? shm_layout::SEARCH_RECORD : 0));
    EXPECT_EQ(differences(h.get(), path_), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Indexes, SharedSearchStructure, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "WithIndexes" : "WithoutIndexes"; });

}  // namespace
}  // namespace vorlaxen::test
