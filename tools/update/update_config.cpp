/*
 * Turns the text of "key = value" lines into a config and refuses what the updater could not act
 * on. read_config loads the file and hands it to parse_config, which checks each line as it comes
 * and then, after the last one, the rules that span several keys. The first error ends the parse
 * with a message naming the source, and out may by then be partly filled, so it must not be used
 * after a false return.
 */
#include "update_config.h"

#include <grp.h>
#include <pwd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace vorlaxen::update {

namespace {

// The carriage return counts as blank, so files with CRLF line ends work.
std::string trimmed(const std::string& s) {
  const size_t begin = s.find_first_not_of(" \t\r");
  if (begin == std::string::npos) return "";
  const size_t end = s.find_last_not_of(" \t\r");
  return s.substr(begin, end - begin + 1);
}

bool https_url(const std::string& url) { return url.rfind("https://", 0) == 0 && url.size() > 8; }

// The whole text must be a number within low and high: "30s" stops at the "s" and fails. Empty
// text is refused first because strtol would read it as 0. out is written only on success, so a
// default survives a failure.
bool number(const std::string& text, long low, long high, int base, long& out) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text.c_str(), &end, base);
  if (errno != 0 || *end != '\0' || v < low || v > high) return false;
  out = v;
  return true;
}

// Digits are taken as the id itself, with no look at the user database; other text is looked up as
// a name. The upper limit keeps a configured number from becoming the -1 that means "not set" in
// the updater.
bool user_id(const std::string& name, uid_t& out) {
  long n = 0;
  if (number(name, 0, 0x7fffffff, 10, n)) {
    out = static_cast<uid_t>(n);
    return true;
  }
  const struct passwd* pw = ::getpwnam(name.c_str());
  if (pw == nullptr) return false;
  out = pw->pw_uid;
  return true;
}

bool group_id(const std::string& name, gid_t& out) {
  long n = 0;
  if (number(name, 0, 0x7fffffff, 10, n)) {
    out = static_cast<gid_t>(n);
    return true;
  }
  const struct group* gr = ::getgrnam(name.c_str());
  if (gr == nullptr) return false;
  out = gr->gr_gid;
  return true;
}

// Splits at white space only; quotes have no meaning, so an option's value cannot contain a space.
std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

}  // namespace

