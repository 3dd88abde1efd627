// The largest database file: the writer writes it, the checker calls it
// sound and every lookup mode loads it; one byte more and the writer, the
// checker and both memory modes refuse it. Files of that size are sparse: a
// small database at the start, the rest a hole, so only the memory modes
// spend memory on them (two gigabytes each, the shared mode in /dev/shm).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "check.h"
#include "vorlaxen.h"
#include "vorlaxen_records.h"
#include "writer.h"

namespace w = vorlaxen::writer;
namespace c = vorlaxen::check;
using namespace vorlaxen;

namespace {

constexpr uint64_t GiB2 = uint64_t{1} << 31;

struct size_case {
  uint64_t size;
  bool fits;  // writer, checker and memory modes take it
};
const size_case size_cases[] = {
    {GiB2 - 2, true},
    {GiB2 - 1, true},
    {GiB2, false},
};

std::string size_name(const ::testing::TestParamInfo<size_case>& info) {
  const uint64_t below = GiB2 - info.param.size;
  return below == 0 ? "two_GiB" : "two_GiB_less_" + std::to_string(below);
}

// Adds rows to a writer until its file would take exactly target bytes:
// rows whose ten fields besides the country are new strings of 255 bytes,
// then a row whose strings make up the rest.
void fill_to(w::database_writer& db, uint64_t target) {
  constexpr int STRING_FIELDS[] = {w::REGION,     w::CITY, w::ISP, w::PROXY_TYPE, w::DOMAIN,
                                   w::USAGE_TYPE, w::ASN,  w::AS,  w::LAST_SEEN,  w::THREAT};
  constexpr uint64_t ROW = 48;      // a type-10 IPv4 row
  constexpr uint64_t STRING = 256;  // a 255-byte string and its length byte
  uint32_t row = 1;
  uint64_t counter = 0;
  std::string error;
  w::field_texts f;
  for (;;) {
    ASSERT_LE(db.file_size(), target);
    const uint64_t rest = target - db.file_size();
    if (rest == 0) return;
    ASSERT_GE(rest, ROW);
    uint64_t strings = rest - ROW;
    // Rows before the last hold whole strings only and leave a row's worth.
    if (strings > 10 * STRING) strings = STRING * std::min<uint64_t>(10, (rest - 2 * ROW) / STRING);
    f.fill("-");
    for (int k = 0; strings > 0; ++k) {
      const uint64_t n = std::min(strings, STRING);
      std::string text(n - 1, 'z');  // the last row's shorter string is new too
      if (n == STRING) {
        char tag[24];
        const int length = std::snprintf(tag, sizeof tag, "%llu", static_cast<unsigned long long>(counter++));
        text.replace(0, static_cast<size_t>(length), tag);
      }
      f[STRING_FIELDS[k]] = std::move(text);
      strings -= n;
    }
    ASSERT_TRUE(db.add_ipv4(row++ * 256u, f, error)) << error;
  }
}

w::options unlimited() {
  w::options o;
  o.database_type = 10;
  o.write_indexes = false;
  o.max_file_size = ~uint64_t{0};  // only the format's limit applies
  return o;
}

// The writer at each size. A database of 2 GiB takes its size in strings,
// so two writers serve the three sizes: one whose last row, at the top
// address, adds the one string of a single byte (the empty one).
TEST(SizeLimit, Writer) {
  std::string error;
  std::vector<uint8_t> bytes;
  {
    w::database_writer db(unlimited());
    fill_to(db, size_cases[0].size);
    ASSERT_EQ(db.file_size(), size_cases[0].size);
    EXPECT_EQ(db.build(bytes, error), size_cases[0].fits) << error;
    EXPECT_EQ(bytes.size(), size_cases[0].size);
    bytes = {};
    w::field_texts f;
    f.fill("-");
    f[w::CITY] = "";
    ASSERT_TRUE(db.add_ipv4(0xFFFFFFFFu, f, error)) << error;
    ASSERT_EQ(db.file_size(), size_cases[1].size);
    EXPECT_EQ(db.build(bytes, error), size_cases[1].fits) << error;
    EXPECT_EQ(bytes.size(), size_cases[1].size);
    bytes = {};
  }
  w::database_writer db(unlimited());
  fill_to(db, size_cases[2].size);
  ASSERT_EQ(db.file_size(), size_cases[2].size);
  EXPECT_EQ(db.build(bytes, error), size_cases[2].fits);
  EXPECT_TRUE(bytes.empty());
}

// A small sound database at the start of a sparse file of the case's size.
class SizeLimitFile : public ::testing::TestWithParam<size_case> {
 protected:
  void SetUp() override {
    dir_ = (std::filesystem::temp_directory_path() / "vorlaxen-size-XXXXXX").string();
    ASSERT_NE(mkdtemp(dir_.data()), nullptr);
    path_ = dir_ + "/sparse.bin";
    w::options o;
    o.database_type = 10;
    w::database_writer db(o);
    w::field_texts f;
    f.fill("-");
    std::string error;
    ASSERT_TRUE(db.add_ipv4(0, f, error)) << error;
    f[w::COUNTRY_SHORT] = "DE";
    f[w::COUNTRY_LONG] = "Germany";
    f[w::CITY] = "Berlin";
    ASSERT_TRUE(db.add_ipv4(0x01020300u, f, error)) << error;
    f.fill("-");
    ASSERT_TRUE(db.add_ipv4(0x01020400u, f, error)) << error;
    ASSERT_TRUE(db.write(path_, error)) << error;
    ASSERT_EQ(::truncate(path_.c_str(), static_cast<off_t>(GetParam().size)), 0);
    db_delete_shm();
  }
  void TearDown() override {
    db_delete_shm();
    std::filesystem::remove_all(dir_);
  }

