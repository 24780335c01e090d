// The regions and the map path as scan fields.
#include "scan/region_fields.hpp"

#include "scan/path_escape.hpp"

namespace ombrel::scan {

namespace {

using Json = nlohmann::ordered_json;

Json area_object(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height) {
  Json j;
  j["x"] = x;
  j["y"] = y;
  j["width"] = width;
  j["height"] = height;
  return j;
}

}  // namespace

void add_region_fields(const ScanRecord& r, Json& j) {
  // An unset optional adds neither field, while an empty vector still writes an empty list and the
  // area, which tells a search that found nothing from no search.
  if (!r.regions) return;
  Json list = Json::array();
  for (const GridRegion& g : *r.regions) {
    Json region = area_object(g.x, g.y, g.width, g.height);
    // Both keys are written either way, so that region objects always have the same seven keys.
    region["grid_x"] = g.has_grid ? Json(g.grid_x) : Json(nullptr);
    region["grid_y"] = g.has_grid ? Json(g.grid_y) : Json(nullptr);
    region["log10_nfa"] = g.log10_nfa;
    list.push_back(std::move(region));
  }
  j["jpeg_grid_regions"] = std::move(list);
  const PixelArea& a = r.regions_area;
  j["jpeg_grid_regions_area"] = area_object(a.x, a.y, a.width, a.height);
}

void add_map_field(const ScanRecord& r, Json& j) {
  if (!r.map) return;
  j[MAP_COLUMN] = r.map->path.empty() ? Json(nullptr) : Json(r.map->path);
  if (!is_utf8(r.map->path)) j[MAP_BYTES_FIELD] = base64(r.map->path);
}

std::string region_csv_cell(const Json& value) {
  if (value.is_null()) return {};
  // Returned without the quotes that dump would add, and with its bytes unchanged.
  if (value.is_string()) return value.get<std::string>();
  // The replace handler matters: by default dump throws on a string that is not UTF-8.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace ombrel::scan
