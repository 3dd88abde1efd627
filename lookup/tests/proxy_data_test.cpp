// Whether a file holds proxy data (db_proxy_data): some row's proxy type is
// other than "-". Types without a proxy-type column hold none; a type with
// one holds some as soon as one row of either family has a type, however
// far into the table it lies, in every mode.
#include <gtest/gtest.h>

#include <string>

#include "support.h"

namespace vorlaxen::test {
namespace {

class ProxyData : public ::testing::TestWithParam<int32_t> {
 protected:
  void TearDown() override { clear_shared_area(); }

  // A file of the type with rows ranges of IPv4 and two of IPv6 whose
  // proxy type is "-", but the one given (IPv4 row number, or in IPv6 the
  // last row with ipv6_type) has type.
  int32_t proxy_data_of(int type, int rows, int typed_row, const char* ipv6_type = "-") {
    writer::options o;
    o.database_type = type;
    writer::database_writer w(o);
    std::string error;
    for (int r = 0; r < rows; ++r) {
      writer::field_texts f;
      f.fill("-");
      f[writer::COUNTRY_SHORT] = "US";
      if (r == typed_row) f[writer::PROXY_TYPE] = "VPN";
      EXPECT_TRUE(w.add_ipv4(static_cast<uint32_t>(r) << 8, f, error)) << error;
    }
    writer::field_texts f;
    f.fill("-");
    f[writer::COUNTRY_SHORT] = "US";
    EXPECT_TRUE(w.add_ipv6(ipv6("2400::"), f, error)) << error;
    f[writer::PROXY_TYPE] = ipv6_type;
    EXPECT_TRUE(w.add_ipv6(ipv6("2600::"), f, error)) << error;
    clear_shared_area();
    handle_ptr h = open_in_mode(dir_.write("f" + std::to_string(files_++) + ".bin", build_database(w)), GetParam());
    EXPECT_TRUE(h);
    return h ? db_proxy_data(h.get()) : -2;
  }

  temp_dir dir_;
  int files_ = 0;
};

TEST_P(ProxyData, IsSomeRowsProxyType) {
  const struct {
    const char* name;
    int type;
    int rows;
    int typed_row;  // -1: none
    const char* ipv6_type;
    int32_t expected;
  } cases[] = {
      {"no row with a type", 10, 20, -1, "-", 0},
      {"the first row's", 10, 20, 0, "-", 1},
      {"a row past the first block of rows read", 10, 9000, 8999, "-", 1},
      {"an IPv6 row's alone", 10, 3, -1, "SES", 1},
      {"type 2, the smallest with a proxy type", 2, 5, 4, "-", 1},
      {"type 1: no proxy-type column", 1, 5, 4, "VPN", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(proxy_data_of(c.type, c.rows, c.typed_row, c.ipv6_type), c.expected);
  }
  EXPECT_EQ(db_proxy_data(nullptr), -1);
}

INSTANTIATE_TEST_SUITE_P(Modes, ProxyData, ::testing::ValuesIn(test_modes()),
                         [](const auto& info) { return mode_name(info.param); });

}  // namespace
}  // namespace vorlaxen::test
