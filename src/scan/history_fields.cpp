// The history analysis's record as scan fields.
#include "scan/history_fields.hpp"

#include <algorithm>
#include <string_view>

#include "library/history_record.hpp"

namespace ombrel::scan {

namespace {

using Json = nlohmann::ordered_json;

}  // namespace

// Whether the record is a JPEG file's is told by jpeg_quality_source already being in it, so the
// file's own fields must be set before this call.
void add_history_fields(const History& h, Json& j) {
  // An undecided grid and an absent one both count as not found here; jpeg_grid itself keeps them
  // apart as null and false.
  const bool found = h.grid.value_or(false);
  const bool from_file = j.contains("jpeg_quality_source");
  j["jpeg_grid"] = h.grid ? Json(*h.grid) : Json(nullptr);
  j["jpeg_grid_x"] = found ? Json(h.grid_x) : Json(nullptr);
  j["jpeg_grid_y"] = found ? Json(h.grid_y) : Json(nullptr);
  j["jpeg_grid_log10_nfa"] = h.log10_nfa ? Json(*h.log10_nfa) : Json(nullptr);
  j["jpeg_grid_test"] = found ? Json(name_of(test_of(h.test))) : Json(nullptr);
  if (from_file) {
    // A copy, not a reference: ordered_json keeps its members in a vector, and adding one can move
    // the others. A quality of 85 gives the range [85,85] and confident true; null gives null and
    // false.
    const Json quality = j["jpeg_quality"];
    j["jpeg_quality_range"] = quality.is_null() ? Json(nullptr) : Json::array({quality, quality});
    j["jpeg_quality_confident"] = !quality.is_null();
  } else {
    const QualityEstimate& q = h.quality;
    j["jpeg_quality"] = q.quality ? Json(*q.quality) : Json(nullptr);
    j["jpeg_quality_equivalent"] =
        found && h.quality_equivalent ? Json(*h.quality_equivalent) : Json(nullptr);
    j["jpeg_quality_range"] = q.quality ? Json::array({q.low, q.high}) : Json(nullptr);
    j["jpeg_quality_confident"] = q.confident;
    j["jpeg_luma_steps"] = found ? Json(h.luma_steps) : Json(nullptr);
    const bool chroma = h.subsampling != Subsampling::UNKNOWN;
    j["jpeg_chroma_steps"] = chroma ? Json(h.chroma_steps) : Json(nullptr);
    j["jpeg_subsampling"] = chroma ? Json(subsampling_label(h.subsampling)) : Json(nullptr);
  }
  j["jpeg_blocks"] = h.blocks;
  // Set once per record: a second call would find this member and take the branch for files.
  if (!from_file) j["jpeg_quality_source"] = "pixels";
}

// The two flags are separate: an image that can be judged but shows no earlier grid gets false, no
// origin, and still its log10 NFA.
void add_earlier_grid_fields(const GridDecision& e, Json& j) {
  j["jpeg_earlier_grid"] = e.decidable ? Json(e.found) : Json(nullptr);
  j["jpeg_earlier_grid_x"] = e.found ? Json(e.origin_x) : Json(nullptr);
  j["jpeg_earlier_grid_y"] = e.found ? Json(e.origin_y) : Json(nullptr);
  j["jpeg_earlier_grid_log10_nfa"] = e.decidable ? Json(e.log10_nfa) : Json(nullptr);
}

std::string history_text(const Json& record) {
  // A missing, null or false jpeg_grid all count as no grid.
  const bool found = record.value("jpeg_grid", Json(nullptr)) == Json(true);
  std::string text;
  const auto add_token = [&](const char* name, const Json& value) {
    if (!text.empty()) text += ' ';
    text += name;
    text += '=';
    if (value.is_null()) {
      text += "null";
    } else if (value.is_array()) {
      bool first = true;
      for (const Json& n : value) {
        if (!first) text += ',';
        first = false;
        text += n.dump();
      }
    } else {
      // Strings are written bare, without the quotes that dump would add; the array [85,90]
      // becomes "85,90".
      text += value.is_string() ? value.get<std::string>() : value.dump();
    }
  };
  for (const char* name : HISTORY_FIELDS) {
    const std::string_view member = name;
    // The walk follows the field table, not the record, so the order of tokens is fixed and absent
    // members are passed over.
    const auto it = record.find(name);
    if (it == record.end()) continue;
    // This also drops a JPEG file's own quality and steps when its pixels show no grid.
    if (!found && member != "jpeg_grid" && member != "jpeg_grid_log10_nfa") continue;
    if (it->is_null() && member != "jpeg_grid") continue;
    add_token(name, *it);
  }
  // A JPEG file's earlier grid: its verdict (perhaps null), then what has a value.
  for (const char* name : EARLIER_GRID_FIELDS) {
    const auto it = record.find(name);
    if (it == record.end()) continue;
    // Not tied to the main grid: an earlier grid is written even when jpeg_grid is false.
    if (it->is_null() && std::string_view(name) != "jpeg_earlier_grid") continue;
    add_token(name, *it);
  }
  return text;
}

}  // namespace ombrel::scan
