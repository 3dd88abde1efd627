// The readers and the header on small byte fixtures, in every lookup mode: a
// memory image must give exactly what the file gives, also past its end.
#include <gtest/gtest.h>

#include <cstring>

#include "internal.h"
#include "support.h"

namespace vorlaxen::test {
namespace {

class Readers : public ::testing::TestWithParam<int32_t> {
 protected:
  void SetUp() override { clear_shared_area(); }
  void TearDown() override {
    handle_.reset();
    clear_shared_area();
  }

  // Opens the bytes as a database in the test's mode. An empty file cannot be
  // loaded into memory; every other file must be.
  const db_file& open_bytes(const bytes& content) {
    const std::string path = dir_.write("fixture" + std::to_string(++files_) + ".bin", content);
    int32_t result = -2;
    handle_ = open_in_mode(path, GetParam(), &result);
    EXPECT_TRUE(handle_ != nullptr);
    if (!handle_) throw std::runtime_error("db_open failed");
    const int32_t expected = content.empty() && GetParam() != LOOKUP_FILE_IO ? -1 : 0;
    EXPECT_EQ(result, expected);
    return handle_->file;
  }

  std::string str(const db_file& f, uint32_t offset) {
    char* s = read_str(f, offset);
    EXPECT_NE(s, nullptr);
    std::string out = s != nullptr ? s : "";
    std::free(s);
    return out;
  }

  bytes u128(const db_file& f, uint32_t position) {
    uint8_t out[16];
    std::memset(out, 0xAA, sizeof out);
    EXPECT_EQ(read_u128(out, f, position), out);
    return bytes(out, out + 16);
  }

