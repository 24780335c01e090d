// The history analysis's record as scan fields.
#include "scan/history_fields.hpp"

#include <algorithm>
#include <string_view>

namespace ombrel::scan {

namespace {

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

void add_history_fields(const HistoryRecord& h, nlohmann::ordered_json& j) {
  using Json = nlohmann::ordered_json;
  const bool found = h.grid.value_or(false);
  j["jpeg_grid"] = h.grid ? Json(*h.grid) : Json(nullptr);
  j["jpeg_grid_x"] = found ? Json(h.grid_x) : Json(nullptr);
  j["jpeg_grid_y"] = found ? Json(h.grid_y) : Json(nullptr);
  j["jpeg_grid_log10_nfa"] = h.log10_nfa ? Json(*h.log10_nfa) : Json(nullptr);
  j["jpeg_grid_test"] = found ? Json(test_name(h.test)) : Json(nullptr);
  const QualityEstimate& q = h.quality;
  j["jpeg_quality"] = q.quality ? Json(*q.quality) : Json(nullptr);
  j["jpeg_quality_range"] = q.quality ? Json::array({q.low, q.high}) : Json(nullptr);
  j["jpeg_quality_confident"] = q.confident;
  j["jpeg_luma_steps"] = found ? Json(h.luma_steps) : Json(nullptr);
  j["jpeg_blocks"] = h.blocks;
}

std::string history_csv_cell(const nlohmann::ordered_json& value) {
  if (value.is_null()) return {};
  if (!value.is_array()) return value.is_string() ? value.get<std::string>() : value.dump();
  std::string cell;
  for (const auto& number : value) {
    if (!cell.empty()) cell += ' ';
    cell += number.dump();
  }
  return cell;
}

std::string history_text(const HistoryRecord& history) {
  nlohmann::ordered_json j;
  add_history_fields(history, j);
  const bool found = history.grid.value_or(false);
  std::string text;
  for (const char* name : HISTORY_COLUMNS) {
    const std::string_view member = name;
    const auto& value = j[name];
    // Without a grid only the verdict and its NFA say anything.
    if (!found && member != "jpeg_grid" && member != "jpeg_grid_log10_nfa") continue;
    if (value.is_null() && member != "jpeg_grid") continue;
    if (!text.empty()) text += ' ';
    text += name;
    text += '=';
    std::string cell = value.is_null() ? "null" : history_csv_cell(value);
    if (value.is_array()) std::replace(cell.begin(), cell.end(), ' ', ',');  // one token
    text += cell;
  }
  return text;
}

}  // namespace ombrel::scan
