// vorlaxen-build: CSV in, database out, read back through the lookup library.
#include "build_tool.h"
#include "child_process.h"
#include "country_names.h"
#include "csv_reader.h"
#include "dir_entries.h"
#include "vorlaxen.h"
#include "vorlaxen_records.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Checks the CSV-to-database builder from its command line down to the stored bytes. Most tests
// write CSV files into a fresh directory, run the tool inside this process through build, and then
// compare its status and messages, the raw output bytes, or lookups made through the library. The
// lookup handle is opened on first use and kept, so close_db has to run before a rebuilt file is
// probed. The tests that start the installed binary are compiled only when its path is defined.
// Two further tests drive the CSV reader and the country-name list directly.
class BuildTool : public ::testing::Test {
 protected:
  void SetUp() override {
    // An empty TMPDIR counts as unset; otherwise the directory would be made at the root of the
    // file system.
    const char* base = std::getenv("TMPDIR");
    std::string t = std::string(base && *base ? base : "/tmp") + "/vorlaxen-build-XXXXXX";
    std::vector<char> buf(t.begin(), t.end());
    // mkdtemp writes the chosen name over the X characters, so it needs a writable buffer that
    // ends in a NUL.
    buf.push_back('\0');
    ASSERT_NE(mkdtemp(buf.data()), nullptr);
    dir = buf.data();
    out = dir + "/out.bin";
  }
  void TearDown() override {
    close_db();
    // A test may leave an empty directory under the output's name, which unlink refuses and rmdir
    // then removes.
    for (const std::string& n : files()) {
      const std::string p = dir + "/" + n;
      if (unlink(p.c_str()) != 0) rmdir(p.c_str());
    }
    rmdir(dir.c_str());
  }

  std::string input(const std::string& name, const std::string& content) {
    // The stream is a temporary that closes at the end of this statement, so the content is on
    // disk before the path is handed out.
    std::ofstream(dir + "/" + name, std::ios::binary) << content;
    return dir + "/" + name;
  }

  std::set<std::string> files() const { return dir_entries(dir); }

  // Runs the tool; -o out and --quiet are added unless asked otherwise.
  int build(std::vector<std::string> args, bool quiet = true) {
    // The options go in front, so the caller's arguments keep their order, which matters for
    // inputs where the later one wins.
    args.insert(args.begin(), {"-o", out});
    if (quiet) args.insert(args.begin(), "--quiet");
    std::ostringstream o, e;
    int status = vorlaxen::build::run(args, o, e);
    // Both texts are replaced on each run; a test that compares two runs must copy them in
    // between.
    help = o.str();
    messages = e.str();
    return status;
  }

