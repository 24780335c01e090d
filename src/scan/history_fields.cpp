// The history analysis's record as scan fields.
#include "scan/history_fields.hpp"

#include <algorithm>
#include <string_view>

namespace ombrel::scan {

namespace {

using Json = nlohmann::ordered_json;

const char* test_name(GridTest test) {
  switch (test) {
    case GridTest::ZEROS:
      return "zeros";
    case GridTest::INTEGERS:
      return "integers";
    case GridTest::NONE:
      break;
  }
  return "";
}

}  // namespace

void add_history_fields(const History& h, Json& j) {
  const bool found = h.grid.value_or(false);
  const bool from_file = j.contains("jpeg_quality_source");
  j["jpeg_grid"] = h.grid ? Json(*h.grid) : Json(nullptr);
  j["jpeg_grid_x"] = found ? Json(h.grid_x) : Json(nullptr);
  j["jpeg_grid_y"] = found ? Json(h.grid_y) : Json(nullptr);
  j["jpeg_grid_log10_nfa"] = h.log10_nfa ? Json(*h.log10_nfa) : Json(nullptr);
  j["jpeg_grid_test"] = found ? Json(test_name(h.test)) : Json(nullptr);
  if (from_file) {
    const Json quality = j["jpeg_quality"];
    j["jpeg_quality_range"] = quality.is_null() ? Json(nullptr) : Json::array({quality, quality});
    j["jpeg_quality_confident"] = !quality.is_null();
  } else {
    const QualityEstimate& q = h.quality;
    j["jpeg_quality"] = q.quality ? Json(*q.quality) : Json(nullptr);
    j["jpeg_quality_range"] = q.quality ? Json::array({q.low, q.high}) : Json(nullptr);
    j["jpeg_quality_confident"] = q.confident;
    j["jpeg_luma_steps"] = found ? Json(h.luma_steps) : Json(nullptr);
  }
  j["jpeg_blocks"] = h.blocks;
  if (!from_file) j["jpeg_quality_source"] = "pixels";
}

std::string history_text(const Json& record) {
  const bool found = record.value("jpeg_grid", Json(nullptr)) == Json(true);
  std::string text;
  for (const char* name : HISTORY_FIELDS) {
    const std::string_view member = name;
    const auto it = record.find(name);
    if (it == record.end()) continue;
    if (!found && member != "jpeg_grid" && member != "jpeg_grid_log10_nfa") continue;
    if (it->is_null() && member != "jpeg_grid") continue;
    if (!text.empty()) text += ' ';
    text += name;
    text += '=';
    if (it->is_null()) {
      text += "null";
    } else if (it->is_array()) {
      bool first = true;
      for (const Json& n : *it) {
        if (!first) text += ',';
        first = false;
        text += n.dump();
      }
    } else {
      text += it->is_string() ? it->get<std::string>() : it->dump();
    }
  }
  return text;
}

}  // namespace ombrel::scan