  temp_dir dir_;
  int files_ = 0;
  handle_ptr handle_;
};

TEST_P(Readers, ReadU8GivesTheByteAtAPositionAndZeroOutside) {
  const db_file& f = open_bytes({0x11, 0x22, 0x33});
  EXPECT_EQ(read_u8(f, 1), 0x11);
  EXPECT_EQ(read_u8(f, 3), 0x33);
  EXPECT_EQ(read_u8(f, 4), 0);            // one past the end
  EXPECT_EQ(read_u8(f, 0), 0);            // offset wraps to 2^32 - 1
  EXPECT_EQ(read_u8(f, 0x80000001u), 0);  // offset 2^31 does not fit the format
  EXPECT_EQ(read_u8(f, 0xFFFFFFFFu), 0);
}

TEST_P(Readers, ReadU32IsLittleEndianUnalignedAndZeroWhenAnyByteIsMissing) {
  const db_file& f = open_bytes({0x01, 0x02, 0x00, 0x00, 0x78, 0x56, 0x34, 0x12});
  EXPECT_EQ(read_u32(f, 1), 513u);
  EXPECT_EQ(read_u32(f, 5), 0x12345678u);
  EXPECT_EQ(read_u32(f, 2), 0x78000002u);
  EXPECT_EQ(read_u32(f, 6), 0u);  // three bytes left
  EXPECT_EQ(read_u32(f, 8), 0u);  // one byte left
  EXPECT_EQ(read_u32(f, 9), 0u);  // at the end
  EXPECT_EQ(read_u32(f, 0), 0u);
  EXPECT_EQ(read_u32(f, 0xFFFFFFFEu), 0u);
  EXPECT_EQ(read_u32(f, 0x80000000u), 0u);
}

TEST_P(Readers, ReadU128ReversesTheStoredBytes) {
  bytes content;
  for (int i = 0; i < 16; ++i) content.push_back(static_cast<uint8_t>(i));
  const db_file& f = open_bytes(content);
  EXPECT_EQ(u128(f, 1), (bytes{15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0}));
}

TEST_P(Readers, ReadU128GivesZeroForEachMissingByteOnly) {
  bytes content;
  for (int i = 0; i < 16; ++i) content.push_back(static_cast<uint8_t>(0xA0 + i));
  const db_file& f = open_bytes(content);
  // Six bytes past the end: the six most significant bytes of the result.
  EXPECT_EQ(u128(f, 7), (bytes{0, 0, 0, 0, 0, 0, 0xAF, 0xAE, 0xAD, 0xAC, 0xAB, 0xAA, 0xA9, 0xA8, 0xA7, 0xA6}));
  EXPECT_EQ(u128(f, 17), bytes(16, 0));
  // Position 0: its first byte lies at offset 2^32 - 1, the other fifteen
  // are the file's first fifteen bytes.
  EXPECT_EQ(u128(f, 0),
            (bytes{0xAE, 0xAD, 0xAC, 0xAB, 0xAA, 0xA9, 0xA8, 0xA7, 0xA6, 0xA5, 0xA4, 0xA3, 0xA2, 0xA1, 0xA0, 0}));
  // Positions wrap modulo 2^32: the last eight bytes are positions 0 to 7.
  EXPECT_EQ(u128(f, 0xFFFFFFF8u), (bytes{0xA6, 0xA5, 0xA4, 0xA3, 0xA2, 0xA1, 0xA0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(u128(f, 0x80000000u), bytes(16, 0));
}

TEST_P(Readers, ReadStrTakesItsLengthByteAtTheOffsetItself) {
  const bytes content = {0x00, 0x02, 'h', 'i'};
  const db_file& f = open_bytes(content);
  // Offset o is position o + 1: the byte that read_u8 gives there.
  EXPECT_EQ(read_u8(f, 2), 2);
  EXPECT_EQ(str(f, 1), "hi");
  EXPECT_EQ(str(f, 0), "");  // a length byte of 0
}

TEST_P(Readers, ReadStrNeverGivesAStringInPart) {
  bytes content = {0x03, 'a', 'b', 'c', 0x00, 0x05, 'x', 'y', 'z'};
  const db_file& f = open_bytes(content);
  struct {
    uint32_t offset;
    const char* expected;
  } cases[] = {
      {0, "abc"},        {4, ""},  // length 0
      {5, ""},                     // length 5, three bytes left
      {6, ""},                     // length 'x' = 120, two bytes left
      {8, ""},                     // length 'z', nothing left
      {9, ""},                     // at the end
      {100, ""},                   // far past the end
      {0x7FFFFFFFu, ""},           // the last offset that fits the format
      {0x80000000u, ""}, {0xFFFFFFFFu, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(str(f, c.offset), c.expected) << "offset " << c.offset;
}

TEST_P(Readers, ReadStrReadsAStringThatEndsTheFileAndTheLongestLength) {
  bytes content = {0x00, 0xFF};
  for (int i = 0; i < 255; ++i) content.push_back(static_cast<uint8_t>('A' + i % 26));
  const db_file& f = open_bytes(content);
  const std::string s = str(f, 1);
  ASSERT_EQ(s.size(), 255u);
  EXPECT_EQ(s.substr(0, 3), "ABC");
  EXPECT_EQ(s.back(), 'A' + 254 % 26);
  content.pop_back();
  const db_file& g = open_bytes(content);
  EXPECT_EQ(str(g, 1), "");  // one byte short
}

TEST_P(Readers, EmptyFileOpensWithEveryHeaderValueZero) {
  open_bytes({});
  const db_handle& h = *handle_;
  EXPECT_EQ(h.header.database_type, 0);
  EXPECT_EQ(h.header.column_count, 0);
  EXPECT_EQ(h.header.year, 0);
  EXPECT_EQ(h.header.month, 0);
  EXPECT_EQ(h.header.day, 0);
  EXPECT_EQ(h.header.ipv4_row_count, 0u);
  EXPECT_EQ(h.header.ipv4_table_base, 0u);
  EXPECT_EQ(h.header.ipv6_row_count, 0u);
  EXPECT_EQ(h.header.ipv6_table_base, 0u);
  EXPECT_EQ(h.header.ipv4_index_base, 0u);
  EXPECT_EQ(h.header.ipv6_index_base, 0u);
  EXPECT_EQ(read_u8(h.file, 1), 0);
  EXPECT_EQ(read_u32(h.file, 1), 0u);
}

TEST_P(Readers, HeaderFieldsComeFromTheirPositions) {
  bytes content = {0x03, 0x05, 0x14, 0x0A, 0x1F};
  put_u32(content, header::V4_COUNT, 0x11111111);
  put_u32(content, header::V4_BASE, 0x22222222);
  put_u32(content, header::V6_COUNT, 0x33333333);
  put_u32(content, header::V6_BASE, 0x44444444);
  put_u32(content, header::V4_INDEX, 0x55555555);
  put_u32(content, header::V6_INDEX, 0x66666666);
  ASSERT_EQ(content.size(), header::SIZE);
  open_bytes(content);
  const db_handle& h = *handle_;
  EXPECT_EQ(h.header.database_type, 3);
  EXPECT_EQ(h.header.column_count, 5);
  EXPECT_EQ(h.header.year, 20);
  EXPECT_EQ(h.header.month, 10);
  EXPECT_EQ(h.header.day, 31);
  EXPECT_EQ(h.header.ipv4_row_count, 0x11111111u);
  EXPECT_EQ(h.header.ipv4_table_base, 0x22222222u);
  EXPECT_EQ(h.header.ipv6_row_count, 0x33333333u);
  EXPECT_EQ(h.header.ipv6_table_base, 0x44444444u);
  EXPECT_EQ(h.header.ipv4_index_base, 0x55555555u);
  EXPECT_EQ(h.header.ipv6_index_base, 0x66666666u);
}

TEST_P(Readers, ShortHeaderGivesZeroForEachValueWithMissingBytes) {
  bytes content = {0x03, 0x05, 0x14};
  put_u32(content, header::V4_COUNT, 0x01020304);
  put_u32(content, header::V4_BASE, 0x05060708);
  content.resize(12);  // IPv4 table base lacks its last byte
  open_bytes(content);
  const db_handle& h = *handle_;
  EXPECT_EQ(h.header.database_type, 3);
  EXPECT_EQ(h.header.column_count, 5);
  EXPECT_EQ(h.header.year, 20);
  EXPECT_EQ(h.header.month, 0);
  EXPECT_EQ(h.header.day, 0);
  EXPECT_EQ(h.header.ipv4_row_count, 0x01020304u);
  EXPECT_EQ(h.header.ipv4_table_base, 0u);
  EXPECT_EQ(h.header.ipv6_row_count, 0u);
}

INSTANTIATE_TEST_SUITE_P(Modes, Readers, ::testing::ValuesIn(test_modes()),
                         [](const auto& info) { return mode_name(info.param); });

}  // namespace
}  // namespace vorlaxen::test