  // Gives an empty vector when there is no output file, which some tests use to show that nothing
  // was written.
  std::vector<uint8_t> bytes() const {
    std::ifstream in(out, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  void close_db() {
    if (db) vorlaxen::db_close(db);
    db = nullptr;
  }

  // Field of the record for an address: "none" when no row holds it.
  std::string field(const std::string& address, char* vorlaxen::proxy_record::*member) {
    // Reuses an open handle, so without close_db the answers would come from the handle opened
    // before a rebuild.
    if (!db) db = vorlaxen::db_open(out.c_str());
    if (!db) return "(no database)";
    vorlaxen::proxy_record* r = vorlaxen::db_get_all(db, address.c_str());
    if (!r) return "none";
    // The text is copied before record_free, because the member points into the record.
    std::string value = r->*member;
    vorlaxen::record_free(r);
    return value;
  }
  std::string country(const std::string& address) { return field(address, &vorlaxen::proxy_record::country_short); }

  std::string dir, out, help, messages;
  vorlaxen::db_handle* db = nullptr;
};

using rec = vorlaxen::proxy_record;

// The rows are out of address order and leave gaps. The probes sit on both edges of the ranges and
// one address outside them, where an error by one would show.
TEST_F(BuildTool, UnsortedRangesWithGapsAndTheSmallestType) {
  std::string csv = input("a.csv",
                          "ip_from,ip_to,country_short,country_long,city\n"
                          "10.0.0.0,10.0.0.255,DE,Germany,Berlin\n"
                          "1.0.0.0,1.0.0.255,AU,Australia,Sydney\n"
                          "10.0.1.0,10.0.1.9,FR,France,Paris\n"
                          "2001:db8::,2001:db8::ffff,JP,Japan,Tokyo\n");
  ASSERT_EQ(build({csv}), 0) << messages;
  std::vector<uint8_t> b = bytes();
  ASSERT_GT(b.size(), 29u);
  // The first byte holds the database type, chosen here from the columns present.
  EXPECT_EQ(b[0], 3) << "city needs type 3";
  struct probe {
    const char* address;
    const char* country;
  } probes[] = {
      {"0.0.0.0", "-"},
      {"0.255.255.255", "-"},
      {"1.0.0.0", "AU"},
      {"1.0.0.255", "AU"},
      {"1.0.1.0", "-"},
      {"9.255.255.255", "-"},
      {"10.0.0.0", "DE"},
      {"10.0.0.255", "DE"},
      {"10.0.1.0", "FR"},
      {"10.0.1.9", "FR"},
      {"10.0.1.10", "-"},
      {"255.255.255.255", "-"},
      {"::", "-"},
      {"2001:db8::", "JP"},
      {"2001:db8::ffff", "JP"},
      {"2001:db8::1:0", "-"},
      {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "-"},
  };
  for (const probe& p : probes) EXPECT_EQ(country(p.address), p.country) << p.address;
  EXPECT_EQ(field("10.0.0.7", &rec::city), "Berlin");
  EXPECT_EQ(field("10.0.0.7", &rec::country_long), "Germany");
  // An address in a gap has a row of its own with "-" in the stored columns, while a column that
  // the type does not store answers NOT SUPPORTED.
  EXPECT_EQ(field("10.0.1.10", &rec::city), "-");
  EXPECT_EQ(field("10.0.1.10", &rec::country_long), "-");
  EXPECT_EQ(field("10.0.1.10", &rec::isp), "NOT SUPPORTED");
  // Also shows that no temporary file stays beside the output.
  EXPECT_EQ(files(), (std::set<std::string>{"a.csv", "out.bin"}));
}

TEST_F(BuildTool, HeaderlessCountryFilesInTextAndDecimalForm) {
  // Text and decimal forms of the same ranges give the same file.
  std::string v4 = input("v4.csv", "1.0.1.0,1.0.3.255,CN\n1.0.4.0,1.0.7.255,AU\n");
  std::string v6 = input("v6.csv", "2001:200::,2001:200:ffff:ffff:ffff:ffff:ffff:ffff,JP\n");
  std::string v4n = input("v4n.csv", "16777472,16778239,CN\n16778240,16779263,AU\n");
  std::string v6n =
      input("v6n.csv", "42540528726795050063891204319802818560,42540528806023212578155541913346768895,JP\n");
  // The date is fixed because it is stored in the file: without it, two builds on either side of
  // midnight would differ.
  std::vector<std::string> columns = {"--no-header", "--columns", "ip_from,ip_to,country_short", "--date",
                                      "2026-06-17"};
  std::vector<std::string> args = columns;
  args.insert(args.end(), {v4, v6});
  ASSERT_EQ(build(args), 0) << messages;
  std::vector<uint8_t> text_form = bytes();
  EXPECT_EQ(text_form[0], 1);
  // Bytes 2 to 4 hold the date as year less 2000, month and day.
  EXPECT_EQ(text_form[2], 26);
  EXPECT_EQ(text_form[3], 6);
  EXPECT_EQ(text_form[4], 17);
  EXPECT_EQ(country("1.0.2.3"), "CN");
  EXPECT_EQ(field("1.0.2.3", &rec::country_long), "-") << "no country_long column";
  EXPECT_EQ(country("1.0.7.255"), "AU");
  EXPECT_EQ(country("1.0.8.0"), "-");
  EXPECT_EQ(country("2001:200::1"), "JP");
  EXPECT_EQ(country("2001:201::"), "-");
  close_db();
  args = columns;
  args.insert(args.end(), {v4n, v6n});
  ASSERT_EQ(build(args), 0) << messages;
  // Compares the whole files, so any difference in row order, texts or header between the two
  // input forms fails here.
  EXPECT_EQ(bytes(), text_form);
}

TEST_F(BuildTool, DecimalAddressesChooseTheirFamily) {
  // A file whose numbers all fit 32 bits is IPv4 unless --family 6.
  std::string small = input("small.csv", "ip_from,ip_to,country_short\n0,16777215,AA\n16777216,4294967295,BB\n");
  ASSERT_EQ(build({small}), 0) << messages;
  EXPECT_EQ(country("0.255.255.255"), "AA");
  EXPECT_EQ(country("255.255.255.255"), "BB");
  // The build has no IPv6 part, and the library says so with its own text instead of "-".
  EXPECT_EQ(country("::1"), vorlaxen::IPV6_MISSING);
  close_db();
  ASSERT_EQ(build({"--family", "6", small}), 0) << messages;
  // 16777215 is 0xffffff, so as an IPv6 number it is ::ff:ffff. The second range ends at
  // 4294967295, which leaves ::1:0:0, one above it, in no range.
  EXPECT_EQ(country("::ff:ffff"), "AA");
  EXPECT_EQ(country("::1:0:0"), "-");
  close_db();
  // 2^128 - 1 is the top IPv6 address; one more does not fit.
  std::string wide = input("wide.csv",
                           "ip_from,ip_to,country_short\n"
                           "0,281470681743359,AA\n"
                           "281470681743360,340282366920938463463374607431768211455,BB\n");
  ASSERT_EQ(build({wide}), 0) << messages;
  // 281470681743359 is 0xfffeffffffff, the last address below the IPv4-mapped block; the second
  // range starts exactly at that block.
  EXPECT_EQ(country("::fffe:ffff:ffff"), "AA");
  EXPECT_EQ(country("ffff:ffff:ffff:ffff:ffff:ffff:ffff:fffe"), "BB");
  // The top address has nothing above it, so it tests that the last range includes its own end.
  EXPECT_EQ(country("ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"), "BB");
  close_db();
  std::string over = input("over.csv", "ip_from,ip_to,country_short\n0,340282366920938463463374607431768211456,AA\n");
  EXPECT_EQ(build({over}), 1);
  EXPECT_NE(messages.find("over.csv:2: column ip_to"), std::string::npos) << messages;
  // With the family forced to 4, the first data row already fails, since its ip_to needs more than
  // 32 bits.
  EXPECT_EQ(build({"--family", "4", wide}), 1);
  EXPECT_NE(messages.find("wide.csv:2"), std::string::npos) << messages;
}

TEST_F(BuildTool, QuotedFieldsKeepTheirBytes) {
  // Covers CRLF line ends, a comma, doubled quotes and a line break inside quotes, UTF-8 bytes,
  // and an empty cell both bare and quoted.
  std::string csv = input("q.csv",
                          "ip_from,ip_to,country_short,isp,domain\r\n"
                          "\"192.0.2.0\",192.0.2.9,US,\"Example, Inc.\",\"say \"\"hi\"\"\"\r\n"
                          "192.0.2.10,192.0.2.19,DE,\"two\nlines\",\xC3\xA9t\xC3\xA9\r\n"
                          "192.0.2.20,192.0.2.29,FR,,\"\"\r\n");
  ASSERT_EQ(build({csv}), 0) << messages;
  EXPECT_EQ(field("192.0.2.5", &rec::isp), "Example, Inc.");
  EXPECT_EQ(field("192.0.2.5", &rec::domain), "say \"hi\"");
  EXPECT_EQ(field("192.0.2.15", &rec::isp), "two\nlines");
  EXPECT_EQ(field("192.0.2.15", &rec::domain), "\xC3\xA9t\xC3\xA9");
  // An empty cell is a value of its own, unlike a column the input lacks, which reads as "-".
  EXPECT_EQ(field("192.0.2.25", &rec::isp), "") << "an empty cell stays empty";
  EXPECT_EQ(country("192.0.2.25"), "FR");
}

TEST_F(BuildTool, LaterRangesWinWhenAsked) {
  std::string a = input("a.csv", "ip_from,ip_to,country_short\n10.0.0.0,10.0.0.255,AA\n");
  std::string b = input("b.csv",
                        "ip_from,ip_to,country_short\n"
                        "10.0.0.16,10.0.0.31,BB\n"  // inside a.csv's range: it resumes after
                        "10.0.0.200,10.0.1.10,CC\n");
  // Without --later-wins an overlap is an error, and the message has to name both rows so that the
  // user can find them.
  EXPECT_EQ(build({a, b}), 1);
  EXPECT_NE(messages.find("a.csv:2"), std::string::npos) << messages;
  EXPECT_NE(messages.find("b.csv:2"), std::string::npos) << messages;
  EXPECT_EQ(files(), (std::set<std::string>{"a.csv", "b.csv"}));

  ASSERT_EQ(build({"--later-wins", a, b}), 0) << messages;
  struct probe {
    const char* address;
    const char* country;
  } probes[] = {{"10.0.0.15", "AA"},  {"10.0.0.16", "BB"},  {"10.0.0.31", "BB"}, {"10.0.0.32", "AA"},
                {"10.0.0.199", "AA"}, {"10.0.0.200", "CC"}, {"10.0.1.10", "CC"}, {"10.0.1.11", "-"}};
  for (const probe& p : probes) EXPECT_EQ(country(p.address), p.country) << p.address;
  close_db();
  // In the other order the big range comes later and covers the rest.
  ASSERT_EQ(build({"--later-wins", b, a}), 0) << messages;
  EXPECT_EQ(country("10.0.0.16"), "AA");
  EXPECT_EQ(country("10.0.1.0"), "CC");
}

TEST_F(BuildTool, ColumnsAndTypes) {
  // Country_Short is accepted in mixed case, so the message lists just the two names that are
  // really unknown.
  std::string extra = input("extra.csv", "ip_from,ip_to,Country_Short,colour,weight\n1.0.0.0,1.0.0.255,AU,red,3\n");
  EXPECT_EQ(build({extra}), 1);
  EXPECT_NE(messages.find("unknown columns colour, weight"), std::string::npos) << messages;
  ASSERT_EQ(build({"--ignore-unknown", extra}), 0) << messages;
  EXPECT_EQ(country("1.0.0.1"), "AU");
  close_db();

  std::string city = input("city.csv", "ip_from,ip_to,country_short,city\n1.0.0.0,1.0.0.255,AU,Sydney\n");
  EXPECT_EQ(build({"--type", "2", city}), 1);
  EXPECT_NE(messages.find("type 2 cannot store the column city"), std::string::npos) << messages;
  // A type given by hand may store more columns than the input has; these are filled with "-".
  ASSERT_EQ(build({"--type", "10", "--no-index", city}), 0) << messages;
  std::vector<uint8_t> b = bytes();
  EXPECT_EQ(b[0], 10);
  EXPECT_EQ(b[21] | b[22] | b[23] | b[24], 0) << "no IPv4 index";
  EXPECT_EQ(field("1.0.0.9", &rec::city), "Sydney");
  EXPECT_EQ(field("1.0.0.9", &rec::threat), "-") << "stored by the type, absent from the input";
  close_db();

  // Files with different headers contribute their own columns.
  std::string isp = input("isp.csv", "isp,ip_to,ip_from\nNet One,2.0.0.255,2.0.0.0\n");
  ASSERT_EQ(build({city, isp}), 0) << messages;
  // Neither file alone needs this type: it follows from the city of one and the isp of the other.
  EXPECT_EQ(bytes()[0], 4);
  EXPECT_EQ(field("2.0.0.1", &rec::isp), "Net One");
  EXPECT_EQ(country("2.0.0.1"), "-");
  EXPECT_EQ(field("1.0.0.1", &rec::isp), "-");
}

TEST_F(BuildTool, BadInputIsReportedAndLeavesNothingBehind) {
  // Each case breaks one rule and names the text the message must contain, with file and line
  // where the fault lies in a row. For an unclosed quote, that is the line where the record
  // starts, not the end of the file.
  struct bad {
    const char* name;
    std::string csv;
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {"long.csv",
       "ip_from,ip_to,city\n1.0.0.0,1.0.0.1,x\n1.0.0.2,1.0.0.3," + std::string(256, 'c') + "\n",
       {},
       "long.csv:3: column city: the text of 256 bytes is longer than 255 bytes"},
      {"code.csv", "ip_from,ip_to,country_short\n1.0.0.0,1.0.0.1,USA\n", {}, "code.csv:2: column country_short"},
      {"addr.csv", "ip_from,ip_to\n1.0.0.0,1.0.0.256\n", {}, "addr.csv:2: column ip_to: \"1.0.0.256\""},
      {"blank.csv", "ip_from,ip_to\n 1.0.0.0,1.0.0.1\n", {}, "blank.csv:2: column ip_from"},
      {"order.csv", "ip_from,ip_to\n1.0.0.9,1.0.0.1\n", {}, "order.csv:2: ip_from 1.0.0.9 lies above ip_to 1.0.0.1"},
      {"mixed.csv", "ip_from,ip_to\n1.0.0.0,::1\n", {}, "mixed.csv:2: ip_from is an IPv4 address"},
      {"quote.csv",
       "ip_from,ip_to,isp\n1.0.0.0,1.0.0.1,Bad \"quote\"\n",
       {},
       "quote.csv:2: a quote inside an unquoted field"},
      {"after.csv",
       "ip_from,ip_to,isp\n1.0.0.0,1.0.0.1,\"x\"y\n",
       {},
       "after.csv:2: unexpected text after a closing quote"},
      {"open.csv",
       "ip_from,ip_to,isp\n1.0.0.0,1.0.0.1,ok\n1.0.0.2,1.0.0.3,\"never\nclosed\n",
       {},
       "open.csv:3: a quoted field is not closed"},
      {"count.csv", "ip_from,ip_to,isp\n1.0.0.0,1.0.0.1\n", {}, "count.csv:2: 2 fields where 3 columns are named"},
      {"noto.csv",
       "ip_from,country_short\n1.0.0.0,US\n",
       {},
       "the columns ip_from and ip_to (or network) are required"},
      {"twice.csv", "ip_from,ip_to,city,City\n", {}, "column City appears twice"},
      {"dup.csv",
       "ip_from,ip_to\n1.0.0.0,1.0.0.9\n1.0.0.5,1.0.0.5\n",
       {},
       "overlapping ranges: " + dir + "/dup.csv:2 (1.0.0.0 - 1.0.0.9) and " + dir + "/dup.csv:3 (1.0.0.5 - 1.0.0.5)"},
      {"empty.csv", "", {}, "empty.csv: no header row"},
      {"cols.csv",
       "1.0.0.0,1.0.0.1\n",
       {"--no-header", "--columns", "ip_from,ip_to,size"},
       "--columns: unknown column size"},
  };
  for (const bad& c : cases) {
    std::string path = input(c.name, c.csv);
    std::vector<std::string> args = c.args;
    args.push_back(path);
    // Status 1 stands for faulty input, in contrast to the 2 of a wrong command line.
    EXPECT_EQ(build(args), 1) << c.name;
    EXPECT_NE(messages.find(c.message), std::string::npos) << c.name << ": " << messages;
    EXPECT_EQ(files().count("out.bin"), 0u) << c.name;
    // Counts one entry, the input itself, so a temporary file under any name would be noticed.
    EXPECT_EQ(files().size(), 1u) << c.name << ": something left behind";
    // Cleared before the next case, since the count above expects a directory with a single file.
    std::remove(path.c_str());
  }
  EXPECT_EQ(build({dir + "/missing.csv"}), 1);
  EXPECT_NE(messages.find("missing.csv"), std::string::npos) << messages;
}

TEST_F(BuildTool, UsageErrorsAndHelp) {
  std::string csv = input("a.csv", "ip_from,ip_to\n1.0.0.0,1.0.0.1\n");
  // Wrong command lines end with 2 before any output is made. The dates include a day that does
  // not exist and the first day outside the range on either side.
  struct usage {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"--type", "11", csv}, "--type takes a database type from 0 to 10"},
      {{"--family", "5", csv}, "--family takes 4 or 6"},
      {{"--date", "2026-02-30", csv}, "--date takes a date"},
      {{"--date", "2100-01-01", csv}, "from 2000-01-01 to 2099-12-31 (the year is stored in two digits)"},
      {{"--date", "1999-12-31", csv}, "from 2000-01-01 to 2099-12-31"},
      {{"-", "-"}, "standard input (-) can be read once only"},
      {{"--no-header", csv}, "--no-header needs --columns"},
      {{"--columns", "ip_from,ip_to", csv}, "--columns goes with --no-header"},
      {{"--frobnicate", csv}, "unknown option --frobnicate"},
      {{}, "no input file"},
  };
  for (const usage& c : cases) {
    EXPECT_EQ(build(c.args), 2) << c.message;
    EXPECT_NE(messages.find(c.message), std::string::npos) << messages;
  }
  std::ostringstream o, e;
  // Calls the tool directly because build adds -o on its own, and this case needs it absent.
  EXPECT_EQ(vorlaxen::build::run({csv}, o, e), 2);
  EXPECT_NE(e.str().find("no output file"), std::string::npos);
  EXPECT_EQ(build({"--help"}), 0);
  EXPECT_NE(help.find("Usage: vorlaxen-build"), std::string::npos);
  EXPECT_NE(help.find("country_long is \"-\""), std::string::npos);
  EXPECT_EQ(files(), std::set<std::string>{"a.csv"});
}

