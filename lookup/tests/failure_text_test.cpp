// The sentences a database object gives for what went wrong: each kind
// worded with its values, paths and address texts escaped, long ones cut, and
// the buffer always terminated.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support.h"

namespace vorlaxen::test {
namespace {

// Each case turns one kind of failure into its sentence and compares the whole text. The failures
// come from three sources: handles opened on damaged files, a db_open that really fails, and
// db_failure values filled in by hand, which need no second user or exhausted memory. All
// sentences are written into one caller's buffer and gathered in a table before the first
// comparison. The reason for an unsound header is then asked for by itself, and a last call uses a
// buffer too short for its sentence.
TEST(FailureText, EachSentenceOfADatabaseObject) {
  temp_dir dir;
  bytes unknown_type = tagged_database("AA");
  // Both bytes are patched after the build, because the expected sentence quotes them: type 200 is
  // above the limit of 10, with 12 columns.
  put_u8(unknown_type, header::TYPE, 200);
  put_u8(unknown_type, header::COLUMNS, 12);
  const std::string unsound_path = dir.write("type-200.bin", unknown_type);
  const std::string cut_header_path = dir.write("short.bin", bytes(10, 1));
  handle_ptr type_200(db_open(unsound_path.c_str()));
  handle_ptr cut_header(db_open(cut_header_path.c_str()));
  handle_ptr sound(db_open(dir.write("db.bin", tagged_database("AA")).c_str()));
  // Opening succeeds even for the two unsound files; what is wrong with them is told later, from
  // the handle.
  ASSERT_TRUE(type_200 && cut_header && sound);

  db_failure missing;
  ASSERT_EQ(db_open("dir/no\nsuch\x1b.bin", &missing), nullptr);
  const db_failure foreign{db_error::area_foreign_owner, 0};
  const db_failure memory{db_error::out_of_memory, 0};
  // The reason that names the area's file, longer than a short buffer.
  db_failure other_file{db_error::area_holds_other_file, 0};
  // 409 characters, so the reason passes 256 bytes. The area_file field must hold it whole, since
  // the expected sentence repeats the full path.
  const std::string long_path = "/srv/" + std::string(400, 'p') + ".bin";
  std::snprintf(other_file.area_file, sizeof other_file.area_file, "%s", long_path.c_str());

  char text[MAX_SENTENCE];
  const struct {
    const char* name;
    // A std::string, not a pointer: every call writes into the same text buffer, so each sentence
    // must be copied before the next overwrites it.
    std::string got;
    std::string expected;
  } cases[] = {
      {"open", db_open_failure_text("dir/no\nsuch\x1b.bin", missing, text, sizeof text),
       "cannot open dir/no\\x0asuch\\x1b.bin: No such file or directory"},
      {"mode in an area",
       db_mode_failure_text("a.bin", LOOKUP_SHARED_MEMORY, "/Vorlaxen_1", foreign, text, sizeof text),
       "cannot use shared memory (area /Vorlaxen_1) for a.bin: the shared-memory area belongs to another user"},
      {"mode", db_mode_failure_text("a.bin", LOOKUP_CACHE_MEMORY, nullptr, memory, text, sizeof text),
       "cannot use cache memory for a.bin: out of memory"},
      {"a reason longer than 256 bytes, whole",
       db_mode_failure_text("a.bin", LOOKUP_SHARED_MEMORY, "/Vorlaxen_Shm", other_file, text, sizeof text),
       "cannot use shared memory (area /Vorlaxen_Shm) for a.bin: the shared-memory area holds another file, filled "
       "from " +
           long_path +
           ": remove the area (vorlaxen-shm remove, or vorlaxen_delete_shm() in PHP) and the next choice of shared "
           "memory fills it from this file"},
      {"unknown type, with the values", db_unsound_header_text("type-200.bin", type_200.get(), text, sizeof text),
       "type-200.bin is not a sound database: the database type is above 10 (type 200, 12 columns)"},
      {"cut header", db_unsound_header_text("short.bin", cut_header.get(), text, sizeof text),
       "short.bin is not a sound database: the file is shorter than a database header"},
      {"no address", db_address_failure_text(answer_kind::invalid_address, "ab\tc", 4, text, sizeof text),
       "\"ab\\x09c\" is not an IP address"},
      {"no IPv6 ranges", db_address_failure_text(answer_kind::ipv6_missing, "::1", 3, text, sizeof text),
       "\"::1\" is an IPv6 address and the database holds no IPv6 ranges"},
      {"a text longer than an address, cut",
       db_address_failure_text(answer_kind::invalid_address, std::string(100, 'x').c_str(), 100, text, sizeof text),
       "\"" + std::string(64, 'x') + "...\" is not an IP address"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected) << c.name;

  char problem[256];
  EXPECT_TRUE(db_header_problem(type_200.get(), problem, sizeof problem));
  EXPECT_STREQ(problem, "the database type is above 10 (type 200, 12 columns)");
  // The buffer still holds the reason from the call above, so the empty string shows that a sound
  // header clears it.
  EXPECT_FALSE(db_header_problem(sound.get(), problem, sizeof problem));
  EXPECT_STREQ(problem, "");

  // A buffer too small for the sentence holds its start, terminated.
  char small[12];
  // Eleven characters and the terminator fill the 12 bytes.
  EXPECT_STREQ(db_open_failure_text("a.bin", missing, small, sizeof small), "cannot open");
}

}  // namespace
}  // namespace vorlaxen::test
