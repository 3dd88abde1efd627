// Error records and their release.
#include <gtest/gtest.h>

#include "support.h"

namespace vorlaxen::test {
namespace {

TEST(ErrorRecord, EveryTextFieldCarriesTheMessageInStorageOfItsOwn) {
  for (const char* message : {INVALID_IP_ADDRESS, IPV6_MISSING, ""}) {
    record_ptr r(make_error_record(message));
    ASSERT_NE(r, nullptr);
    record_fields expected;
    expected.fill(message);
    // The field at index 5 is the exception: it reads "-1" whatever the message, even for the
    // empty one, and so has no place in the text list below.
    expected[5] = "-1";
    EXPECT_EQ(fields_of(*r), expected);
    // Twelve distinct strings: changing one changes no other.
    char* text[] = {r->country_short, r->country_long, r->region, r->city, r->isp,       r->proxy_type,
                    r->domain,        r->usage_type,   r->asn,    r->as,   r->last_seen, r->threat};
    // Compares addresses, not contents: a field pointing at the caller's message would fail here.
    for (char* t : text) EXPECT_NE(t, message);
    // With an empty message, city[0] is the terminator, and overwriting it would leave the string
    // unterminated.
    if (*message != '\0') {
      r->city[0] = '#';
      EXPECT_EQ(std::string(r->region), message);
      EXPECT_EQ(std::string(r->isp), message);
    }
  }
}

TEST(ErrorRecord, MessageIsCopiedNotKept) {
  std::string message = "transient message";
  record_ptr r(make_error_record(message.c_str()));
  ASSERT_NE(r, nullptr);
  // Same length, so the characters change in place and a kept pointer would read x's.
  message.assign(message.size(), 'x');
  EXPECT_STREQ(r->threat, "transient message");
}

TEST(ErrorRecord, RecordFreeAcceptsNoRecord) { record_free(nullptr); }

}  // namespace
}  // namespace vorlaxen::test