  std::string dir_;
  std::string path_;
};

TEST_P(SizeLimitFile, Checker) {
  const size_case& sc = GetParam();
  const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // As vorlaxen-check reads it: the bytes that lookups can read.
  const size_t length = static_cast<size_t>(std::min<uint64_t>(sc.size, GiB2));
  void* map = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, 0);
  ::close(fd);
  ASSERT_NE(map, MAP_FAILED);
  const c::report r = c::check_database(static_cast<const uint8_t*>(map), length, sc.size);
  ::munmap(map, length);
  EXPECT_EQ(r.sound(), sc.fits);
  EXPECT_EQ(r.counts.count(c::kind::file_too_large) != 0, !sc.fits);
  EXPECT_EQ(r.errors, sc.fits ? 0u : 1u);
}

struct mode_case {
  int32_t mode;
  const char* name;
};

TEST_P(SizeLimitFile, Modes) {
  const size_case& sc = GetParam();
  const mode_case modes[] = {
      {LOOKUP_FILE_IO, "file I/O"},
      {LOOKUP_CACHE_MEMORY, "cache memory"},
      {LOOKUP_SHARED_MEMORY, "shared memory"},
  };
  for (const mode_case& m : modes) {
    SCOPED_TRACE(m.name);
    db_handle* h = db_open(path_.c_str());
    ASSERT_NE(h, nullptr);
    // File I/O reads only what a lookup asks for: every size opens, and the
    // bytes beyond the last addressable offset are never asked for.
    const bool loads = m.mode == LOOKUP_FILE_IO || sc.fits;
    db_failure failure;
    EXPECT_EQ(db_set_lookup_mode(h, m.mode, &failure), loads ? 0 : -1);
    db_info info;
    ASSERT_EQ(db_get_info(h, info), 0);
    if (loads) {
      EXPECT_EQ(info.mode, m.mode);
      if (m.mode != LOOKUP_FILE_IO) {
        EXPECT_EQ(info.file_size, sc.size);
      }
    } else {
      EXPECT_EQ(failure.code, db_error::file_too_large);
      EXPECT_EQ(info.mode, LOOKUP_FILE_IO);
    }
    // Answered alike in every case: from the image or, refused, from the file.
    proxy_record* rec = db_get_all(h, "1.2.3.4");
    ASSERT_NE(rec, nullptr);
    EXPECT_STREQ(rec->city, "Berlin");
    EXPECT_STREQ(rec->country_long, "Germany");
    record_free(rec);
    db_close(h);
    db_delete_shm();
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, SizeLimitFile, ::testing::ValuesIn(size_cases), size_name);

}  // namespace
