// vorlaxen-build's parts: the settings the arguments give
// (build_arguments.cpp), the builder that reads the inputs
// (build_input.cpp), lays their ranges out and over each other
// (build_merge.cpp) and writes the database (build_output.cpp), and its
// run (build_tool.cpp). The tool's own header, not the library's.
#ifndef VORLAXEN_TOOLS_BUILD_BUILD_PARTS_H
#define VORLAXEN_TOOLS_BUILD_BUILD_PARTS_H

#include <unistd.h>
#include "system_compat.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <iostream>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "country_names.h"
#include "csv_reader.h"
#include "writer.h"

namespace vorlaxen::build {

namespace w = vorlaxen::writer;
using u128 = unsigned __int128;

constexpr u128 top_ipv6 = ~u128{0};
constexpr u128 top_ipv4 = 0xFFFFFFFFu;

// Where a CSV column goes.
constexpr int role_ip_from = -1;
constexpr int role_ip_to = -2;
constexpr int role_skip = -3;
constexpr int role_network = -4;  // CIDR: both ends in one field

struct settings {
  std::string output;
  std::vector<std::string> inputs;
  int type = -1;  // -1: choose
  bool header = true;
  // The --columns lists, and for each input the list it takes: one list
  // serves every input; with several, each serves the inputs after it.
  std::vector<std::vector<std::string>> columns;
  std::vector<size_t> input_columns;
  bool ignore_unknown = false;
  bool merge = false;
  std::string country_names;  // the ISO 3166-1 JSON of iso-codes, or empty
  int family = 0;             // 0: by value
  bool later_wins = false;
  bool indexes = true;
  bool quiet = false;
  bool help = false;
  bool version = false;
  int year = -1, month = 0, day = 0;
};

enum kind : uint8_t { kind_decimal = 0, kind_ipv4 = 4, kind_ipv6 = 6 };

struct range {
  u128 from, to;
  uint32_t source;  // index of the input file
  uint32_t line;
  uint8_t from_kind, to_kind;
  uint8_t family;  // 4 or 6 once known
};

struct segment {
  u128 from, to;
  uint32_t owner;  // index of the range whose fields it carries
};

std::string lower(std::string s);
int field_by_name(const std::string& name);
int smallest_type_storing(int f);
std::string address_text(u128 v, int family);
bool all_digits(std::string_view text);
bool parse_ip(std::string_view text, u128& value, uint8_t& k);
bool parse_network(std::string_view text, u128& from, u128& to, uint8_t& k, std::string& why);

extern const char* const help_text;
// Parses the command line; false with a message for bad usage.
bool parse_arguments(const std::vector<std::string>& args, settings& st, std::string& error);

// Strings stored once, numbered from 0 in the order first seen: each as a
// length byte and its bytes in one block, found through an open-addressing
// table of ids.
class string_pool {
 public:
  string_pool() : slots_(1024, 0) {}

  // The id of text (at most 255 bytes).
  uint32_t intern(std::string_view text) {
    if (2 * (offsets_.size() + 1) > slots_.size()) grow();
    const size_t mask = slots_.size() - 1;
    for (size_t i = hash(text) & mask;; i = (i + 1) & mask) {
      const uint32_t slot = slots_[i];
      if (slot == 0) {
        const uint32_t id = static_cast<uint32_t>(offsets_.size());
        offsets_.push_back(bytes_.size());
        bytes_.push_back(static_cast<char>(text.size()));
        bytes_.append(text.data(), text.size());
        slots_[i] = id + 1;
        return id;
      }
      if (text_of(slot - 1) == text) return slot - 1;
    }
  }

  std::string_view text(uint32_t id) const { return text_of(id); }

 private:
  std::string_view text_of(uint32_t id) const {
    const size_t at = offsets_[id];
    return {bytes_.data() + at + 1, static_cast<unsigned char>(bytes_[at])};
  }

  static uint64_t hash(std::string_view text) { return std::hash<std::string_view>{}(text); }

  void grow() {
    std::vector<uint32_t> bigger(slots_.size() * 2, 0);
    const size_t mask = bigger.size() - 1;
    for (uint32_t id = 0; id < offsets_.size(); ++id) {
      size_t i = hash(text_of(id)) & mask;
      while (bigger[i] != 0) i = (i + 1) & mask;
      bigger[i] = id + 1;
    }
    slots_.swap(bigger);
  }

  std::string bytes_;
  std::vector<uint64_t> offsets_;
  std::vector<uint32_t> slots_;
};

// One run of the tool over its settings: the inputs read (build_input.cpp),
// their ranges laid out (build_merge.cpp), the rows and the file written
// (build_output.cpp).
class builder {
 public:
  builder(const settings& st, std::ostream& err) : st_(st), err_(err), source_fields_(st.inputs.size(), 0) {
    strings_.intern("-");
    progress_line_end_ = &err == &std::cerr && isatty(STDERR_FILENO) ? '\r' : '\n';
  }

