// vorlaxen-build's run: the arguments (build_arguments.cpp), then the
// builder (build_input.cpp, build_merge.cpp, build_output.cpp).
#include "build_tool.h"

#include <sys/stat.h>
#include "system_compat.h"

#include <iostream>
#include <memory>

#include "build_parts.h"
#include "message_text.h"
#include "output_file.h"
#include "tool_version.h"

namespace vorlaxen::build {

bool builder::run(std::string& error) {
  if (!st_.country_names.empty() && !names_.load(st_.country_names, error)) return false;
  for (const std::string& path : st_.inputs) {
    struct stat s {};
    if (::stat(path.c_str(), &s) == 0) total_bytes_ += static_cast<uint64_t>(s.st_size);
  }
  last_progress_ = std::chrono::steady_clock::now();

  // Sorted, disjoint ranges in regular files (what published data sets
  // are) go to the writer as they are read. Anything else, or anything
  // that goes wrong on the way, is read again the general way, which
  // holds every range: it sorts, resolves overlaps and names the errors.
  int type = -1;
  w::options o = writer_options(-1);
  if (!st_.merge && can_stream(type)) {
    o.database_type = type;
    auto db = std::make_unique<w::database_writer>(o);
    if (stream(*db)) return finish(*db, type, error);
    ranges_read_ = 0;
    bytes_done_ = 0;
  }

  for (uint32_t i = 0; i < st_.inputs.size(); ++i)
    if (!read_file(i, error)) return false;
  if (progress_shown_) err_ << "vorlaxen-build: read " << ranges_read_ << " ranges (100%)\n";

  type = chosen_type();
  std::vector<segment> v4, v6;
  if (st_.merge) {
    if (!merge(4, top_ipv4, v4, error) || !merge(6, top_ipv6, v6, error)) return false;
  } else if (!arrange(4, top_ipv4, v4, error) || !arrange(6, top_ipv6, v6, error)) {
    return false;
  }

  o.database_type = type;
  w::database_writer db(o);
  // An IPv4 table without ranges still answers "-" for every address.
  if (v4.empty()) v4.push_back({0, top_ipv4, no_owner});
  if (!add_rows(db, 4, top_ipv4, v4, error) || !add_rows(db, 6, top_ipv6, v6, error)) return false;
  return write(db, type, error);
}
int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  settings st;
  std::string error;
  if (!parse_arguments(args, st, error)) {
    err << "vorlaxen-build: " << error << "\nTry 'vorlaxen-build --help'.\n";
    return 2;
  }
  if (st.help) {
    out << help_text;
    return 0;
  }
  if (st.version) {
    out << tools::version_line("vorlaxen-build");
    return 0;
  }
  // Before a long build: an output path that cannot be replaced fails now.
  if (!w::check_output_path(st.output, error)) {
    err << "vorlaxen-build: " << error << "\n";
    return 1;
  }
  try {
    builder b(st, err);
    if (!b.run(error)) {
      err << "vorlaxen-build: " << error << "\n";
      return 1;
    }
  } catch (const std::bad_alloc&) {
    err << "vorlaxen-build: out of memory\n";
    return 1;
  }
  return 0;
}

}  // namespace vorlaxen::build
