// Memory that runs out inside the library: its calls give their failure
// value instead of throwing, as callers in C (the PostgreSQL extension) and
// the PHP module rely on. This executable's operator new (each form the
// library uses) refuses while refuse_allocations is set.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>

#include "support.h"

namespace {
bool refuse_allocations = false;
}

void* operator new(std::size_t size) {
  if (!refuse_allocations) {
    if (void* p = std::malloc(size != 0 ? size : 1)) return p;
  }
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return refuse_allocations ? nullptr : std::malloc(size != 0 ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace vorlaxen::test {
namespace {

TEST(OutOfMemory, ProxyDataGivesItsFailureValue) {
  writer::options o;
  o.database_type = 10;
  writer::database_writer w(o);
  std::string error;
  writer::field_texts f;
  f.fill("-");
  f[writer::COUNTRY_SHORT] = "US";
  ASSERT_TRUE(w.add_ipv4(0, f, error)) << error;
  temp_dir dir;
  int files = 0;
  for (const int32_t mode : {LOOKUP_FILE_IO, LOOKUP_CACHE_MEMORY}) {
    handle_ptr h = open_written(dir, files, build_database(w), mode);
    ASSERT_TRUE(h);
    int32_t got = 2;
    bool threw = false;
    refuse_allocations = true;
    try {
      got = db_proxy_data(h.get());
    } catch (...) {
      threw = true;
    }
    refuse_allocations = false;
    EXPECT_FALSE(threw) << mode_name(mode);
    EXPECT_EQ(got, -1) << mode_name(mode);
  }
}

}  // namespace
}  // namespace vorlaxen::test
