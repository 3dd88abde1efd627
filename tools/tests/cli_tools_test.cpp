// vorlaxen-lookup and vorlaxen-check run as commands: their output, exit
// codes and error paths, and the round trip vorlaxen-build, then
// vorlaxen-check, then vorlaxen-lookup against the CSV's own ranges.
#include "child_process.h"
#include "dir_entries.h"
#include "text_escape.h"
#include "vorlaxen.h"
#include "writer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace w = vorlaxen::writer;
using vorlaxen::tools::json_string;

namespace {

using result = command_result;

// The temporary stream is closed at the end of the statement, so the file is complete before a
// tool is started on it. An existing file is replaced.
void write_all(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Gives each test a directory of its own. The commands' input, output and errors are kept there
// too, as the files in, out and err, so a test must not use these names for its own files.
class CliToolsTest : public ::testing::Test {
 protected:
  std::string dir_;

  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so it needs a string that can be
    // changed.
    std::string t = (std::filesystem::temp_directory_path() / "vorlaxen-cli-XXXXXX").string();
    ASSERT_NE(mkdtemp(t.data()), nullptr);
    dir_ = t;
  }
  void TearDown() override {
    for (const std::string& name : dir_entries(dir_)) {
      const std::string p = dir_ + "/" + name;
      // unlink fails on a directory, and rmdir then removes it if it is empty. Tests may therefore
      // create directories here but must leave nothing inside them. For a symbolic link the link
      // goes, not its target.
      if (unlink(p.c_str()) != 0) rmdir(p.c_str());
    }
    rmdir(dir_.c_str());
  }

  std::string path(const char* name) const { return dir_ + "/" + name; }

  // Runs a command, standard input from input.
  result run(const std::vector<std::string>& args, const std::string& input = "") {
    // An input is passed even when it is empty, so the command reads an empty file and never the
    // terminal or pipe of the test run. The next run overwrites out and err, but the result
    // already holds their contents.
    return run_command(args, dir_, input);
  }

  // Takes the arguments by value because the program's path has to go in front of them as argv[0].
  result lookup(std::vector<std::string> args, const std::string& input = "") {
    args.insert(args.begin(), VORLAXEN_LOOKUP_BINARY);
    return run(args, input);
  }
  result check(std::vector<std::string> args) {
    args.insert(args.begin(), VORLAXEN_CHECK_BINARY);
    return run(args);
  }
};

uint32_t ipv4(const char* text) {
  uint32_t n = 0;
  inet_pton(AF_INET, text, &n);
  return ntohl(n);
}

// The proxy type is "DCH" in every row, which the lookup reports as is_proxy 2, or as 0 where the
// country is "-". The country's long name keeps the text made from the tag.
w::field_texts fields(const std::string& country, const std::string& tag) {
  w::field_texts f;
  for (int i = 0; i < w::FIELD_COUNT; ++i) f[i] = std::string(w::field_names[i]) + " " + tag;
  f[w::COUNTRY_SHORT] = country;
  f[w::PROXY_TYPE] = "DCH";
  return f;
}

// A type 10 file: 0.0.0.0 and 10.0.0.0 onward (or from 10.0.0.0 only), and
// optionally IPv6 rows.
std::string write_db(const std::string& file, bool with_ipv6, bool from_zero) {
  // Left at the defaults on purpose: the tests expect the thirteen values of type 10, and
  // CheckReportsOffsetsAndTheDateOneWay expects the default date, 2026-01-01.
  w::options o;
  w::database_writer db(o);
  std::string error;
  if (from_zero) {
    EXPECT_TRUE(db.add_ipv4(0, fields("-", "none"), error)) << error;
  }
  w::field_texts ten = fields("US", "ten");
  ten[w::CITY] = "Line\nbreak \x1b[1m";
  EXPECT_TRUE(db.add_ipv4(ipv4("10.0.0.0"), ten, error)) << error;
  if (with_ipv6) {
    // All zero is the address ::, and as the single IPv6 row it covers the whole family.
    w::ipv6_address a{};
    EXPECT_TRUE(db.add_ipv6(a, fields("JP", "six"), error)) << error;
  }
  EXPECT_TRUE(db.write(file, error)) << error;
  return file;
}

bool shared_area_exists() {
  // Opens without O_CREAT, so asking does not create the area. O_NONBLOCK keeps the call from
  // waiting if the name belongs to a FIFO. Any failure to open counts as no area.
  const int fd = shm_open("/Vorlaxen_Shm", O_RDONLY | O_NONBLOCK, 0);
  if (fd >= 0) close(fd);
  return fd >= 0;
}

}  // namespace

TEST_F(CliToolsTest, LookupPrintsAlignedFields) {
  const std::string db = write_db(path("db.bin"), true, true);
  // The bad address stands in the middle, to show that the lookup goes on after it.
  const result r = lookup({db, "10.1.2.3", "abc", "::1"});
  ASSERT_EQ(r.status, 3) << r.err;  // "abc" is no address; the others are answered
  EXPECT_EQ(r.err, "");
  // Values start in column 16: "address" is followed by eight spaces, "country_short" by two.
  const std::string expected =
      "address        10.1.2.3\n"
      "country_short  US\n"
      "country_long   country_long ten\n"
      "region         region ten\n"
      "city           Line\\x0abreak \\x1b[1m\n"
      "isp            isp ten\n"
      "proxy_type     DCH\n"
      "domain         domain ten\n"
      "usage_type     usage_type ten\n"
      "asn            asn ten\n"
      "as             as ten\n"
      "last_seen      last_seen ten\n"
      "threat         threat ten\n"
      "is_proxy       2\n"
      "\n"
      "address        abc\n"
      "error          INVALID IP ADDRESS\n"
      "\n"
      "address        ::1\n"
      "country_short  JP\n";
  // Compared up to the country of ::1 only; the rest of that record is left out of the expected
  // text.
  EXPECT_EQ(r.out.substr(0, expected.size()), expected);
}

