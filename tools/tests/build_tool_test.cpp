// vorlaxen-build: CSV in, database out, read back through the lookup library.
#include "build_tool.h"
#include "dir_entries.h"
#include "vorlaxen.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

class BuildTool : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* base = std::getenv("TMPDIR");
    std::string t = std::string(base && *base ? base : "/tmp") + "/vorlaxen-build-XXXXXX";
    std::vector<char> buf(t.begin(), t.end());
    buf.push_back('\0');
    ASSERT_NE(mkdtemp(buf.data()), nullptr);
    dir = buf.data();
    out = dir + "/out.bin";
  }
  void TearDown() override {
    close_db();
    for (const std::string& n : files()) std::remove((dir + "/" + n).c_str());
    rmdir(dir.c_str());
  }

  std::string input(const std::string& name, const std::string& content) {
    std::ofstream(dir + "/" + name, std::ios::binary) << content;
    return dir + "/" + name;
  }

  std::set<std::string> files() const { return dir_entries(dir); }

  // Runs the tool; -o out and --quiet are added unless asked otherwise.
  int build(std::vector<std::string> args, bool quiet = true) {
    args.insert(args.begin(), {"-o", out});
    if (quiet) args.insert(args.begin(), "--quiet");
    std::ostringstream o, e;
    int status = vorlaxen::build::run(args, o, e);
    help = o.str();
    messages = e.str();
    return status;
  }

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
    if (!db) db = vorlaxen::db_open(out.c_str());
    if (!db) return "(no database)";
    vorlaxen::proxy_record* r = vorlaxen::db_get_all(db, address.c_str());
    if (!r) return "none";
    std::string value = r->*member;
    vorlaxen::record_free(r);
    return value;
  }
  std::string country(const std::string& address) { return field(address, &vorlaxen::proxy_record::country_short); }

  std::string dir, out, help, messages;
  vorlaxen::db_handle* db = nullptr;
};

using rec = vorlaxen::proxy_record;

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
  EXPECT_EQ(b[0], 3) << "city needs type 3";
  struct probe {
    const char* address;
    const char* country;
  } probes[] = {
      {"0.0.0.0", "-"},        {"0.255.255.255", "-"},   {"1.0.0.0", "AU"},
      {"1.0.0.255", "AU"},     {"1.0.1.0", "-"},         {"9.255.255.255", "-"},
      {"10.0.0.0", "DE"},      {"10.0.0.255", "DE"},     {"10.0.1.0", "FR"},
      {"10.0.1.9", "FR"},      {"10.0.1.10", "-"},       {"255.255.255.255", "-"},
      {"::", "-"},             {"2001:db8::", "JP"},     {"2001:db8::ffff", "JP"},
      {"2001:db8::1:0", "-"},  {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "-"},
  };
  for (const probe& p : probes) EXPECT_EQ(country(p.address), p.country) << p.address;
  EXPECT_EQ(field("10.0.0.7", &rec::city), "Berlin");
  EXPECT_EQ(field("10.0.0.7", &rec::country_long), "Germany");
  EXPECT_EQ(field("10.0.1.10", &rec::city), "-");
  EXPECT_EQ(field("10.0.1.10", &rec::country_long), "-");
  EXPECT_EQ(field("10.0.1.10", &rec::isp), "NOT SUPPORTED");
  EXPECT_EQ(files(), (std::set<std::string>{"a.csv", "out.bin"}));
}

TEST_F(BuildTool, HeaderlessCountryFilesInTextAndDecimalForm) {
  // Text and decimal forms of the same ranges give the same file.
  std::string v4 = input("v4.csv", "1.0.1.0,1.0.3.255,CN\n1.0.4.0,1.0.7.255,AU\n");
  std::string v6 = input("v6.csv", "2001:200::,2001:200:ffff:ffff:ffff:ffff:ffff:ffff,JP\n");
  std::string v4n = input("v4n.csv", "16777472,16778239,CN\n16778240,16779263,AU\n");
  std::string v6n = input("v6n.csv", "42540528726795050063891204319802818560,42540528806023212578155541913346768895,JP\n");
  std::vector<std::string> columns = {"--no-header", "--columns", "ip_from,ip_to,country_short", "--date", "2026-06-17"};
  std::vector<std::string> args = columns;
  args.insert(args.end(), {v4, v6});
  ASSERT_EQ(build(args), 0) << messages;
  std::vector<uint8_t> text_form = bytes();
  EXPECT_EQ(text_form[0], 1);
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
  EXPECT_EQ(bytes(), text_form);
}