TEST_F(BuildTool, SummaryUnlessQuiet) {
  std::string csv = input("a.csv", "ip_from,ip_to,country_short,proxy_type\n1.0.0.0,1.0.0.255,AU,VPN\n");
  ASSERT_EQ(build({csv}, false), 0);
  EXPECT_NE(messages.find("type 2, 3 IPv4 rows, 0 IPv6 rows"), std::string::npos) << messages;
  ASSERT_EQ(build({csv}, true), 0);
  // The input has a proxy type other than "-", so the warning that --quiet does not silence stays
  // away too.
  EXPECT_EQ(messages, "");
}

// A file whose rows carry no proxy type other than "-" gives every address
// with a country the proxy status 1: said even with --quiet.
TEST_F(BuildTool, WarnsWhenTheFileHoldsNoProxyData) {
  // The warning needs a country and no real proxy type in any row. One PUB row is enough to stop
  // it, and so is the absence of countries.
  const struct {
    const char* name;
    const char* csv;
    bool warned;
  } cases[] = {
      {"countries alone", "ip_from,ip_to,country_short\n1.0.0.0,1.0.0.255,AU\n", true},
      {"proxy types all -", "ip_from,ip_to,country_short,proxy_type\n1.0.0.0,1.0.0.255,AU,-\n", true},
      {"countries and ASNs", "ip_from,ip_to,country_short,asn,as\n1.0.0.0,1.0.0.255,AU,13335,Cloudflare\n", true},
      {"one proxy type", "ip_from,ip_to,country_short,proxy_type\n1.0.0.0,1.0.0.255,AU,-\n2.0.0.0,2.0.0.9,FR,PUB\n",
       false},
      {"no country either", "ip_from,ip_to,proxy_type\n1.0.0.0,1.0.0.255,-\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Rewrites a.csv and replaces the previous output, so no cleaning is needed between cases.
    ASSERT_EQ(build({input("a.csv", c.csv)}), 0) << messages;
    EXPECT_EQ(messages.find("holds no proxy data") != std::string::npos, c.warned) << messages;
  }
}

// What -o names decides what happens: a regular file is replaced and keeps
// its mode (and owner, where the process may keep it); a link to a regular
// file is replaced by the new file, its target untouched; anything else is
// refused and left as it was.
TEST_F(BuildTool, OutputPathKinds) {
  std::string csv = input("a.csv", "ip_from,ip_to,country_short,proxy_type\n1.0.0.0,1.0.0.255,AU,VPN\n");
  // Only root may give a file to another owner, so the owner case changes the owner only then.
  const bool root = geteuid() == 0;
  // Each case prepares out.bin in its own way and then states what must happen. A mode of 0 means
  // that the mode is not checked.
  struct output_case {
    const char* kind;
    std::function<void()> make;  // makes out.bin (nothing: absent)
    int status;
    const char* message;  // part of the refusal
    mode_t mode;          // of the new file at out.bin, for status 0
  };
  const std::string target = dir + "/target.bin";
  const output_case cases[] = {
      {"absent", [] {}, 0, "", 0},
      {"regular 0640",
       [&] {
         close(open(out.c_str(), O_CREAT | O_WRONLY, 0640));
         // open applies the umask to its mode, so chmod sets the exact bits that the test compares
         // later.
         chmod(out.c_str(), 0640);
       },
       0, "", 0640},
      {"regular 0604 of another owner",
       [&] {
         close(open(out.c_str(), O_CREAT | O_WRONLY, 0604));
         chmod(out.c_str(), 0604);
         if (root) chown(out.c_str(), 65534, 65534);
       },
       0, "", 0604},
      {"link to a regular file",
       [&] {
         std::ofstream(target) << "old";
         // The new file is expected with this mode: when a link is replaced, the permissions come
         // from its target.
         chmod(target.c_str(), 0600);
         symlink(target.c_str(), out.c_str());
       },
       0, "", 0600},
      {"FIFO", [&] { mkfifo(out.c_str(), 0600); }, 1, "it is a FIFO; only a regular file is replaced", 0},
      {"directory", [&] { mkdir(out.c_str(), 0700); }, 1, "it is a directory", 0},
      {"link to a device", [&] { symlink("/dev/null", out.c_str()); }, 1, "it is a symbolic link to a character device",
       0},
      {"link to a FIFO",
       [&] {
         mkfifo(target.c_str(), 0600);
         symlink(target.c_str(), out.c_str());
       },
       1, "it is a symbolic link to a FIFO", 0},
      {"link to nothing", [&] { symlink((dir + "/nothing").c_str(), out.c_str()); }, 1,
       "it is a symbolic link to nothing that can be read", 0},
  };
  for (const output_case& c : cases) {
    SCOPED_TRACE(c.kind);
    c.make();
    struct stat before {};
    // lstat looks at the link itself. In the absent case it fails and before keeps its zeros,
    // which is harmless because mode 0 skips the comparisons that use it.
    lstat(out.c_str(), &before);
    EXPECT_EQ(build({csv}), c.status) << messages;
    struct stat after {};
    ASSERT_EQ(lstat(out.c_str(), &after), 0);
    if (c.status == 0) {
      EXPECT_EQ(messages, "");
      EXPECT_TRUE(S_ISREG(after.st_mode));
      EXPECT_EQ(country("1.0.0.1"), "AU");
      close_db();
      if (c.mode != 0) {
        EXPECT_EQ(after.st_mode & 07777, c.mode);
      }
      // Ownership is checked where keeping it is possible: as root, or when the old file already
      // belonged to this user.
      if (c.mode != 0 && (root || before.st_uid == geteuid())) {
        EXPECT_EQ(after.st_uid, before.st_uid);
      }
      if (files().count("target.bin")) {
        std::ifstream t(target);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(t), {}), "old") << "the link's target is untouched";
      }
    } else {
      EXPECT_NE(messages.find("will not replace " + out + ": " + c.message), std::string::npos) << messages;
      EXPECT_EQ(after.st_mode, before.st_mode) << "left as it was";
      // The same inode shows that the object was not removed and made again under its name.
      EXPECT_EQ(after.st_ino, before.st_ino);
    }
    std::set<std::string> left = files();
    // Strips the names a case may rightly leave; whatever remains would be a stray file of the
    // tool.
    left.erase("a.csv");
    left.erase("out.bin");
    left.erase("target.bin");
    EXPECT_EQ(left, std::set<std::string>{}) << "no temporary file";
    // The directory case needs rmdir, since unlink does not remove directories.
    if (unlink(out.c_str()) != 0) rmdir(out.c_str());
    unlink(target.c_str());
  }
}

