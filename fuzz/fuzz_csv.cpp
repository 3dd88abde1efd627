// CSV input of vorlaxen-build: any bytes give either a database that the
// structural check finds sound and that answers every IPv4 address, or a
// failure with a message and no output file. The first input byte chooses
// options; the rest is the CSV file.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "build_tool.h"
#include "check.h"
#include "vorlaxen.h"
#include "vorlaxen_records.h"

namespace {

std::string work_dir;

[[noreturn]] void fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "fuzz_csv: %s\n%s\n", what, detail.c_str());
  std::abort();
}

void remove_work_dir() {
  std::error_code ignored;
  if (!work_dir.empty()) std::filesystem::remove_all(work_dir, ignored);
}

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string pattern = (std::filesystem::temp_directory_path() / "vorlaxen-fuzz-csv-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) fail("mkdtemp", pattern);
  work_dir = pattern;
  std::atexit(remove_work_dir);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (work_dir.empty()) LLVMFuzzerInitialize(nullptr, nullptr);
  const uint8_t flags = size > 0 ? data[0] : 0;
  const std::string csv_path = work_dir + "/in.csv";
  const std::string out_path = work_dir + "/out.bin";
  {
    std::ofstream csv(csv_path, std::ios::binary | std::ios::trunc);
    if (size > 1) csv.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
    if (!csv) fail("cannot write the CSV file", csv_path);
  }
  ::unlink(out_path.c_str());

  std::vector<std::string> args = {"--quiet", "--date", "2026-01-01", "-o", out_path};
  // Indexes cost a megabyte per run: only on request.
  if (!(flags & 0x01)) args.push_back("--no-index");
  if (flags & 0x02) args.push_back("--later-wins");
  if (flags & 0x04) args.push_back("--ignore-unknown");
  const int type = (flags >> 3) & 0x0F;  // 11..15: let the tool choose
  if (type <= 10) {
    args.push_back("--type");
    args.push_back(std::to_string(type));
  }
  if (flags & 0x80) {
    args.push_back("--no-header");
    args.push_back("--columns");
    args.push_back("ip_from,ip_to,country_short,country_long,region,proxy_type");
  }
  args.push_back(csv_path);

  std::ostringstream out;
  std::ostringstream err;
  const int status = vorlaxen::build::run(args, out, err);
  if (status != 0) {
    if (status != 1 && status != 2) fail("unexpected exit status", std::to_string(status));
    if (err.str().find("vorlaxen-build: ") != 0 || err.str().size() < 20) {
      fail("a failure without a message", err.str());
    }
    if (exists(out_path)) fail("a failure left an output file", err.str());
    // Messages stay readable whatever the input: short, and no raw control
    // byte before the final line end.
    const std::string& message = err.str();
    if (message.size() > 4096) fail("a message of more than 4096 bytes", message.substr(0, 4096));
    for (size_t i = 0; i + 1 < message.size(); ++i) {
      const unsigned char b = static_cast<unsigned char>(message[i]);
      if (b == '\n' && i + 1 < message.size() && message.compare(i + 1, 4, "Try ") == 0) continue;
      if (b < 0x20 || b == 0x7F) fail("a raw control byte in a message", message);
    }
    return 0;
  }

  std::ifstream in(out_path, std::ios::binary);
  if (!in) fail("exit status 0 but no output file", err.str());
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const vorlaxen::check::report report = vorlaxen::check::check_database(bytes);
  if (!report.sound()) fail("the check finds the database unsound", vorlaxen::check::format_text(report, out_path));

  // Every address gets a row: no IPv4 lookup may find none.
  vorlaxen::db_handle* db = vorlaxen::db_open(out_path.c_str());
  if (db == nullptr) fail("cannot open the database", out_path);
  uint32_t probe = 0;
  for (size_t i = 1; i < size && i < 5; ++i) probe = probe << 8 | data[i];
  const std::string probes[] = {"0.0.0.0", "255.255.255.255", "128.0.0.0",
                                std::to_string(probe >> 24) + "." + std::to_string(probe >> 16 & 255) + "." +
                                    std::to_string(probe >> 8 & 255) + "." + std::to_string(probe & 255)};
  for (const std::string& address : probes) {
    vorlaxen::proxy_record* r = vorlaxen::db_get_country_short(db, address.c_str());
    if (r == nullptr) fail("no row for an IPv4 address", address);
    vorlaxen::record_free(r);
  }
  vorlaxen::db_close(db);
  return 0;
}