bool parse_config(const std::string& text, const std::string& source, config& out, std::string& error) {
  std::istringstream in(text);
  std::string line;
  int number_of_line = 0;
  bool seen_sha256 = false;
  // Returns false so that a caller can report and leave in one statement. The line number is
  // captured by reference and is the current one at each call.
  const auto fail = [&](const std::string& message) {
    error = source + ":" + std::to_string(number_of_line) + ": " + message;
    return false;
  };
  while (std::getline(in, line)) {
    ++number_of_line;
    const std::string t = trimmed(line);
    // A comment needs a line of its own; a # after a value is part of the value.
    if (t.empty() || t[0] == '#') continue;
    // Splits at the first equals sign, so a URL may have more of them in its query.
    const size_t eq = t.find('=');
    if (eq == std::string::npos) return fail("not \"key = value\": " + t);
    const std::string key = trimmed(t.substr(0, eq));
    const std::string value = trimmed(t.substr(eq + 1));
    long n = 0;
    if (key == "url" || key == "csv_url" || key == "sha256_url") {
      // Only HTTPS: the data must come from the server the operator named.
      if (!https_url(value)) return fail(key + " must be an https:// URL: " + value);
      if (key == "url") {
        if (!out.url.empty()) return fail("url is given twice");
        out.url = value;
      } else if (key == "csv_url") {
        // The one key that gathers values over several lines, in file order, which is also the
        // order in which the build gets the files.
        out.csv_urls.push_back(value);
      } else {
        out.sha256_url = value;
      }
    } else if (key == "build_options") {
      out.build_options = words(value);
      for (const std::string& w : out.build_options) {
        // The updater adds -o with its own temporary file, and a second output would leave that
        // file without the database.
        if (w == "-o" || w.rfind("--output", 0) == 0 || w == "-") {
          return fail("build_options cannot name the output or standard input: the updater does");
        }
      }
    } else if (key == "sha256") {
      seen_sha256 = true;
      if (value == "none") {
        out.checksum_none = true;
        continue;
      }
      if (value.size() != 64 || value.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
        return fail("sha256 must be 64 hex digits, or none");
      }
      out.sha256 = value;
      // sha256_of_file gives lower-case digits and the updater compares the strings exactly.
      for (char& c : out.sha256) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    } else if (key == "path") {
      if (value.empty() || value[0] != '/') return fail("path must be absolute: " + value);
      if (value.back() == '/') return fail("path must name a file, not a folder: " + value);
      out.path = value;
    } else if (key == "owner") {
      if (!user_id(value, out.owner)) return fail("no such user: " + value);
    } else if (key == "group") {
      if (!group_id(value, out.group)) return fail("no such group: " + value);
    } else if (key == "mode") {
      // Read as octal, so 640 and 0640 are the same. At least one read bit is required: 0200 is
      // refused, and so is 0, which the updater takes as "not set".
      if (!number(value, 0, 07777, 8, n) || (n & 0444) == 0) {
        return fail("mode must be octal permission bits that let someone read the file: " + value);
      }
      out.mode = static_cast<mode_t>(n);
    } else if (key == "keep_previous") {
      if (value != "yes" && value != "no") return fail("keep_previous must be yes or no");
      out.keep_previous = value == "yes";
    } else if (key == "timeout") {
      if (!number(value, 1, 86400, 10, out.timeout_seconds)) return fail("timeout: seconds from 1 to 86400");
    } else if (key == "connect_timeout") {
      if (!number(value, 1, 3600, 10, out.connect_timeout_seconds)) {
        return fail("connect_timeout: seconds from 1 to 3600");
      }
    } else if (key == "stall_timeout") {
      if (!number(value, 1, 3600, 10, out.stall_seconds)) return fail("stall_timeout: seconds from 1 to 3600");
    } else if (key == "retries") {
      if (!number(value, 0, 20, 10, n)) return fail("retries: a number from 0 to 20");
      out.retries = static_cast<int>(n);
    } else if (key == "retry_wait") {
      if (!number(value, 0, 3600, 10, out.retry_wait_seconds)) return fail("retry_wait: seconds from 0 to 3600");
    } else if (key == "ca_file") {
      if (value.empty() || value[0] != '/') return fail("ca_file must be absolute: " + value);
      out.ca_file = value;
    } else if (key == "shared_area") {
      if (value == "none") {
        out.shared_area.clear();
      } else if (value.size() < 2 || value[0] != '/' || value.find('/', 1) != std::string::npos || value.size() >= 64) {
        return fail("shared_area must be an area's name such as /Vorlaxen_Shm, or none: " + value);
      } else {
        out.shared_area = value;
      }
    } else {
      return fail("unknown key " + key);
    }
  }
  number_of_line = 0;
  const auto incomplete = [&](const std::string& message) {
    error = source + ": " + message;
    return false;
  };
  if (out.path.empty()) return incomplete("no path: where the live database file is");
  // Equal means both missing or both given; exactly one of the two passes.
  if (out.url.empty() == out.csv_urls.empty()) {
    return incomplete("give either url (a database file) or csv_url lines (CSV files to build)");
  }
  if (!out.url.empty() && !out.build_options.empty()) return incomplete("build_options need csv_url");
  // Counts the ways of checking that were chosen; exactly one is needed, so doing without a
  // checksum has to be written out as "none" and cannot happen by omission.
  const int checksums = (out.sha256.empty() ? 0 : 1) + (out.sha256_url.empty() ? 0 : 1) + (out.checksum_none ? 1 : 0);
  if (checksums == 0) {
    return incomplete("no checksum: give sha256 (the expected value), sha256_url (a checksum file), or sha256 = none");
  }
  if (checksums > 1 || (seen_sha256 && !out.sha256_url.empty())) {
    return incomplete("give one of sha256 and sha256_url");
  }
  if (!out.sha256.empty() && out.csv_urls.size() > 1) {
    return incomplete("one sha256 value cannot check several CSV files: give sha256_url");
  }
  return true;
}

// An empty file can be read and fails later, in parse_config, for want of a path.
bool read_config(const std::string& path, config& out, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot read the configuration " + path + ": " + std::strerror(errno);
    return false;
  }
  std::ostringstream text;
  text << in.rdbuf();
  return parse_config(text.str(), path, out, error);
}

}  // namespace vorlaxen::update