// Hostile CSV: huge header rows and fields, control bytes and NUL bytes give
// short messages that name the place and show no raw control byte.
TEST_F(BuildTool, HostileInputGivesShortSafeMessages) {
  std::string wide = "ip_from,ip_to";
  // Together with ip_from and ip_to this makes 80002 columns. The message may show eight unknown
  // names, which leaves 80000 - 8 = 79992 to be counted.
  for (int i = 0; i < 80000; ++i) wide += ",c" + std::to_string(i);
  // The sizes reach a mebibyte, and the messages must quote at most 64 bytes of a field and give
  // its full length. The NUL cases pass an explicit length, since a string made from a plain
  // literal would stop at the first NUL.
  struct hostile {
    const char* name;
    std::string csv;
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {"wide.csv", wide + "\n", {}, "unknown columns c0, c1, c2, c3, c4, c5, c6, c7 and 79992 more"},
      {"wide_ok.csv", wide + "\n1.0.0.0,1.0.0.1" + std::string(80000, ',') + "\n", {"--ignore-unknown"}, ""},
      {"twice.csv",
       "ip_from,ip_to," + std::string(100000, 'x') + "," + std::string(100000, 'x') + "\n",
       {},
       "column " + std::string(64, 'x') + "... (100000 bytes) appears twice"},
      {"huge.csv",
       "ip_from,ip_to\n" + std::string(1 << 20, '7') + ",1.0.0.1\n",
       {},
       "huge.csv:2: column ip_from: \"" + std::string(64, '7') + "\"... (1048576 bytes) is neither an address"},
      {"escape.csv", "ip_from,ip_to\n\x1b[31mred\r,1.0.0.1\n", {}, "column ip_from: \"\\x1b[31mred\\x0d\" is neither"},
      {"code.csv",
       "ip_from,ip_to,country_short\n1.0.0.0,1.0.0.1,\x07\x08\x7f\n",
       {},
       "the country code \"\\x07\\x08\\x7f\" is longer than two bytes"},
      {"nul.csv",
       std::string("ip_from,ip_to,isp\n1.0.0.0,1.0.0.1,a\0b\n", 36),
       {},
       "nul.csv:2: field 3 holds a NUL byte"},
      {"nulq.csv",
       std::string("ip_from,ip_to,isp\n1.0.0.0,1.0.0.1,\"a\nb\0\"\n", 40),
       {},
       "nulq.csv:3: field 3 holds a NUL byte"},
      {"nulh.csv", std::string("ip_from,ip_to,is\0p\n", 19), {}, "nulh.csv:1: field 3 holds a NUL byte"},
  };
  for (const hostile& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = input(c.name, c.csv);
    std::vector<std::string> args = c.args;
    args.push_back(path);
    const int status = build(args);
    // An empty message marks the case that must succeed: its row has 80002 fields, as many as the
    // header.
    if (c.message.empty()) {
      EXPECT_EQ(status, 0) << messages;
      EXPECT_NE(country("1.0.0.1"), "none") << "a row holds every address";
      close_db();
      std::remove(out.c_str());
    } else {
      EXPECT_EQ(status, 1);
      EXPECT_NE(messages.find(c.message), std::string::npos) << messages.substr(0, 2000);
    }
    // The bound holds for every case, so a message cannot grow with the input.
    EXPECT_LT(messages.size(), 600u) << messages.substr(0, 2000);
    // Leaves out the last byte, the line end of the message. Writing i + 1 keeps the condition
    // right for an empty text, where size() - 1 would wrap.
    for (size_t i = 0; i + 1 < messages.size(); ++i) {
      const unsigned char b = static_cast<unsigned char>(messages[i]);
      ASSERT_FALSE(b < 0x20 || b == 0x7f) << "raw control byte at " << i << ": " << messages;
    }
    EXPECT_EQ(files().count("out.bin"), 0u);
    std::remove(path.c_str());
  }
}