TEST_F(BuildTool, DecimalAddressesChooseTheirFamily) {
  // A file whose numbers all fit 32 bits is IPv4 unless --family 6.
  std::string small = input("small.csv", "ip_from,ip_to,country_short\n0,16777215,AA\n16777216,4294967295,BB\n");
  ASSERT_EQ(build({small}), 0) << messages;
  EXPECT_EQ(country("0.255.255.255"), "AA");
  EXPECT_EQ(country("255.255.255.255"), "BB");
  EXPECT_EQ(country("::1"), vorlaxen::IPV6_MISSING);
  close_db();
  ASSERT_EQ(build({"--family", "6", small}), 0) << messages;
  EXPECT_EQ(country("::ff:ffff"), "AA");
  EXPECT_EQ(country("::1:0:0"), "-");
  close_db();
  // 2^128 - 1 is the top IPv6 address; one more does not fit.
  std::string wide = input("wide.csv",
                           "ip_from,ip_to,country_short\n"
                           "0,281470681743359,AA\n"
                           "281470681743360,340282366920938463463374607431768211455,BB\n");
  ASSERT_EQ(build({wide}), 0) << messages;
  EXPECT_EQ(country("::fffe:ffff:ffff"), "AA");
  EXPECT_EQ(country("ffff:ffff:ffff:ffff:ffff:ffff:ffff:fffe"), "BB");
  EXPECT_EQ(country("ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"), "BB");
  close_db();
  std::string over = input("over.csv", "ip_from,ip_to,country_short\n0,340282366920938463463374607431768211456,AA\n");
  EXPECT_EQ(build({over}), 1);
  EXPECT_NE(messages.find("over.csv:2: column ip_to"), std::string::npos) << messages;
  EXPECT_EQ(build({"--family", "4", wide}), 1);
  EXPECT_NE(messages.find("wide.csv:2"), std::string::npos) << messages;
}

TEST_F(BuildTool, QuotedFieldsKeepTheirBytes) {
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
  EXPECT_EQ(field("192.0.2.25", &rec::isp), "") << "an empty cell stays empty";
  EXPECT_EQ(country("192.0.2.25"), "FR");
}

TEST_F(BuildTool, LaterRangesWinWhenAsked) {
  std::string a = input("a.csv", "ip_from,ip_to,country_short\n10.0.0.0,10.0.0.255,AA\n");
  std::string b = input("b.csv",
                        "ip_from,ip_to,country_short\n"
                        "10.0.0.16,10.0.0.31,BB\n"  // inside a.csv's range: it resumes after
                        "10.0.0.200,10.0.1.10,CC\n");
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
  std::string extra = input("extra.csv", "ip_from,ip_to,Country_Short,colour,weight\n1.0.0.0,1.0.0.255,AU,red,3\n");
  EXPECT_EQ(build({extra}), 1);
  EXPECT_NE(messages.find("unknown columns colour, weight"), std::string::npos) << messages;
  ASSERT_EQ(build({"--ignore-unknown", extra}), 0) << messages;
  EXPECT_EQ(country("1.0.0.1"), "AU");
  close_db();

  std::string city = input("city.csv", "ip_from,ip_to,country_short,city\n1.0.0.0,1.0.0.255,AU,Sydney\n");
  EXPECT_EQ(build({"--type", "2", city}), 1);
  EXPECT_NE(messages.find("type 2 cannot store the column city"), std::string::npos) << messages;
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
  EXPECT_EQ(bytes()[0], 4);
  EXPECT_EQ(field("2.0.0.1", &rec::isp), "Net One");
  EXPECT_EQ(country("2.0.0.1"), "-");
  EXPECT_EQ(field("1.0.0.1", &rec::isp), "-");
}

