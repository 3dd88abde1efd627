// vorlaxen-build's ranges laid out: each family's ranges as disjoint
// pieces in address order, and with --merge the inputs' pieces laid over
// each other.
#include "build_parts.h"

#include <algorithm>
#include <queue>
#include <unordered_map>
#include <unordered_set>

#include "message_text.h"

namespace vorlaxen::build {

bool builder::arrange(int family, u128 top, std::vector<segment>& out, std::string& error, uint32_t source) const {
  std::vector<uint32_t> order;
  for (uint32_t i = 0; i < ranges_.size(); ++i)
    if (ranges_[i].family == family && (source == all_sources || ranges_[i].source == source)) order.push_back(i);
  // Ranges are numbered in input order, so the number breaks ties.
  std::sort(order.begin(), order.end(), [this](uint32_t a, uint32_t b) {
    return ranges_[a].from != ranges_[b].from ? ranges_[a].from < ranges_[b].from : a < b;
  });
  out.reserve(order.size());
  if (!st_.later_wins) {
    for (size_t k = 0; k < order.size(); ++k) {
      const range& r = ranges_[order[k]];
      if (k > 0 && r.from <= ranges_[order[k - 1]].to) {
        uint32_t a = std::min(order[k - 1], order[k]), b = std::max(order[k - 1], order[k]);
        error = "overlapping ranges: " + describe(a) + " and " + describe(b) + " (--later-wins lets the later one win)";
        return false;
      }
      out.push_back({r.from, r.to, order[k]});
    }
    return true;
  }
  // Each address takes the latest range in input order that covers it.
  std::priority_queue<uint32_t> active;
  size_t next = 0;
  u128 at = 0;
  for (;;) {
    if (active.empty()) {
      if (next == order.size()) break;
      at = ranges_[order[next]].from;
    }
    while (next < order.size() && ranges_[order[next]].from <= at) active.push(order[next++]);
    while (!active.empty() && ranges_[active.top()].to < at) active.pop();
    if (active.empty()) continue;
    uint32_t owner = active.top();
    u128 end = ranges_[owner].to;
    if (next < order.size() && ranges_[order[next]].from - 1 < end) end = ranges_[order[next]].from - 1;
    if (!out.empty() && out.back().owner == owner && out.back().to + 1 == at)
      out.back().to = end;
    else
      out.push_back({at, end, owner});
    if (end == top) break;
    at = end + 1;
  }
  return true;
}

// --merge: each input's ranges arranged on their own, then laid over each
// other. The pieces split wherever any input's piece starts or ends; each
// field of a piece comes from the input that covers it and names the
// field's column. Two such inputs for one piece are an error, unless
// --later-wins, when the later input's text wins. A piece that one input
// covers keeps that input's range as its owner; one that several cover
// gets a range of its own with the fields put together.
bool builder::merge(int family, u128 top, std::vector<segment>& out, std::string& error) {
  const uint32_t sources = static_cast<uint32_t>(st_.inputs.size());
  std::vector<std::vector<segment>> layers(sources);
  std::vector<u128> cuts;
  for (uint32_t s = 0; s < sources; ++s) {
    if (!arrange(family, top, layers[s], error, s)) return false;
    for (const segment& piece : layers[s]) {
      cuts.push_back(piece.from);
      if (piece.to != top) cuts.push_back(piece.to + 1);
    }
  }
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  std::vector<size_t> at(sources, 0);
  std::vector<uint32_t> covering;
  for (size_t c = 0; c < cuts.size(); ++c) {
    const u128 from = cuts[c];
    const u128 to = c + 1 < cuts.size() ? cuts[c + 1] - 1 : top;
    covering.clear();
    for (uint32_t s = 0; s < sources; ++s) {
      const std::vector<segment>& layer = layers[s];
      while (at[s] < layer.size() && layer[at[s]].to < from) ++at[s];
      if (at[s] < layer.size() && layer[at[s]].from <= from) covering.push_back(layer[at[s]].owner);
    }
    if (covering.empty()) continue;  // a gap: the row of "-" comes with add_rows
    if (covering.size() == 1) {
      out.push_back({from, to, covering[0]});
      continue;
    }
    uint32_t ids[w::FIELD_COUNT] = {};
    uint32_t giver[w::FIELD_COUNT];
    std::fill(std::begin(giver), std::end(giver), no_owner);
    for (uint32_t owner : covering) {
      const uint32_t fields = source_fields_[ranges_[owner].source];
      for (int f = 0; f < w::FIELD_COUNT; ++f) {
        if ((fields >> f & 1) == 0) continue;
        if (giver[f] != no_owner && !st_.later_wins) {
          error = "two inputs give the column " + std::string(w::field_names[f]) + " for " +
                  address_text(from, family) + " - " + address_text(to, family) + ": " + describe(giver[f]) + " and " +
                  describe(owner) + " (--later-wins lets the later input win)";
          return false;
        }
        giver[f] = owner;
        ids[f] = cell_ids_[size_t(owner) * w::FIELD_COUNT + f];
      }
    }
    range joined = ranges_[covering[0]];
    joined.from = from;
    joined.to = to;
    out.push_back({from, to, static_cast<uint32_t>(ranges_.size())});
    ranges_.push_back(joined);
    cell_ids_.insert(cell_ids_.end(), std::begin(ids), std::end(ids));
  }
  return true;
}

}  // namespace vorlaxen::build