// The usual ways in which a file's first row is no header get a hint that
// names the way out.
TEST_F(BuildTool, HintsForAFirstRowThatIsNoHeader) {
  // The inputs are mistakes a user may well make: data in the first row, another separator, or a
  // misspelt column. The hint is searched as part of the message, so the wording around it may
  // change.
  struct hint_case {
    const char* name;
    std::string csv;
    std::vector<std::string> args;
    std::string hint;
  } cases[] = {
      {"data.csv", "1.0.0.0,1.0.0.255,AU\n", {}, "the first row looks like data"},
      {"data2.csv", "1.0.0.0,1.0.0.255,AU\n", {"--ignore-unknown"}, "--no-header --columns ip_from,ip_to"},
      {"cidr.csv", "1.0.0.0/24,AU\n", {}, "--no-header --columns"},
      {"semi.csv", "ip_from;ip_to;country_short\n1.0.0.0;1.0.0.255;AU\n", {}, "no comma but a semicolon"},
      {"semidata.csv", "1.0.0.0;1.0.0.255;AU\n", {}, "no comma but a semicolon"},
      {"tab.csv", "ip_from\tip_to\n", {}, "no comma but a tab"},
      {"typo.csv", "ip_from,ip_to,cuntry\n", {}, "unknown column cuntry (--ignore-unknown skips them)"},
      {"near.csv",
       "ip_from,ip_to,countr_short,country,asnum\n",
       {},
       "unknown columns countr_short (did you mean country_short?), country (did you mean country_short?), "
       "asnum (did you mean asn?)"},
  };
  for (const hint_case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = input(c.name, c.csv);
    std::vector<std::string> args = c.args;
    args.push_back(path);
    EXPECT_EQ(build(args), 1);
    EXPECT_NE(messages.find(c.hint), std::string::npos) << messages;
    std::remove(path.c_str());
  }
  // The hinted command works.
  std::string path = input("data.csv", "1.0.0.0,1.0.0.255,AU\n");
  // Uses the same data as the first case and the options the hint names, so the advice is shown to
  // lead to a working build.
  ASSERT_EQ(build({"--no-header", "--columns", "ip_from,ip_to,country_short", path}), 0) << messages;
  EXPECT_EQ(country("1.0.0.9"), "AU");
}

// A network column in CIDR form replaces ip_from and ip_to.
TEST_F(BuildTool, NetworksInCidrForm) {
  std::string csv = input("n.csv",
                          "network,country_short\n"
                          "1.2.3.0/24,AU\n"
                          "10.0.0.0/8,DE\n"
                          "192.0.2.7/32,FR\n"
                          "0.0.0.0/0,ZZ\n"
                          "2001:db8::/32,JP\n"
                          "::ffff:198.51.100.0/120,US\n");
  ASSERT_EQ(build({"--later-wins", csv}), 0) << messages;
  struct probe {
    const char* address;
    const char* country;
  } probes[] = {
      {"1.2.2.255", "ZZ"},
      {"1.2.3.0", "ZZ"},
      {"255.255.255.255", "ZZ"},
      {"2001:db8::", "JP"},
      {"2001:db8:ffff:ffff:ffff:ffff:ffff:ffff", "JP"},
      {"2001:db9::", "-"},
  };
  for (const probe& p : probes) EXPECT_EQ(country(p.address), p.country) << p.address;
  close_db();
  // Without the catch-all row.
  std::string narrow = input("m.csv", "network,country_short\n1.2.3.0/24,AU\n192.0.2.7/32,FR\n10.0.0.0/8,DE\n");
  ASSERT_EQ(build({narrow}), 0) << messages;
  // Tests the edges a prefix length gives: /24 runs from .0 to .255, /32 is one address with gaps
  // on both sides, and /8 reaches 10.255.255.255.
  const probe narrow_probes[] = {{"1.2.2.255", "-"}, {"1.2.3.0", "AU"},       {"1.2.3.255", "AU"},
                                 {"1.2.4.0", "-"},   {"192.0.2.6", "-"},      {"192.0.2.7", "FR"},
                                 {"192.0.2.8", "-"}, {"10.255.255.255", "DE"}};
  for (const probe& p : narrow_probes) EXPECT_EQ(country(p.address), p.country) << p.address;
  close_db();

  struct bad {
    std::string csv;
    std::string message;
  } cases[] = {
      {"network\n1.2.3.4/24\n", "\"1.2.3.4/24\" sets address bits after the prefix (the network is 1.2.3.0/24)"},
      {"network\n2001:db8::1/64\n", "(the network is 2001:db8::/64)"},
      {"network\n1.2.3.0/33\n", "an IPv4 prefix length is at most 32"},
      {"network\n::/129\n", "an IPv6 prefix length is at most 128"},
      {"network\n1.2.3.0\n", "is no network (ADDRESS/LENGTH"},
      {"network\n1.2.3.0/\n", "is no network (ADDRESS/LENGTH"},
      {"network\n16909056/24\n", "the part before / is no address"},
      {"network\n1.2.3.0/+8\n", "is no network"},
      {"network,ip_from,ip_to\n", "the column network takes the place of ip_from and ip_to"},
  };
  for (const bad& c : cases) {
    SCOPED_TRACE(c.csv);
    std::string path = input("bad.csv", c.csv);
    EXPECT_EQ(build({path}), 1);
    EXPECT_NE(messages.find(c.message), std::string::npos) << messages;
  }
}

TEST_F(BuildTool, DatesOfTheTwoDigitYear) {
  std::string csv = input("a.csv", "ip_from,ip_to\n1.0.0.0,1.0.0.1\n");
  struct date_case {
    const char* date;
    // The year is stored less 2000, so 2099 becomes 99.
    uint8_t year, month, day;
  } cases[] = {{"2000-01-01", 0, 1, 1}, {"2099-12-31", 99, 12, 31}, {"2024-02-29", 24, 2, 29}};
  // Covers both ends of the allowed range and a leap day.
  for (const date_case& c : cases) {
    ASSERT_EQ(build({"--date", c.date, csv}), 0) << messages;
    std::vector<uint8_t> b = bytes();
    ASSERT_GT(b.size(), 5u);
    EXPECT_EQ(b[2], c.year) << c.date;
    EXPECT_EQ(b[3], c.month) << c.date;
    EXPECT_EQ(b[4], c.day) << c.date;
  }
}