TEST_F(BuildTool, BadInputIsReportedAndLeavesNothingBehind) {
  struct bad {
    const char* name;
    std::string csv;
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {"long.csv", "ip_from,ip_to,city\n1.0.0.0,1.0.0.1,x\n1.0.0.2,1.0.0.3," + std::string(256, 'c') + "\n", {},
       "long.csv:3: column city: the text of 256 bytes is longer than 255 bytes"},
      {"code.csv", "ip_from,ip_to,country_short\n1.0.0.0,1.0.0.1,USA\n", {}, "code.csv:2: column country_short"},
      {"addr.csv", "ip_from,ip_to\n1.0.0.0,1.0.0.256\n", {}, "addr.csv:2: column ip_to: \"1.0.0.256\""},
      {"blank.csv", "ip_from,ip_to\n 1.0.0.0,1.0.0.1\n", {}, "blank.csv:2: column ip_from"},
      {"order.csv", "ip_from,ip_to\n1.0.0.9,1.0.0.1\n", {}, "order.csv:2: ip_from 1.0.0.9 lies above ip_to 1.0.0.1"},
      {"mixed.csv", "ip_from,ip_to\n1.0.0.0,::1\n", {}, "mixed.csv:2: ip_from is an IPv4 address"},
      {"quote.csv", "ip_from,ip_to,isp\n1.0.0.0,1.0.0.1,Bad \"quote\"\n", {}, "quote.csv:2: a quote inside an unquoted field"},
      {"after.csv", "ip_from,ip_to,isp\n1.0.0.0,1.0.0.1,\"x\"y\n", {}, "after.csv:2: unexpected text after a closing quote"},
      {"open.csv", "ip_from,ip_to,isp\n1.0.0.0,1.0.0.1,ok\n1.0.0.2,1.0.0.3,\"never\nclosed\n", {},
       "open.csv:3: a quoted field is not closed"},
      {"count.csv", "ip_from,ip_to,isp\n1.0.0.0,1.0.0.1\n", {}, "count.csv:2: 2 fields where 3 columns are named"},
      {"noto.csv", "ip_from,country_short\n1.0.0.0,US\n", {}, "the columns ip_from and ip_to (or network) are required"},
      {"twice.csv", "ip_from,ip_to,city,City\n", {}, "column City appears twice"},
      {"dup.csv", "ip_from,ip_to\n1.0.0.0,1.0.0.9\n1.0.0.5,1.0.0.5\n", {},
       "overlapping ranges: " + dir + "/dup.csv:2 (1.0.0.0 - 1.0.0.9) and " + dir + "/dup.csv:3 (1.0.0.5 - 1.0.0.5)"},
      {"empty.csv", "", {}, "empty.csv: no header row"},
      {"cols.csv", "1.0.0.0,1.0.0.1\n", {"--no-header", "--columns", "ip_from,ip_to,size"},
       "--columns: unknown column size"},
  };
  for (const bad& c : cases) {
    std::string path = input(c.name, c.csv);
    std::vector<std::string> args = c.args;
    args.push_back(path);
    EXPECT_EQ(build(args), 1) << c.name;
    EXPECT_NE(messages.find(c.message), std::string::npos) << c.name << ": " << messages;
    EXPECT_EQ(files().count("out.bin"), 0u) << c.name;
    EXPECT_EQ(files().size(), 1u) << c.name << ": something left behind";
    std::remove(path.c_str());
  }
  EXPECT_EQ(build({dir + "/missing.csv"}), 1);
  EXPECT_NE(messages.find("missing.csv"), std::string::npos) << messages;
}

TEST_F(BuildTool, UsageErrorsAndHelp) {
  std::string csv = input("a.csv", "ip_from,ip_to\n1.0.0.0,1.0.0.1\n");
  struct usage {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"--type", "11", csv}, "--type takes a database type from 0 to 10"},
      {{"--family", "5", csv}, "--family takes 4 or 6"},
      {{"--date", "2026-02-30", csv}, "--date takes a date"},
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
  EXPECT_EQ(vorlaxen::build::run({csv}, o, e), 2);
  EXPECT_NE(e.str().find("no output file"), std::string::npos);
  EXPECT_EQ(build({"--help"}), 0);
  EXPECT_NE(help.find("Usage: vorlaxen-build"), std::string::npos);
  EXPECT_NE(help.find("country_long is \"-\""), std::string::npos);
  EXPECT_EQ(files(), std::set<std::string>{"a.csv"});
}

TEST_F(BuildTool, SummaryUnlessQuiet) {
  std::string csv = input("a.csv", "ip_from,ip_to,country_short\n1.0.0.0,1.0.0.255,AU\n");
  ASSERT_EQ(build({csv}, false), 0);
  EXPECT_NE(messages.find("type 1, 3 IPv4 rows, 0 IPv6 rows"), std::string::npos) << messages;
  ASSERT_EQ(build({csv}, true), 0);
  EXPECT_EQ(messages, "");
}

#ifdef VORLAXEN_BUILD_BINARY
TEST_F(BuildTool, TheInstalledCommandExitsWithTheToolsStatus) {
  std::string csv = input("a.csv", "ip_from,ip_to\n1.0.0.9,1.0.0.1\n");
  auto status = [&](const std::vector<std::string>& args) {
    pid_t pid = fork();
    if (pid == 0) {
      std::vector<char*> argv;
      argv.push_back(const_cast<char*>(VORLAXEN_BUILD_BINARY));
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      execv(VORLAXEN_BUILD_BINARY, argv.data());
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
#endif

}  // namespace