  bool run(std::string& error);

 private:
  static constexpr uint32_t no_owner = 0xFFFFFFFFu;

  int chosen_type() const;

  w::options writer_options(int type) const;

  // With --country-names: the code's name where the row has none.
  void name_country(w::field_views& texts);

  bool write(const w::database_writer& db, int type, std::string& error);
  void warn_without_proxy_data(int type);

  // An input's name in messages.
  std::string input_name(uint32_t source) const;

  std::string where(uint32_t source, size_t line) const;

  // An input open for reading; closed with the object.
  struct input_file {
    int fd = -1;
    bool own = false;
    ~input_file() {
      if (own) ::close(fd);
    }
  };

  bool open_input(uint32_t source, input_file& in, std::string& error) const;

  std::string read_error(uint32_t source, const csv_reader& csv, const std::string& error) const;

  // The column roles of an input from its header row (or --columns).
  bool read_header(uint32_t source, csv_reader& csv, std::vector<int>& roles, std::string& error);

  // Why a header row may not be one: another separator, or a first row of data.
  static std::string header_hint(const std::vector<std::string>& names);

  // Column roles from names; false for unknown or repeated names. Linear in
  // the number of names, however many there are.
  bool map_columns(uint32_t source, const std::vector<std::string>& names, std::vector<int>& roles, std::string& error);

  void show_progress(uint64_t bytes_done);

  // One record's range and texts; false with a message naming the place.
  bool parse_record(uint32_t source, size_t line, const std::vector<std::string_view>& fields,
                    const std::vector<int>& roles, range& r, std::string_view* texts, uint32_t& given,
                    std::string& error);

  // The general way: every range of the input is kept, with its texts as ids.
  bool read_file(uint32_t source, std::string& error);

  // The range's family; false with a message when its ends disagree or lie
  // in the wrong order.
  bool settle_family(range& r, uint8_t decimal_family, std::string& error) const;

  // Whether the inputs may be streamed: all regular files whose headers are
  // sound. Sets the database type, which the writer needs before any row.
  bool can_stream(int& type);

  // Where the rows of one family have got to while streaming.
  struct family_rows {
    bool any = false;
    bool reached_top = false;
    u128 uncovered = 0;  // first address that no row holds yet
  };

  bool stream_row(w::database_writer& db, int family, u128 start, const w::field_views& texts);

  // The "-" row after a family's last range, as add_rows gives it.
  bool close_family(w::database_writer& db, int family, family_rows& rows);

  // Reads every input and gives its rows to db in order, with the same rows
  // that arrange and add_rows would give. false when the input is not sorted
  // and disjoint or anything else is amiss: then nothing is kept.
  bool stream(w::database_writer& db);

  bool finish(const w::database_writer& db, int type, std::string& error);

  std::string describe(uint32_t i) const;

  // The ranges of one family (of one input, or of all when source is
  // all_sources) as disjoint pieces in address order.
  static constexpr uint32_t all_sources = 0xFFFFFFFFu;
  bool arrange(int family, u128 top, std::vector<segment>& out, std::string& error,
               uint32_t source = all_sources) const;

  // --merge: each input's ranges arranged on their own, then laid over each
  // other. The pieces split wherever any input's piece starts or ends; each
  // field of a piece comes from the input that covers it and names the
  // field's column. Two such inputs for one piece are an error, unless
  // --later-wins, when the later input's text wins. A piece that one input
  // covers keeps that input's range as its owner; one that several cover
  // gets a range of its own with the fields put together.
  bool merge(int family, u128 top, std::vector<segment>& out, std::string& error);

  bool add_row(w::database_writer& db, int family, u128 start, uint32_t owner, std::string& error);

  // Rows for the pieces, with "-" rows for the gaps between them.
  bool add_rows(w::database_writer& db, int family, u128 top, const std::vector<segment>& pieces, std::string& error);

  const settings& st_;
  std::ostream& err_;
  std::vector<range> ranges_;
  std::vector<uint32_t> cell_ids_;  // FIELD_COUNT string ids per range, 0 = "-"
  string_pool strings_;
  bool present_[w::FIELD_COUNT] = {};
  std::vector<uint32_t> source_fields_;  // by input: a bit for each field its columns give
  country_names names_;
  std::set<std::string> unknown_codes_;
  w::field_views texts_;
  w::field_views dashes_;
  uint64_t ranges_read_ = 0;
  uint64_t total_bytes_ = 0, bytes_done_ = 0;
  std::chrono::steady_clock::time_point last_progress_;
  bool progress_shown_ = false;
  char progress_line_end_ = '\n';
};

}  // namespace vorlaxen::build

#endif