#ifdef VORLAXEN_BUILD_BINARY
TEST_F(BuildTool, TheInstalledCommandExitsWithTheToolsStatus) {
  // ip_from lies above ip_to, so a run that reaches the rows must fail with 1.
  std::string csv = input("a.csv", "ip_from,ip_to\n1.0.0.9,1.0.0.1\n");
  // Starts the real binary and gives its exit status, or -1 when it did not end by exiting.
  auto status = [&](const std::vector<std::string>& args) {
    pid_t pid = fork();
    if (pid == 0) {
      std::vector<char*> argv;
      argv.push_back(const_cast<char*>(VORLAXEN_BUILD_BINARY));
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      // execv finds the end of the arguments by this null pointer.
      argv.push_back(nullptr);
      int null = open("/dev/null", O_WRONLY);
      // The child's messages are not under test, so they are kept out of the test log.
      dup2(null, 1);
      dup2(null, 2);
      execv(VORLAXEN_BUILD_BINARY, argv.data());
      // Reached only when execv fails. _exit leaves without running the test program's own exit
      // handlers in the child.
      _exit(127);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  };
  EXPECT_EQ(status({"--help"}), 0);
  EXPECT_EQ(status({"-o", out, csv}), 1);
  EXPECT_EQ(status({"-o", out}), 2);
  EXPECT_EQ(files(), std::set<std::string>{"a.csv"});
}

// SIGINT or SIGTERM while the temporary file is being written: the file is
// removed and the process ends by the signal. The child is stopped as soon
// as the temporary file appears, so the signal lands while it exists.
TEST_F(BuildTool, ASignalRemovesTheTemporaryFile) {
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(strsignal(sig));
    bool caught = false;
    // A fast machine may finish before the stop lands, so the input doubles from 20000 rows up to
    // 320000, five attempts at most.
    for (size_t rows = 20000; rows <= 320000 && !caught; rows *= 2) {
      std::string csv = "ip_from,ip_to,isp\n";
      for (size_t i = 0; i < rows; ++i) {
        // The ranges touch without overlapping, 0 to 3, 4 to 7 and so on, and the row number at
        // the end makes each isp text different, so the output grows with the rows.
        csv += std::to_string(i * 4) + "," + std::to_string(i * 4 + 3) + "," + std::string(60, 'i') +
               std::to_string(i) + "\n";
      }
      const std::string path = input("big.csv", csv);
      const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
      ASSERT_GE(watch, 0);
      // Set up after big.csv is written and before the fork: the input does not raise an event,
      // and the creation of the child's file cannot be missed.
      ASSERT_GE(inotify_add_watch(watch, dir.c_str(), IN_CREATE), 0);
      const pid_t pid = fork();
      if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execl(VORLAXEN_BUILD_BINARY, VORLAXEN_BUILD_BINARY, "-q", "-o", out.c_str(), path.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
      }
      ASSERT_GT(pid, 0);
      // Wait for the temporary file to be created, then stop the child.
      pollfd p{watch, POLLIN, 0};
      bool stopped = false;
      // Waits at most 20 seconds. On a timeout the child is not stopped, and the code below simply
      // waits for its end.
      if (poll(&p, 1, 20000) == 1) {
        stopped = kill(pid, SIGSTOP) == 0;
      }
      int status = 0;
      // The builder may have ended between the file's creation and the stop:
      // then this wait already took its exit.
      bool ended = false;
      // WUNTRACED makes waitpid return for a stopped child too, so the directory is read while the
      // child stands still.
      if (stopped && waitpid(pid, &status, WUNTRACED) == pid) ended = !WIFSTOPPED(status);
      std::set<std::string> now = files();
      // The stop may also land after the temporary file got its final name; then no .tmp entry is
      // found and the next size is tried.
      const bool temporary_there = std::any_of(now.begin(), now.end(), [](const std::string& n) {
        return n.size() > 4 && n.compare(n.size() - 4, 4, ".tmp") == 0;
      });
      if (temporary_there && !ended) {
        caught = true;
        // A stopped process acts on the signal only once it is continued, so SIGCONT has to
        // follow.
        kill(pid, sig);
      }
      // When the wait above already took the exit, the pid is no longer ours to signal or wait
      // for, and status holds the result.
      if (!ended) {
        kill(pid, SIGCONT);
        status = wait_with_timeout(pid, std::chrono::seconds(20));
      }
      close(watch);
      if (caught) {
        EXPECT_TRUE(status != -1 && WIFSIGNALED(status) && WTERMSIG(status) == sig)
            << "the process ends by the signal (status " << status << ")";
      } else {
        // An attempt that came too late must still be an ordinary, successful build.
        EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
      }
      std::set<std::string> left = files();
      left.erase("big.csv");
      left.erase("out.bin");
      EXPECT_EQ(left, std::set<std::string>{}) << "nothing left behind";
      std::remove(out.c_str());
      std::remove(path.c_str());
    }
    // Fails if no attempt hit the moment, so the test cannot pass without having tried the signal.
    EXPECT_TRUE(caught) << "the temporary file was never seen";
  }
}
#endif

}  // namespace

