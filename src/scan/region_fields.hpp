// The fields that the regions (with --history) and the map (with --map) add to a scan
// record, in its JSON and CSV forms.
#pragma once

#include <array>
#include <nlohmann/json.hpp>
#include <string>

#include "scan/records.hpp"

namespace ombrel::scan {

// After the history's columns, in this order.
inline constexpr std::array<const char*, 2> REGION_COLUMNS = {"jpeg_grid_regions",
                                                              "jpeg_grid_regions_area"};
inline constexpr const char* MAP_COLUMN = "jpeg_grid_map";
// JSON only, as path_bytes: the map path's exact bytes where it is not UTF-8.
inline constexpr const char* MAP_BYTES_FIELD = "jpeg_grid_map_bytes";

// jpeg_grid_regions: a list of {x, y, width, height, grid_x, grid_y, log10_nfa}, most
// significant first, grid_x and grid_y null for a region without a grid;
// jpeg_grid_regions_area: the {x, y, width, height} searched.
void add_region_fields(const ScanRecord& record, nlohmann::ordered_json& j);

// jpeg_grid_map: the path of the map written, or null when it could not be; a path that is
// not UTF-8 is written with U+FFFD for its bad bytes, and jpeg_grid_map_bytes, right after
// it, then holds its exact bytes in base64.
void add_map_field(const ScanRecord& record, nlohmann::ordered_json& j);

// A CSV cell for these members: compact JSON, empty for null.
std::string region_csv_cell(const nlohmann::ordered_json& value);

}  // namespace ombrel::scan