TEST_F(CliToolsTest, LookupJsonLinesForEveryOutcome) {
  const std::string db = write_db(path("db.bin"), true, true);
  // no6 has no IPv6 table, and gap has no row below 10.0.0.0. They give the missing family and the
  // address without a row.
  const std::string no6 = write_db(path("no6.bin"), false, true);
  const std::string gap = write_db(path("gap.bin"), true, false);
  struct json_case {
    std::string db;
    std::string address;
    std::string line;  // the start of the expected line
  };
  // The cases differ in the exit code: an address without a row is a valid answer ("found":false,
  // exit 0), while a malformed address or a missing family is an error. The IPv4-mapped address is
  // answered from no6 because it is looked up in the IPv4 table.
  const json_case cases[] = {
      {db, "0.0.0.1",
       R"({"address":"0.0.0.1","country_short":"-","country_long":"country_long none")"
       R"(,"region":"region none","city":"city none","isp":"isp none","proxy_type":"DCH")"
       R"(,"domain":"domain none","usage_type":"usage_type none","asn":"asn none")"
       R"(,"as":"as none","last_seen":"last_seen none","threat":"threat none","is_proxy":0})"},
      {db, "10.0.0.0",
       R"({"address":"10.0.0.0","country_short":"US","country_long":"country_long ten")"
       R"(,"region":"region ten","city":"Line\nbreak \u001b[1m","isp":"isp ten")"
       R"(,"proxy_type":"DCH","domain":"domain ten")"
       R"(,"usage_type":"usage_type ten","asn":"asn ten","as":"as ten")"
       R"(,"last_seen":"last_seen ten","threat":"threat ten","is_proxy":2})"},
      {db, "2001:db8::1", R"({"address":"2001:db8::1","country_short":"JP")"},
      {db, "1.2.3", R"({"address":"1.2.3","error":"INVALID IP ADDRESS"})"},
      {db, " 10.0.0.1", R"({"address":" 10.0.0.1","error":"INVALID IP ADDRESS"})"},
      {no6, "2001:db8::1", R"({"address":"2001:db8::1","error":"IPV6 ADDRESS MISSING IN IPV4 BIN"})"},
      {no6, "::ffff:10.0.0.1", R"({"address":"::ffff:10.0.0.1","country_short":"US")"},
      {gap, "9.255.255.255", R"({"address":"9.255.255.255","found":false})"},
  };
  for (const json_case& c : cases) {
    SCOPED_TRACE(c.address);
    const result r = lookup({"--json", c.db, c.address});
    // An address that is none (or of a family the file lacks): exit 3.
    ASSERT_EQ(r.status, c.line.find("\"error\"") != std::string::npos ? 3 : 0) << r.err;
    EXPECT_EQ(r.out.substr(0, c.line.size()), c.line) << r.out;
    EXPECT_EQ(r.out.back(), '\n');
    // The first line break must be the last character. A raw one from the city text would show up
    // here.
    EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << "one line per address";
  }
  const result text = lookup({gap, "9.0.0.0"});
  EXPECT_NE(text.out.find("not found      no row holds this address"), std::string::npos) << text.out;
}

// --network: the range and the largest block, in text and JSON, in the
// family of the table (an IPv4 address in an IPv6 form in the IPv4 one).
TEST_F(CliToolsTest, LookupTellsTheNetwork) {
  const std::string db = write_db(path("db.bin"), true, true);
  const result j = lookup({"--json", "--network", db, "10.1.2.3", "::ffff:9.1.2.3", "2001:db8::1", "1.2.3"});
  ASSERT_EQ(j.status, 3) << j.err;
  const std::string ten = R"("network":{"family":4,"first":"10.0.0.0","last":"255.255.255.255","block":"10.0.0.0/7"}})";
  const std::string nine = R"("network":{"family":4,"first":"0.0.0.0","last":"9.255.255.255","block":"8.0.0.0/7"}})";
  const std::string six = R"("network":{"family":6,"first":"::","last":"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff",)"
                          R"("block":"::/0"}})";
  // The next record must follow at once, which also fixes the order of the answers.
  EXPECT_NE(j.out.find(ten + "\n{\"address\":\"::ffff:9.1.2.3\""), std::string::npos) << j.out;
  EXPECT_NE(j.out.find(nine + "\n"), std::string::npos) << j.out;
  EXPECT_NE(j.out.find(six + "\n"), std::string::npos) << j.out;
  EXPECT_NE(j.out.find(R"({"address":"1.2.3","error":"INVALID IP ADDRESS"})"), std::string::npos) << j.out;
  const result t = lookup({"--network", db, "10.1.2.3"});
  EXPECT_NE(t.out.find("range          10.0.0.0 - 255.255.255.255 (IPv4)\nblock          10.0.0.0/7\n"),
            std::string::npos)
      << t.out;
  // Without the option, no network.
  EXPECT_EQ(lookup({"--json", db, "10.1.2.3"}).out.find("network"), std::string::npos);
}

// Standard input: one address a line, CRLF accepted, empty lines skipped,
// and the same answers in every lookup mode.
TEST_F(CliToolsTest, LookupReadsStandardInputInEveryMode) {
  const std::string db = write_db(path("db.bin"), true, true);
  // The answers to the same addresses given as arguments are the yardstick for the three modes
  // below.
  const result by_args = lookup({"--json", db, "10.0.0.1", "x", "::2"});
  ASSERT_EQ(by_args.status, 3) << by_args.err;  // "x" is no address
  // Has to be asked before the shared mode runs; an area that was there already belongs to someone
  // else and may stay.
  const bool area_before = shared_area_exists();
  for (const char* mode : {"file", "cache", "shared"}) {
    SCOPED_TRACE(mode);
    // Holds a CRLF line, an empty line, a bad address and a last line without a line break.
    const result r = lookup({"--json", "--mode", mode, db}, "10.0.0.1\r\n\nx\n::2");
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_EQ(r.out, by_args.out) << r.err;
  }
  // An area this run created is not left behind to serve later processes.
  if (!area_before) {
    EXPECT_FALSE(shared_area_exists());
  }
}

TEST_F(CliToolsTest, LookupErrors) {
  const std::string missing = path("missing.bin");
  const result r = lookup({missing, "1.2.3.4"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // Compared in full, including the system's own words for the reason.
  EXPECT_EQ(r.err, "vorlaxen-lookup: cannot open the database " + missing + ": No such file or directory\n");

  const std::string db = write_db(path("db.bin"), true, true);
  // No database, an unknown mode, an unknown option, and an option without its value: all are
  // usage errors, exit 2. The first element spells out its type so that the type of the whole list
  // can be deduced.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"--mode", "disk", db}, {"--bogus", db}, {"--mode"}}) {
    const result u = lookup(args);
    EXPECT_EQ(u.status, 2) << u.err;
    EXPECT_NE(u.err.find("usage: vorlaxen-lookup"), std::string::npos) << u.err;
  }
}

// Something else than an area at the shared name (here a FIFO, which an
// open without O_NONBLOCK waits on for ever) is refused at once.
TEST_F(CliToolsTest, LookupRefusesAFifoAtTheSharedName) {
  const std::string db = write_db(path("db.bin"), true, true);
  // On Linux a shared-memory object is a file in /dev/shm, so a FIFO made there takes the very
  // name that the tool opens.
  const std::string name = "/dev/shm/Vorlaxen_Shm";
  // An existing area may be in use by other processes, and mkfifo would fail on its name anyway.
  if (shared_area_exists()) GTEST_SKIP() << "a shared area exists already";
  ASSERT_EQ(mkfifo(name.c_str(), 0666), 0);
  const result r = lookup({"--mode", "shared", db, "10.0.0.1"});
  // Removed before the results are looked at, so the name is free again for the tests that use the
  // shared mode.
  unlink(name.c_str());
  EXPECT_EQ(r.status, 1) << "-1: the command was ended by its alarm";
  EXPECT_NE(r.err.find("the shared-memory name holds something else than a shared-memory area"), std::string::npos)
      << r.err;
}

// With --json, a database that cannot be used is one JSON object on standard
// error, in both modes of failure, and standard output stays empty.
TEST_F(CliToolsTest, LookupErrorsAsJson) {
  const std::string missing = path("missing.bin");
  const std::string db = write_db(path("db.bin"), true, true);
  // Shared memory cannot be had while something else than an area holds its name.
  const std::string name = "/dev/shm/Vorlaxen_Shm";
  if (shared_area_exists()) GTEST_SKIP() << "a shared area exists already";
  ASSERT_EQ(mkfifo(name.c_str(), 0600), 0);
  struct failure_case {
    std::vector<std::string> args;
    std::string err;
  };
  // json_string escapes the path the way JSON needs it, so the comparison holds for any temporary
  // directory.
  const failure_case cases[] = {
      {{"--json", missing, "1.2.3.4"},
       "{\"database\":" + json_string(missing) +
           ",\"error\":\"cannot open the database\",\"reason\":\"No such file or directory\"}\n"},
      {{"--json", "--mode", "shared", db, "1.2.3.4"},
       "{\"database\":" + json_string(db) +
           ",\"error\":\"cannot use shared memory for\",\"reason\":"
           "\"the shared-memory name holds something else than a shared-memory area\"}\n"},
  };
  // The loop uses EXPECT only. A failing ASSERT would leave the test before the unlink below, and
  // the FIFO would block the shared name for later tests.
  for (const failure_case& c : cases) {
    const result r = lookup(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  unlink(name.c_str());
}

// Exit code 0 means sound, 1 damaged, and 2 that nothing could be checked, be it an unreadable
// file or a wrong command line.
TEST_F(CliToolsTest, CheckExitCodes) {
  const std::string db = write_db(path("db.bin"), true, true);
  const result sound = check({db});
  EXPECT_EQ(sound.status, 0) << sound.out;
  EXPECT_NE(sound.out.find(db + ": sound (0 errors, 0 warnings)\n"), std::string::npos) << sound.out;

  std::string bytes = read_all(db);
  bytes[0] = 11;  // database type above 10
  write_all(path("gap.bin"), bytes);
  const result damaged = check({"--json", path("gap.bin")});
  EXPECT_EQ(damaged.status, 1);
  EXPECT_NE(damaged.out.find("\"sound\":false"), std::string::npos) << damaged.out;
  EXPECT_NE(damaged.out.find("\"kind\":\"database_type\""), std::string::npos) << damaged.out;

  const result missing = check({path("missing.bin")});
  EXPECT_EQ(missing.status, 2);
  EXPECT_NE(missing.err.find("cannot read"), std::string::npos) << missing.err;
  // With --json the failure is a JSON object on standard output too.
  const result missing_json = check({"--json", path("missing.bin")});
  EXPECT_EQ(missing_json.status, 2);
  EXPECT_NE(missing_json.out.find(R"("error":"cannot read the file","reason":"No such file or directory"})"),
            std::string::npos)
      << missing_json.out;
  EXPECT_EQ(missing_json.err, "");
  // From here on: a directory, no file, two files, and a limit that is not a number.
  EXPECT_EQ(check({dir_}).status, 2);
  EXPECT_EQ(check({}).status, 2);
  EXPECT_EQ(check({db, db}).status, 2);
  EXPECT_EQ(check({"--max-listed", "x", db}).status, 2);
}

// vorlaxen-build writes the CSV; vorlaxen-check finds it sound; every
// range's first and last address, and the gaps between ranges, look up to
// what the CSV says.
TEST_F(CliToolsTest, BuildCheckLookupRoundTrip) {
  struct row {
    const char* from;
    const char* to;
    std::vector<std::string> f;  // the twelve fields in record order
  };
  const std::vector<row> rows = {
      {"0.0.0.0", "0.255.255.255", {"ZZ", "Nowhere", "r0", "c0", "i0", "PUB", "d0", "u0", "0", "a0", "1", "t0"}},
      {"192.0.2.0",
       "192.0.2.127",
       {"US", "United States", "California", "Los Angeles", "Example, \"Hosting\"", "VPN", "example.example", "DCH",
        "64496", "Example AS", "3", "SPAM"}},
      {"192.0.2.128",
       "192.0.2.128",
       {"DE", "Germany", "Berlin", "Berlin", "One", "SES", "one.example", "ISP", "64497", "One AS", "9", "-"}},
      {"203.0.113.0",
       "255.255.255.255",
       {"FR", "France", "IDF", "Paris", "Top", "DCH", "top.example", "MOB", "64498", "Top AS", "12", "BOTNET"}},
      {"2001:db8::",
       "2001:db8::ffff",
       {"JP", "Japan", "Tokyo", "Tokyo", "Six", "TOR", "six.example", "CDN", "64499", "Six AS", "4", "SCANNER"}},
  };
  // Quotes a field that holds a comma or a quote and doubles the quotes inside: Example, "Hosting"
  // becomes "Example, ""Hosting""". Line breaks are not looked for, so the texts above must not
  // hold any.
  const auto csv_field = [](const std::string& s) {
    if (s.find_first_of(",\"") == std::string::npos) return s;
    std::string q = "\"";
    for (char ch : s) q += ch == '"' ? std::string("\"\"") : std::string(1, ch);
    return q + "\"";
  };
  std::string csv = "ip_from,ip_to";
  for (const char* name : w::field_names) csv += std::string(",") + name;
  csv += "\n";
  for (const row& r : rows) {
    csv += std::string(r.from) + "," + r.to;
    for (const std::string& f : r.f) csv += "," + csv_field(f);
    // The rows end in CRLF and the heading in a plain line feed, so the build has to accept both
    // in one file.
    csv += "\r\n";
  }
  write_all(path("ranges.csv"), csv);
  const std::string db = path("built.bin");
  const result built = run({VORLAXEN_BUILD_BINARY, "--quiet", "-o", db, path("ranges.csv")});
  ASSERT_EQ(built.status, 0) << built.err;

  const result checked = check({db});
  EXPECT_EQ(checked.status, 0) << checked.out;
  EXPECT_NE(checked.out.find("sound (0 errors, 0 warnings)"), std::string::npos) << checked.out;

  // Must stand in the order of row::f, since expected_line pairs the two by position.
  const char* names[] = {"country_short", "country_long", "region", "city", "isp",       "proxy_type",
                         "domain",        "usage_type",   "asn",    "as",   "last_seen", "threat"};
  // Builds the full JSON line from the CSV's own values, so that the expectation does not come
  // from the database.
  const auto expected_line = [&](const std::string& address, const std::vector<std::string>& f) {
    const std::string& type = f[5];
    // "-" as country means 0. Otherwise the proxy types DCH and SES give 2 and the rest 1: the
    // German row with SES is 2, the American one with VPN is 1.
    const char* status = f[0] == "-" ? "0" : type == "DCH" || type == "SES" ? "2" : "1";
    std::string line = "{\"address\":" + json_string(address);
    for (size_t i = 0; i < f.size(); ++i) line += ",\"" + std::string(names[i]) + "\":" + json_string(f[i]);
    return line + ",\"is_proxy\":" + status + "}\n";
  };
  std::vector<std::string> addresses;
  std::string expected;
  // Address and expected line are added together, so the answers can be compared as one text in
  // the same order.
  for (const row& r : rows) {
    for (const char* a : {r.from, r.to}) {
      addresses.push_back(a);
      expected += expected_line(a, r.f);
    }
  }
  // Addresses between the ranges: every field "-".
  const std::vector<std::string> dashes(12, "-");
  for (const char* a : {"1.0.0.0", "192.0.2.129", "203.0.112.255", "2001:db7::1", "2001:db8::1:0"}) {
    addresses.push_back(a);
    expected += expected_line(a, dashes);
  }
  std::vector<std::string> args = {"--json", db};
  args.insert(args.end(), addresses.begin(), addresses.end());
  const result looked_up = lookup(args);
  // The gaps count as answered. They are rows of "-", not missing rows, so the exit code is 0.
  EXPECT_EQ(looked_up.status, 0) << looked_up.err;
  EXPECT_EQ(looked_up.out, expected);
}

// A FIFO, a device or a directory given as the database: refused at once
// with the reason, never waited on.
TEST_F(CliToolsTest, ToolsRefuseWhatIsNoRegularFileWithoutWaiting) {
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
  // A link to /dev/null gives a device to open without the rights that creating one would need.
  // The refusal must therefore look at what the link leads to.
  ASSERT_EQ(symlink("/dev/null", path("device").c_str()), 0);
  ASSERT_EQ(mkdir(path("dir").c_str(), 0700), 0);
  struct refusal {
    bool lookup;
    const char* name;
    int status;
    const char* reason;
  };
  // The same three things for both tools. The reason is the same, but the exit code is 2 from the
  // check and 1 from the lookup.
  const refusal cases[] = {
      {false, "fifo", 2, "is a FIFO, not a regular file"},
      {false, "device", 2, "is a device, not a regular file"},
      {false, "dir", 2, "is a directory"},
      {true, "fifo", 1, "is a FIFO, not a regular file"},
      {true, "device", 1, "is a device, not a regular file"},
      {true, "dir", 1, "is a directory"},
  };
  for (const refusal& c : cases) {
    SCOPED_TRACE(std::string(c.lookup ? "lookup " : "check ") + c.name);
    const result r = c.lookup ? lookup({path(c.name), "1.2.3.4"}) : check({path(c.name)});
    // A tool that waits on the FIFO is killed by run_command after ten seconds, which shows here
    // as -1.
    EXPECT_EQ(r.status, c.status) << "(-1: it blocked) " << r.err;
    const std::string expected = c.lookup ? "vorlaxen-lookup: cannot open the database " + path(c.name) + ": "
                                          : "vorlaxen-check: cannot read " + path(c.name) + ": ";
    EXPECT_EQ(r.err, expected + c.reason + "\n");
    EXPECT_EQ(r.out, "");
  }
}

// A file whose header cannot be right gives no lookups: the tool says that
// the file is not a sound database, as vorlaxen-check would.
TEST_F(CliToolsTest, LookupRefusesAFileThatIsNoSoundDatabase) {
  const std::string sound = read_all(write_db(path("db.bin"), true, true));
  // Returns a changed copy with v stored lowest byte first, and leaves sound as it is for the
  // other cases.
  const auto with_u32 = [&](size_t offset, uint32_t v) {
    std::string b = sound;
    for (int i = 0; i < 4; ++i) b[offset + i] = static_cast<char>(v >> (8 * i));
    return b;
  };
  struct file_case {
    const char* what;
    std::string bytes;
    int status;
    const char* message;  // part of the message on standard error
  };
  // Exit code 2 sets a file that is no sound database apart from one that cannot be opened, which
  // gives 1. Offset 9 holds the base of the IPv4 table, and 0x7FFFFFF0 lies far behind the end of
  // this small file. The untouched file at the end shows that the refusals come from the patches.
  const file_case cases[] = {
      {"empty", "", 2, "is not a sound database: the file is shorter than a database header"},
      {"short", sound.substr(0, 20), 2, "is not a sound database: the file is shorter than a database header"},
      {"type 11", std::string(1, '\x0b') + sound.substr(1), 2,
       "is not a sound database: the database type is above 10 (type 11,"},
      {"table past the end", with_u32(9, 0x7FFFFFF0u), 2,
       "is not a sound database: the IPv4 table does not fit in the file"},
      {"sound", sound, 0, ""},
  };
  for (const file_case& c : cases) {
    SCOPED_TRACE(c.what);
    write_all(path("gap.bin"), c.bytes);
    const result r = lookup({path("gap.bin"), "10.0.0.1"});
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.status == 0) {
      EXPECT_NE(r.out.find("country_short  US"), std::string::npos) << r.out;
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_EQ(r.out, "");
      // Only the start is compared, because some messages go on with details such as the type.
      EXPECT_EQ(r.err.rfind("vorlaxen-lookup: " + path("gap.bin") + " " + c.message, 0), 0u) << r.err;
      EXPECT_NE(r.err.find("(vorlaxen-check " + path("gap.bin") + " tells more)"), std::string::npos) << r.err;
    }
  }
}

TEST_F(CliToolsTest, EveryToolTellsItsVersion) {
  const uint32_t v = vorlaxen::db_api_version();
  // The version is one number with two decimal digits each for the second and third part: 10203
  // would read 1.2.3.
  const std::string number =
      std::to_string(v / 10000) + "." + std::to_string(v / 100 % 100) + "." + std::to_string(v % 100);
  for (const char* binary : {VORLAXEN_BUILD_BINARY, VORLAXEN_CHECK_BINARY, VORLAXEN_LOOKUP_BINARY}) {
    // Each tool is expected to print the name of its own binary, so the name is taken from the
    // path.
    const std::string name = std::filesystem::path(binary).filename().string();
    const result r = run({binary, "--version"});
    EXPECT_EQ(r.status, 0) << name;
    EXPECT_EQ(r.out, name + " " + number + "\n");
    const result help = run({binary, "--help"});
    EXPECT_NE(help.out.find("--version"), std::string::npos) << name;
  }
}

// The text and the JSON report name the same places, as 0-based offsets,
// and the date in full.
TEST_F(CliToolsTest, CheckReportsOffsetsAndTheDateOneWay) {
  const std::string db = write_db(path("db.bin"), true, true);
  const std::string bytes = read_all(db);
  // Reads the header directly, so that the expected offsets do not come from either report.
  const auto stored = [&](size_t offset) {  // a header base, a 1-based position
    uint32_t v = 0;
    // Runs from the highest byte down. The cast to uint8_t is needed because a char of 0x80 or
    // more may be negative and would set the upper bits.
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(bytes[offset + i]);
    return v;
  };
  const result text = check({db});
  const result json = check({"--json", db});
  ASSERT_EQ(text.status, 0) << text.out;
  ASSERT_EQ(json.status, 0) << json.out;
  EXPECT_NE(text.out.find(", date 2026-01-01, "), std::string::npos) << text.out;
  EXPECT_NE(json.out.find("\"date\":\"2026-01-01\""), std::string::npos) << json.out;
  struct place {
    const char* text;  // how the text names it
    const char* json;
    size_t header_offset;
  };
  const place places[] = {
      {"IPv4: 2 rows at offset ", "ipv4_table_offset", 9},
      {"IPv6: 1 row at offset ", "ipv6_table_offset", 17},
  };
  for (const place& p : places) {
    SCOPED_TRACE(p.json);
    // The header counts from 1 and the reports from 0.
    const std::string offset = std::to_string(stored(p.header_offset) - 1);
    // The comma after the number makes sure that the whole offset is compared and not just its
    // first digits.
    EXPECT_NE(text.out.find(p.text + offset + ","), std::string::npos) << text.out;
    EXPECT_NE(json.out.find("\"" + std::string(p.json) + "\":" + offset + ","), std::string::npos) << json.out;
  }
  const std::string v4_index = std::to_string(stored(21) - 1);
  EXPECT_NE(text.out.find("IPv4: 2 rows at offset " + std::to_string(stored(9) - 1) + ", index at offset " + v4_index),
            std::string::npos)
      << text.out;
  EXPECT_NE(json.out.find("\"ipv4_index_offset\":" + v4_index), std::string::npos) << json.out;
}

TEST_F(CliToolsTest, BuildReadsStandardInput) {
  const std::string db = path("built.bin");
  const result built = run({VORLAXEN_BUILD_BINARY, "--quiet", "-o", db, "-"},
                           "network,country_short\n192.0.2.0/25,US\n2001:db8::/32,JP\n");
  ASSERT_EQ(built.status, 0) << built.err;
  // The last address of the /25, the first one behind it, and one well inside the /32. The middle
  // one falls in a gap and must come back as "-".
  const result r = lookup({"--json", db, "192.0.2.127", "192.0.2.128", "2001:db8:ffff::1"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::istringstream lines(r.out);
  std::string line;
  for (const char* country : {"US", "-", "JP"}) {
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_NE(line.find("\"country_short\":\"" + std::string(country) + "\""), std::string::npos) << line;
  }
  const result bad = run({VORLAXEN_BUILD_BINARY, "--quiet", "-o", db, "-"}, "ip_from,ip_to\n1.0.0.0\n");
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("(standard input):2: 1 fields where 2 columns are named"), std::string::npos) << bad.err;
  const result twice = run({VORLAXEN_BUILD_BINARY, "-o", db, "-", "-"});
  EXPECT_EQ(twice.status, 2);
  EXPECT_NE(twice.err.find("standard input (-) can be read once only"), std::string::npos) << twice.err;
}

// vorlaxen-dump: what it writes, built again with the options it names,
// gives the same bytes.
namespace {

// A row has no end of its own: it reaches up to the start of the next one, or to the top of the
// family.
struct v4_row {
  const char* start;
  const char* tag;  // nullptr: "-" in every field
};
struct v6_row {
  const char* start;
  const char* tag;
};

// A null tag gives "-" in every field, which the dump treats as a gap and leaves out. Otherwise
// the first two characters of the tag become the country code, so "=1+2" gives "=1", while the
// other texts carry the whole tag.
w::field_texts tagged(const char* tag) {
  w::field_texts f;
  f.fill("-");
  if (tag == nullptr) return f;
  for (int i = 0; i < w::FIELD_COUNT; ++i) f[i] = std::string(w::field_names[i]) + " " + tag;
  f[w::COUNTRY_SHORT] = std::string(tag).substr(0, 2);
  return f;
}

// Network byte order, as add_ipv6 takes it.
w::ipv6_address ipv6(const char* text) {
  w::ipv6_address a{};
  inet_pton(AF_INET6, text, a.data());
  return a;
}

// Rows in address order from the family's first address, as vorlaxen-build
// writes them.
void add_rows(w::database_writer& db, const std::vector<v4_row>& v4, const std::vector<v6_row>& v6) {
  std::string error;
  // The lists must already be in ascending order, as they are passed on just as they stand.
  for (const v4_row& r : v4) EXPECT_TRUE(db.add_ipv4(ipv4(r.start), tagged(r.tag), error)) << error;
  for (const v6_row& r : v6) EXPECT_TRUE(db.add_ipv6(ipv6(r.start), tagged(r.tag), error)) << error;
}

}  // namespace

TEST_F(CliToolsTest, DumpBuildsTheSameFileAgain) {
  // Gaps, runs of "-" rows, neighbours with equal texts, texts that CSV must
  // quote, a row at each family's top address, IPv4 in IPv6 text.
  const std::vector<v4_row> mixed4 = {
      {"0.0.0.0", nullptr}, {"1.0.0.0", "AU one, \"quoted\""}, {"1.0.1.0", nullptr},
      {"1.0.2.0", nullptr}, {"1.0.3.0", "JP two\r\nlines"},    {"1.0.4.0", "JP two\r\nlines"},
      {"9.0.0.0", "US"},    {"255.255.255.255", "ZZ top"}};
  // Two starts lie inside the IPv4-mapped block, so range ends on both sides of it have to be
  // written and read back.
  const std::vector<v6_row> mixed6 = {{"::", "DE"},
                                      {"::ffff:1.2.3.0", nullptr},
                                      {"::ffff:1.2.4.0", "FR"},
                                      {"2001:db8::", nullptr},
                                      {"2001:db8::1", nullptr},
                                      {"2001:db8::2", "NL"}};
  struct fixture {
    const char* name;
    int type;  // -1: every type 0 to 10
    bool indexes;
    std::vector<v4_row> v4;
    std::vector<v6_row> v6;
    const char* csv = nullptr;  // what the CSV says, where a case shows it
  };
  // The last entry must stay last: the check after the loop dumps original.bin once more and
  // expects the file of this type 3 fixture. In the address texts, a range ends one below the next
  // start, so ::fff0:0:0 runs to ::ffff:0.255.255.255.
  const fixture fixtures[] = {
      {"mixed", -1, true, mixed4, mixed6},
      {"mixed, no index", 10, false, mixed4, mixed6},
      {"IPv4 only", 10, true, mixed4, {}},
      {"no range at all", 10, true, {{"0.0.0.0", nullptr}}, {}},
      {"an IPv6 table of dashes", 10, true, {{"0.0.0.0", "US"}}, {{"::", nullptr}}},
      // Range ends as inet_ntop writes them: dotted within ::ffff:0:0/96,
      // the first of two equally long runs of zero groups compressed.
      {"address texts",
       1,
       true,
       {{"0.0.0.0", nullptr}},
       {{"::", nullptr},
        {"::fff0:0:0", "MA"},
        {"::ffff:1.0.0.0", "MB"},
        {"::1:0:0:0", nullptr},
        {"1:0:0:1:0:0:1:1", "ER"},
        {"1:0:0:2:0:0:2:1", nullptr}},
       "ip_from,ip_to,country_short,country_long\n"
       "::fff0:0:0,::ffff:0.255.255.255,MA,country_long MA\n"
       "::ffff:1.0.0.0,::ffff:255.255.255.255,MB,country_long MB\n"
       "1::1:0:0:1:1,1::2:0:0:2:0,ER,country_long ER\n"},
      // Written as stored: nothing neutralises what a spreadsheet would take
      // for a formula.
      {"texts that begin like formulas",
       1,
       true,
       {{"0.0.0.0", nullptr}, {"1.0.0.0", "=1+2"}, {"1.0.1.0", "+AU"}, {"1.0.2.0", "-x"}, {"1.0.3.0", "@SUM(A1)"}},
       {},
       "ip_from,ip_to,country_short,country_long\n"
       "1.0.0.0,1.0.0.255,=1,country_long =1+2\n"
       "1.0.1.0,1.0.1.255,+A,country_long +AU\n"
       "1.0.2.0,1.0.2.255,-x,country_long -x\n"
       "1.0.3.0,255.255.255.255,@S,country_long @SUM(A1)\n"},
      {"ranges ending at the top",
       3,
       true,
       {{"0.0.0.0", nullptr}, {"200.0.0.0", "US"}},
       {{"::", nullptr}, {"8000::", "JP"}}},
  };
  for (const fixture& fx : fixtures) {
    // Runs from 0 to 10 for a fixture with type -1, and once, with the given type, for the others.
    for (int type = fx.type < 0 ? 0 : fx.type; type <= (fx.type < 0 ? 10 : fx.type); ++type) {
      SCOPED_TRACE(std::string(fx.name) + ", type " + std::to_string(type));
      w::options o;
      o.database_type = type;
      o.write_indexes = fx.indexes;
      // A fixed date, given again to the build below. The date is part of the file, so the bytes
      // could not be equal with another one.
      o.year = 25;
      o.month = 12;
      o.day = 31;
      w::database_writer db(o);
      add_rows(db, fx.v4, fx.v6);
      std::string error;
      ASSERT_TRUE(db.write(path("original.bin"), error)) << error;

      const result dumped = run({VORLAXEN_DUMP_BINARY, "-o", path("dump.csv"), path("original.bin")});
      ASSERT_EQ(dumped.status, 0) << dumped.err;
      // The options it names for the same file again.
      const std::string said = "vorlaxen-build --type " + std::to_string(type) + " --date 2025-12-31" +
                               (fx.indexes ? "" : " --no-index") + " -o OUT.bin CSV\n";
      // The command that the dump suggests goes to standard error, apart from the CSV.
      EXPECT_NE(dumped.err.find(said), std::string::npos) << dumped.err;
      std::vector<std::string> build = {
          VORLAXEN_BUILD_BINARY, "--quiet", "--type",          std::to_string(type), "--date",
          "2025-12-31",          "-o",      path("again.bin"), path("dump.csv")};
      // The option has to be repeated because the CSV cannot tell whether the original had
      // indexes.
      if (!fx.indexes) build.push_back("--no-index");
      const result built = run(build);
      ASSERT_EQ(built.status, 0) << built.err << read_all(path("dump.csv"));
      // Compared with == inside EXPECT_TRUE so that a failure prints the readable CSV and not two
      // binary files.
      EXPECT_TRUE(read_all(path("again.bin")) == read_all(path("original.bin"))) << read_all(path("dump.csv"));
      if (fx.csv != nullptr) EXPECT_EQ(read_all(path("dump.csv")), fx.csv);
    }
  }

  // What the CSV says, once: the stored columns, the ranges and their ends.
  const result text = run({VORLAXEN_DUMP_BINARY, "--quiet", path("original.bin")});
  // original.bin is still the file of the last fixture. Its type 3 stores fewer fields, and the
  // heading names just those.
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(text.err, "");
  EXPECT_EQ(text.out,
            "ip_from,ip_to,country_short,country_long,region,city,proxy_type\n"
            "200.0.0.0,255.255.255.255,US,country_long US,region US,city US,proxy_type US\n"
            "8000::,ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff,JP,country_long JP,region JP,city JP,proxy_type JP\n");
}

// Every string length a field can have, and every byte but NUL.
TEST_F(CliToolsTest, DumpKeepsEveryStringLength) {
  w::options o;
  o.year = 26;
  w::database_writer db(o);
  std::string error;
  // 256 rows, so that n takes every value a length byte can have.
  for (uint32_t n = 0; n <= 255; ++n) {
    w::field_texts f;
    for (int i = 0; i < w::FIELD_COUNT; ++i) {
      // The shift by 17 per field gives the fields of one row different lengths, while each field
      // still goes through 0 to 255 once over all rows: for field 1, row 250 has length 267 % 256
      // = 11.
      const size_t length = (n + 17 * i) % 256;
      std::string text(length, ' ');
      // The remainder is at most 254, so the byte lies between 1 and 255 and is never NUL, which
      // the dump would refuse.
      for (size_t k = 0; k < length; ++k) text[k] = static_cast<char>(1 + (n + k * 7 + i) % 255);
      f[i] = text;
    }
    // Replaces the long text from the loop, since a country code has at most two characters here:
    // n = 5 gives "FF", n = 6 an empty one.
    f[w::COUNTRY_SHORT] = std::string(n % 3, 'A' + n % 26);
    // Row n starts at 0.n.0.0, so the starts ascend from 0.0.0.0.
    ASSERT_TRUE(db.add_ipv4(n << 16, f, error)) << error;
    char v6[16];
    // n becomes the first group of the address: 0 gives 0::, which is the lowest address, and 255
    // gives ff::.
    std::snprintf(v6, sizeof v6, "%x::", n);
    ASSERT_TRUE(db.add_ipv6(ipv6(v6), f, error)) << error;
  }
  ASSERT_TRUE(db.write(path("original.bin"), error)) << error;
  const result dumped = run({VORLAXEN_DUMP_BINARY, "-q", "-o", path("dump.csv"), path("original.bin")});
  ASSERT_EQ(dumped.status, 0) << dumped.err;
  // The date repeats year 26 and the default month and day of the original; the files could not
  // match otherwise.
  const result built = run({VORLAXEN_BUILD_BINARY, "--quiet", "--type", "10", "--date", "2026-01-01", "-o",
                            path("again.bin"), path("dump.csv")});
  ASSERT_EQ(built.status, 0) << built.err;
  EXPECT_TRUE(read_all(path("again.bin")) == read_all(path("original.bin")));
}

TEST_F(CliToolsTest, DumpRefusesWhatItCannotWrite) {
  w::options o;
  w::database_writer db(o);
  std::string error;
  w::field_texts nul = tagged("US");
  // The length is given because a string made from the bare literal would end at the NUL.
  nul[w::CITY] = std::string("a\0b", 3);
  ASSERT_TRUE(db.add_ipv4(0, tagged("US"), error)) << error;
  ASSERT_TRUE(db.add_ipv4(ipv4("10.0.0.0"), nul, error)) << error;
  ASSERT_TRUE(db.write(path("nul.bin"), error)) << error;
  // Longer than the header, whose last field ends at byte 29, so it is not refused for its length.
  // Its table bases read 0x01010101, far behind its 40 bytes.
  write_all(path("short.bin"), std::string(40, '\x01'));

  struct refusal {
    std::vector<std::string> args;
    int status;
    const char* says;
  };
  // Exit code 2 stands for a wrong command line or an unsound file, 1 for a file that cannot be
  // read, written or put into CSV.
  const refusal cases[] = {
      {{path("nul.bin")}, 1, "IPv4 row 1: the city text holds a NUL byte"},
      {{path("short.bin")}, 2, "is not a sound database"},
      {{path("missing.bin")}, 1, "cannot read"},
      {{dir_}, 1, "is a directory"},
      {{}, 2, "no database file given"},
      {{"--bogus", path("nul.bin")}, 2, "unknown option --bogus"},
      {{"-o", dir_, path("nul.bin")}, 1, "directory"},
  };
  for (const refusal& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), VORLAXEN_DUMP_BINARY);
    const result r = run(args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    // The NUL is in row 1, behind a row that could be written, so this also shows that no partial
    // CSV comes out before the refusal.
    EXPECT_EQ(r.out, "");
  }
}