// Sorted, disjoint ranges in regular files are written as they are read;
// standard input is read the general way, which holds every range. Both must
// give the same bytes, and the same messages where the input is wrong.
TEST_F(BuildTool, ReadingAsRowsComeGivesTheGeneralResult) {
  const std::string head = "ip_from,ip_to,country_short,city\n";
  // Each scenario gives the reader a reason to keep or leave the direct path: gaps, a range
  // reaching the top, IPv4 rows after IPv6, disorder, overlaps and a bad row. In the decimal case
  // the first row, 0 to 255, would fit IPv4, and a later row shows that the file is IPv6.
  struct scenario {
    const char* name;
    std::vector<std::string> options;
    std::string first, second;  // the second file comes through standard input
  } cases[] = {
      {"sorted with gaps",
       {},
       head + "1.0.0.0,1.0.0.255,AA,x\n1.0.2.0,1.0.2.9,BB,y\n",
       head + "2001:db8::,2001:db8::ffff,CC,z\n2001:db8:1::,2001:db8:1::1,DD,\n"},
      {"reaching the top",
       {"--type", "10"},
       head + "0.0.0.0,9.255.255.255,AA,x\n10.0.0.0,255.255.255.255,BB,y\n",
       head + "::,ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff,CC,z\n"},
      {"decimal IPv6 that starts narrow",
       {},
       head + "16777216,16777471,AA,x\n",
       head + "0,255,BB,y\n42540766411282592856903984951653826560,42540766411282592875350729025363378175,CC,z\n"},
      {"IPv4 after IPv6",
       {},
       head + "2001:db8::,2001:db8::ff,CC,z\n1.0.0.0,1.0.0.255,AA,x\n",
       head + "9.0.0.0,9.0.0.1,BB,y\n"},
      {"unsorted", {}, head + "5.0.0.0,5.0.0.255,AA,x\n1.0.0.0,1.0.0.255,BB,y\n", head + "3.0.0.0,3.0.0.255,CC,z\n"},
      {"overlapping, later wins",
       {"--later-wins"},
       head + "1.0.0.0,1.0.0.255,AA,x\n1.0.0.16,1.0.0.31,BB,y\n",
       head + "1.0.0.200,1.0.1.5,CC,z\n"},
      {"overlapping", {}, head + "1.0.0.0,1.0.0.255,AA,x\n1.0.0.16,1.0.0.31,BB,y\n", head + "7.0.0.0,7.0.0.1,CC,z\n"},
      {"a bad row after good ones",
       {},
       head + "1.0.0.0,1.0.0.255,AA,x\n1.0.1.0,1.0.0.1,BB,y\n",
       head + "7.0.0.0,7.0.0.1,CC,z\n"},
      {"IPv6 alone, fewer columns",
       {},
       "network,country_short\n2001:db8::/48,AA\n2001:db8:1::/48,BB\n",
       "network,country_short\n2001:db9::/32,CC\n"},
      {"unsorted second file",
       {},
       head + "1.0.0.0,1.0.0.255,AA,x\n",
       head + "9.0.0.0,9.0.0.1,BB,y\n2.0.0.0,2.0.0.1,CC,z\n"},
  };
  for (const scenario& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string a = input("a.csv", c.first), b = input("b.csv", c.second);
    std::vector<std::string> args = c.options;
    // The fixed date keeps the header bytes equal in both runs.
    args.insert(args.end(), {"--date", "2026-06-17", a, b});
    const int streamed = build(args);
    const std::vector<uint8_t> streamed_bytes = bytes();
    const std::string streamed_messages = messages;
    // Removed so that the second run cannot be compared with the output of the first. In cases
    // that fail, both byte vectors must be empty.
    unlink(out.c_str());

    // The second input goes last in args, so this replaces just its path.
    args.back() = "-";
    // Keeps the test program's own standard input so that it can be put back after the run.
    const int saved = dup(STDIN_FILENO);
    const int fd = open(b.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    dup2(fd, STDIN_FILENO);
    close(fd);
    const int general = build(args);
    dup2(saved, STDIN_FILENO);
    close(saved);
    std::string general_messages = messages;
    // The messages name the input, which differs between the runs. The marker is 16 characters
    // long and is replaced by the real path before the comparison.
    for (size_t at; (at = general_messages.find("(standard input)")) != std::string::npos;)
      general_messages.replace(at, 16, b);

    EXPECT_EQ(streamed, general);
    EXPECT_EQ(streamed_messages, general_messages);
    // Compared inside EXPECT_TRUE, so a difference is reported without printing both files.
    EXPECT_TRUE(streamed_bytes == bytes());
    unlink(out.c_str());
  }
}

// Records read from a file in blocks, across block ends and with a record
// longer than a block, are the records read from memory.
TEST_F(BuildTool, CsvFromAFileReadsAsFromMemory) {
  // Starts with a UTF-8 byte order mark. The rows then mix quoted fields with line breaks, CRLF
  // and LF ends, and blank lines, so that block ends fall on many kinds of bytes.
  std::string text =
      "\xEF\xBB\xBF"
      "a,b\r\n";
  for (int i = 0; i < 60000; ++i) {
    text += std::to_string(i) + ",\"q " + std::to_string(i) + " \"\"x\"\"\"";
    text += i % 7 == 0 ? ",\"two\nlines\"" : "";
    text += i % 5 == 0 ? "\r\n" : i % 11 == 0 ? "\n\n" : "\n";
    // A field of 3 MiB in the middle, so the reader has to grow its buffer and then go on with
    // ordinary records.
    if (i == 30000) text += "long,\"" + std::string(3 << 20, 'L') + "\"\n";
  }
  text += "last,\"\"";  // no line end
  const std::string path = input("big.csv", text);
  const int fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  vorlaxen::build::csv_reader from_file(fd), from_memory(text);
  std::vector<std::string_view> f1, f2;
  std::string e1, e2;
  size_t records = 0;
  for (;;) {
    const bool got1 = from_file.next(f1, e1), got2 = from_memory.next(f2, e2);
    // Both readers must stop at the same record, or the comparison below would read stale fields.
    ASSERT_EQ(got1, got2) << "record " << records;
    if (!got1) break;
    ++records;
    ASSERT_EQ(from_file.line(), from_memory.line());
    // Copies the views into strings, so a mismatch is judged and shown by content.
    ASSERT_EQ(std::vector<std::string>(f1.begin(), f1.end()), std::vector<std::string>(f2.begin(), f2.end()))
        << "record " << records;
  }
  close(fd);
  // next gives false at the end and on an error alike; the empty texts show that it was the end.
  EXPECT_EQ(e1, "");
  EXPECT_EQ(e2, "");
  // 60000 rows from the loop, the header, the long record and the last one; blank lines do not
  // count as records.
  EXPECT_EQ(records, 60003u);
  // The position reaches the end of the text even though the last record has no line end.
  EXPECT_EQ(from_file.position(), text.size());
}

// --merge: inputs that each give some columns, over ranges that overlap,
// nest, touch or lie apart; every boundary of either input is a boundary.
TEST_F(BuildTool, MergedInputsSplitAtEveryBoundary) {
  // Each IPv4 row stands in a different relation to the networks of the other input, as the notes
  // beside the rows say.
  const std::string countries = input("countries.csv",
                                      "ip_from,ip_to,country_short\n"
                                      "10.0.0.0,10.0.0.255,AA\n"  // overlapped by X
                                      "10.0.2.0,10.0.2.255,BB\n"  // holds Y
                                      "10.0.3.0,10.0.3.255,CC\n"  // touches Z
                                      "10.0.6.0,10.0.6.255,DD\n"  // apart from W
                                      "10.1.1.0,10.1.1.255,EE\n"  // inside V
                                      "2001:db8::,2001:db8:0:ffff:ffff:ffff:ffff:ffff,FF\n");
  const std::string asns = input("asns.csv",
                                 "network,asn\n"
                                 "10.0.0.128/25,X\n"
                                 "10.0.1.0/25,X\n"
                                 "10.0.2.64/26,Y\n"
                                 "10.0.4.0/24,Z\n"
                                 "10.0.8.0/24,W\n"
                                 "10.1.0.0/16,V\n"
                                 "2001:db8:0:8000::/49,U\n");
  ASSERT_EQ(build({"--merge", countries, asns}), 0) << messages;
  EXPECT_EQ(bytes()[0], 7) << "the smallest type with the country and the ASN";
  struct probe {
    const char* address;
    const char* country;
    const char* asn;
  };
  const probe probes[] = {
      {"9.255.255.255", "-", "-"}, {"10.0.0.0", "AA", "-"},          {"10.0.0.127", "AA", "-"},
      {"10.0.0.128", "AA", "X"},   {"10.0.0.255", "AA", "X"},        {"10.0.1.0", "-", "X"},
      {"10.0.1.127", "-", "X"},    {"10.0.1.128", "-", "-"},         {"10.0.2.63", "BB", "-"},
      {"10.0.2.64", "BB", "Y"},    {"10.0.2.127", "BB", "Y"},        {"10.0.2.128", "BB", "-"},
      {"10.0.3.255", "CC", "-"},   {"10.0.4.0", "-", "Z"},           {"10.0.4.255", "-", "Z"},
      {"10.0.5.0", "-", "-"},      {"10.0.6.255", "DD", "-"},        {"10.0.7.0", "-", "-"},
      {"10.0.8.0", "-", "W"},      {"10.1.0.255", "-", "V"},         {"10.1.1.0", "EE", "V"},
      {"10.1.1.255", "EE", "V"},   {"10.1.2.0", "-", "V"},           {"10.2.0.0", "-", "-"},
      {"2001:db8::1", "FF", "-"},  {"2001:db8:0:8000::", "FF", "U"}, {"2001:db8:0:ffff:ffff:ffff:ffff:ffff", "FF", "U"},
      {"2001:db8:1::", "-", "-"},
  };
  for (const probe& p : probes) {
    EXPECT_EQ(country(p.address), p.country) << p.address;
    EXPECT_EQ(field(p.address, &rec::asn), p.asn) << p.address;
  }
}

TEST_F(BuildTool, MergedInputsGivingOneColumn) {
  const std::string first = input("first.csv", "ip_from,ip_to,country_short,city\n1.0.0.0,1.0.0.255,AU,Sydney\n");
  const std::string second = input("second.csv", "ip_from,ip_to,country_short\n1.0.0.128,1.0.1.255,NZ\n");
  // Where both cover an address, one column from two inputs is an error...
  EXPECT_EQ(build({"--merge", first, second}), 1);
  EXPECT_NE(messages.find("two inputs give the column country_short for 1.0.0.128 - 1.0.0.255: "), std::string::npos)
      << messages;
  EXPECT_NE(messages.find("first.csv:2 (1.0.0.0 - 1.0.0.255) and "), std::string::npos) << messages;
  // No output file exists after the refusal.
  EXPECT_TRUE(bytes().empty());
  // ... or the later input's text wins; the other columns stay.
  ASSERT_EQ(build({"--merge", "--later-wins", first, second}), 0) << messages;
  const struct {
    const char* address;
    const char* country;
    const char* city;
  } probes[] = {{"1.0.0.127", "AU", "Sydney"}, {"1.0.0.128", "NZ", "Sydney"}, {"1.0.1.0", "NZ", "-"}};
  for (const auto& p : probes) {
    EXPECT_EQ(country(p.address), p.country) << p.address;
    EXPECT_EQ(field(p.address, &rec::city), p.city) << p.address;
  }
  close_db();
  // Inputs without header rows, each after the --columns that names its
  // columns; IPv4 and IPv6 files of one data set give one column apart.
  const std::string v4 = input("v4.csv", "1.0.0.0,1.0.0.255,AU\n");
  const std::string v6 = input("v6.csv", "2001:db8::,2001:db8::ffff,JP\n");
  const std::string asn = input("asn.csv", "1.0.0.0,1.0.0.127,13335,Cloudflare\n2001:db8::,2001:db8::ff,64500,Doc\n");
  // A --columns option holds for the inputs after it until the next one, so v4 and v6 share the
  // first list and asn uses the second.
  ASSERT_EQ(build({"--merge", "--no-header", "--columns", "ip_from,ip_to,country_short", v4, v6, "--columns",
                   "ip_from,ip_to,asn,as", asn}),
            0)
      << messages;
  EXPECT_EQ(field("1.0.0.1", &rec::as), "Cloudflare");
  EXPECT_EQ(country("1.0.0.200"), "AU");
  EXPECT_EQ(field("1.0.0.200", &rec::as), "-");
  EXPECT_EQ(country("2001:db8::1"), "JP");
  EXPECT_EQ(field("2001:db8::1", &rec::asn), "64500");
  close_db();
  // v4 stands before any --columns and has no names to use, which is a usage error and not bad
  // input.
  EXPECT_EQ(build({"--merge", "--no-header", v4, "--columns", "ip_from,ip_to,country_short", v6, "--columns",
                   "ip_from,ip_to,asn,as", asn}),
            2);
  EXPECT_NE(messages.find("comes before the first"), std::string::npos) << messages;
}

// The list's reader refuses what would crash it or what a database text
// cannot hold, and says which entry; the rest of the list is read as before.
TEST(CountryNames, RefusesDeepNestingNulAndLoneSurrogates) {
  // Wraps the entries in the form of the list, so a case holds just the part that matters.
  const auto list = [](const std::string& entries) { return "{\"3166-1\": [" + entries + "]}"; };
  const std::string au = "{\"alpha_2\": \"AU\", \"name\": \"Australia\"}";
  struct refused {
    std::string json;
    std::string error;
  };
  // NUL characters come both escaped and as a raw byte. The surrogate cases are a first half at
  // the end, before a plain letter and before an escaped one, and a second half alone.
  const std::vector<refused> cases = {
      // A million levels in a value that is skipped, and in one beside the list.
      {list(au + ", {\"alpha_2\": \"NL\", \"x\": " + std::string(1000000, '[')), "nested deeper than 64 levels"},
      {"{\"other\": " + std::string(1000000, '[') + ", \"3166-1\": [" + au + "]}", "nested deeper than 64 levels"},
      {list(au + ", {\"alpha_2\": \"NL\", \"name\": \"Nether\\u0000lands\"}"),
       "entry 2 of \"3166-1\" (alpha_2 \"NL\"): its name holds a NUL character (\\u0000)"},
      {list("{\"name\": \"Austr" + std::string(1, '\0') + "alia\", \"alpha_2\": \"AU\"}"),
       "entry 1 of \"3166-1\" (alpha_2 \"AU\"): its name holds a NUL character"},
      {list("{\"alpha_2\": \"A\\u0000\", \"name\": \"Australia\"}"),
       "entry 1 of \"3166-1\": its alpha_2 holds a NUL character"},
      {list(au + ", {\"alpha_2\": \"CI\", \"name\": \"C\\ud83c\"}"),
       "entry 2 of \"3166-1\" (alpha_2 \"CI\"): its name holds a surrogate without its pair"},
      {list("{\"alpha_2\": \"CI\", \"name\": \"\\ud83cx\"}"), "its name holds a surrogate without its pair"},
      {list("{\"alpha_2\": \"CI\", \"name\": \"\\ud83c\\u0041\"}"), "its name holds a surrogate without its pair"},
      {list("{\"alpha_2\": \"CI\", \"name\": \"\\udc00\"}"), "its name holds a surrogate without its pair"},
  };
  for (const refused& c : cases) {
    SCOPED_TRACE(c.error);
    // A fresh object for each case, so an entry taken before a refusal cannot affect the next.
    vorlaxen::build::country_names names;
    std::string error;
    EXPECT_FALSE(names.parse(c.json, error));
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
  // Deep enough for any real list, and texts that are fine where they are
  // not kept.
  vorlaxen::build::country_names names;
  std::string error;
  // 60 brackets inside the object, the list and the entry make 63 levels, just within the limit of
  // 64.
  const std::string deep = std::string(60, '[') + std::string(60, ']');
  ASSERT_TRUE(names.parse(
      list("{\"alpha_2\": \"AU\", \"x\": " + deep + ", \"note\": \"\\u0000\\udc00\", \"name\": \"A\\ud83c\\udde6\"}"),
      error))
      << error;
  // The pair d83c dde6 joins to U+1F1E6, which is these four bytes in UTF-8. The odd note text did
  // no harm because it is not kept.
  EXPECT_EQ(names.name("AU"), "A\xf0\x9f\x87\xa6");
}

// --country-names: names from the iso-codes list where the input has none.
TEST_F(BuildTool, CountryNamesFromTheIsoList) {
  // The entries carry extra members, and one has its flag before the code, so the reader has to
  // pick members by name. The official name must not replace the plain one.
  const std::string names =
      input("iso_3166-1.json",
            "{\"3166-1\": [\n"
            " {\"alpha_2\": \"AU\", \"alpha_3\": \"AUS\", \"name\": \"Australia\", \"numeric\": \"036\"},\n"
            " {\"flag\": \"\\ud83c\\udde8\\ud83c\\uddee\", \"alpha_2\": \"CI\", \"name\": \"C\\u00f4te d'Ivoire\"},\n"
            " {\"alpha_2\": \"NL\", \"name\": \"Netherlands\", \"official_name\": \"Kingdom of the Netherlands\"}\n"
            "]}\n");
  const std::string csv = input("a.csv",
                                "ip_from,ip_to,country_short,country_long\n"
                                "1.0.0.0,1.0.0.255,AU,-\n"
                                "1.0.1.0,1.0.1.255,CI,-\n"
                                "1.0.2.0,1.0.2.255,NL,Holland\n"
                                "1.0.3.0,1.0.3.255,XK,-\n"
                                "1.0.4.0,1.0.4.255,ZZ,-\n"
                                "2001:db8::,2001:db8::ff,AU,-\n");
  // Has no country_long column at all, so the names have to bring that column into the output.
  const std::string codes_only = input("b.csv", "network,country_short\n1.0.0.0/24,AU\n1.0.1.0/24,XK\n");
  for (const std::string& in : {csv, codes_only}) {
    // Merging is a separate way of building the rows, so the names are checked in both.
    for (bool merge : {false, true}) {
      SCOPED_TRACE(in + (merge ? " merged" : ""));
      std::vector<std::string> args = {"--country-names", names, in};
      if (merge) args.insert(args.begin(), "--merge");
      ASSERT_EQ(build(args), 0) << messages;
      const auto name = [&](const char* a) { return field(a, &rec::country_long); };
      EXPECT_EQ(name("1.0.0.1"), "Australia");
      // Kosovo's code is no ISO 3166-1 code, but data sets use it.
      EXPECT_EQ(name("1.0.1.1"), in == csv ? "C\xc3\xb4te d'Ivoire" : "Kosovo");
      // A gap has no country code to look up, so its name stays "-".
      EXPECT_EQ(name("9.0.0.0"), "-");
      if (in == csv) {
        EXPECT_EQ(name("1.0.2.1"), "Holland") << "a name in the input stays";
        EXPECT_EQ(name("1.0.3.1"), "Kosovo");
        EXPECT_EQ(name("2001:db8::1"), "Australia");
        // The notice appears although build adds --quiet. ZZ is the one code in this input without
        // a name.
        EXPECT_NE(messages.find("has no name for the country code \"ZZ\": its country_long stays \"-\""),
                  std::string::npos)
            << messages;
      } else {
        EXPECT_EQ(messages.find("has no name"), std::string::npos) << messages;
      }
      close_db();
    }
  }
  const std::string broken = input("broken.json", "{\"3166-1\": [{\"alpha_2\": \"AU\", ");
  const std::string other = input("other.json", "{\"639-2\": []}");
  // Cut-off JSON, a list under another key and a missing file all end with 1, and the message
  // names the list's path and not the CSV's.
  for (const std::string& bad : {broken, other, dir + "/missing.json"}) {
    EXPECT_EQ(build({"--country-names", bad, csv}), 1) << bad;
    EXPECT_NE(messages.find(bad), std::string::npos) << messages;
  }
}
