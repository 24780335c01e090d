// The table of a file record's fields: what each holds, where a record has it, its value.
#include "ombrel/record_fields.hpp"

#include <iterator>

#include "library/path_escape.hpp"
#include "ombrel/record.hpp"

namespace ombrel {

namespace {

using Json = nlohmann::ordered_json;
using R = const FileRecord&;

// Where a record has a field.
bool always(R) {
  // Used by `path` alone, the one field that an error record and an analysed one both have
  // whatever their content.
  return true;
}
// An empty error text is what marks a record as analysed. The predicates below all go through this
// one, so an error record shows none of their fields even if one of its optionals is filled.
bool analysed(R r) {
  return r.error.empty();
}
// Guards the rows that dereference r.jpeg_file. A row's value function relies on its predicate
// having been true and does not test the optional again.
bool jpeg_file(R r) {
  return analysed(r) && r.jpeg_file.has_value();
}
bool history(R r) {
  return analysed(r) && r.history.has_value();
}
// Shuts out JPEG files because six names, such as jpeg_quality and jpeg_luma_steps, have two rows:
// one read from the file's headers and one estimated from the pixels. The predicates jpeg_file and
// pixels_history cannot both hold, so a record never gets the same key twice. The estimated rows
// carry F::NONE, their namesakes F::ALWAYS.
bool pixels_history(R r) {
  return history(r) && !r.jpeg_file.has_value();
}
bool resampling(R r) {
  return analysed(r) && r.resampling.has_value();
}
// Rests on the earlier grid's own optional, not on r.jpeg_file, so whoever fills the record
// decides whether these rows appear.
bool earlier_grid(R r) {
  return analysed(r) && r.earlier_grid.has_value();
}
bool double_compression(R r) {
  return analysed(r) && r.double_compression.has_value();
}
// Also guards the row for regions_area, which is a plain member and cannot itself say whether a
// search was made.
bool regions(R r) {
  return analysed(r) && r.regions.has_value();
}
// A map path that is set but empty still counts as present: the key appears with null. Only an
// unset one leaves the key out.
bool map(R r) {
  return analysed(r) && r.map_path.has_value();
}

// Keeps the key and writes null, where a false predicate would drop the field altogether. The
// value is computed before `has` is looked at, so an argument must be valid to read even when it
// will not be shown; dereferencing an optional that may be empty does not belong here.
Json or_null(bool has, Json value) {
  return has ? std::move(value) : Json(nullptr);
}
// Asks whether there is a value, not what it is: an optional<bool> holding false gives false and
// an int of 0 gives 0. Only an empty optional gives null, so a yes-or-no field has three outcomes.
template <typename T>
Json or_null(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

// The result has 64 numbers in the order of the input. A step of 0, which the estimated tables use
// for undetermined, is written as 0 and not as null.
Json steps_array(const std::array<std::uint16_t, 64>& steps) {
  Json a = Json::array();
  for (const std::uint16_t step : steps) a.push_back(step);
  return a;
}

// Folds "no grid" and "cannot tell" into false, so the grid's details are null in both cases,
// while jpeg_grid itself still shows false or null. Needs r.history to be set, which the
// predicates of the rows that use it ensure.
bool grid_found(R r) {
  return r.history->jpeg_grid.value_or(false);
}
// One test for both the chroma steps and the subsampling, so that the two estimated fields are
// null together. Like grid_found, it needs r.history to be set.
bool chroma_shown(R r) {
  return r.history->subsampling != Subsampling::UNKNOWN;
}

// ordered_json keeps keys in the order they are inserted, so the order of these lines is the order
// in the output. The searched area and each region both start from this object.
Json area_object(const AreaRecord& a) {
  Json j;
  j["x"] = a.x;
  j["y"] = a.y;
  j["width"] = a.width;
  j["height"] = a.height;
  return j;
}

// Keeps the order of r.regions and does not sort, so the "most significant first" of the field's
// description rests on the record. A search that found nothing gives an empty list, not null;
// without a search the predicate leaves the key out.
Json region_list(R r) {
  Json list = Json::array();
  for (const GridRegionRecord& g : *r.regions) {
    Json region = area_object(g.area);
    // A region without a grid of its own keeps both keys with null, so that every region object
    // has the same seven keys.
    region["grid_x"] = or_null(g.has_grid, g.grid_x);
    region["grid_y"] = or_null(g.has_grid, g.grid_y);
    region["log10_nfa"] = g.log10_nfa;
    list.push_back(std::move(region));
  }
  return list;
}

// A JPEG file's own quality, and the range and confidence --history gives it: that quality
// alone, confident when the tables are an IJG quality's.
Json file_quality_range(R r) {
  // A file whose tables are those of quality 85 gives [85, 85]: the range has no width because the
  // tables were read, not estimated. Other tables have no IJG quality and give null.
  const std::optional<int>& q = r.jpeg_file->quality;
  return q ? Json::array({*q, *q}) : Json(nullptr);
}
// A JPEG file's own tables take precedence over the estimate, even though r.history is set as
// well. Otherwise an estimate of 85 with bounds 84 and 86 gives [84, 86].
Json quality_range(R r) {
  if (r.jpeg_file) return file_quality_range(r);
  const HistoryRecord& h = *r.history;
  // The bounds are plain numbers that cannot say they are unset, so the estimated quality decides
  // whether they are shown.
  return h.quality ? Json::array({h.quality_low, h.quality_high}) : Json(nullptr);
}
// Gives true or false, never null. A JPEG file with tables of no IJG quality gets false here
// beside a null range.
Json quality_confident(R r) {
  return r.jpeg_file ? r.jpeg_file->quality.has_value() : r.history->quality_confident;
}

using F = FieldColumn;
using C = CellForm;
using T = TextToken;

// Types as text, in Python's annotation syntax. They are only descriptions: nothing here checks
// them against the Json a row returns, nor do they say that a value may be null. Rows with nullptr
// in this place carry no type.
constexpr const char* INT = "int";
constexpr const char* FLOAT = "float";
constexpr const char* BOOL = "bool";
constexpr const char* STEPS = "list[int]";
// The adjacent literals join into one string. The value of `format` comes from name_of, so a
// format added there has to be added to this list by hand.
constexpr const char* FORMAT_TYPE =
    "Literal[\"ppm\", \"png\", \"jpeg\", \"pgm\", \"pam\", \"tiff\", \"webp\", \"heif\", "
    "\"avif\"]";
// Covers both rows named jpeg_quality_source: the one for JPEG files writes "file", the one for
// estimates writes "pixels".
constexpr const char* QUALITY_SOURCE = "Literal[\"file\", \"pixels\"]";

// In the order of the JSON object. An error record has path (and path_bytes) and error; an
// analysed file the detector's fields, then a JPEG file's own coding, then with --history the
// history's fields, a JPEG file's earlier grid and double compression and the regions, then
// with --map the map.
const RecordField FIELDS[] = {
    {"path", "str", "the path as given or walked; bytes not UTF-8 as U+FFFD", always,
     [](R r) { return Json(r.path); }, F::ALWAYS, C::PLAIN, T::NONE},
    {"path_bytes", nullptr, "a path that is not UTF-8: its exact bytes in base64",
     [](R r) { return !is_utf8(r.path); }, [](R r) { return Json(base64(r.path)); }, F::NONE,
     C::PLAIN, T::NONE},
    {"error", "str", "an error record's failure line", [](R r) { return !analysed(r); },
     [](R r) { return Json(r.error); }, F::LAST, C::PLAIN, T::NONE},
    {"format", FORMAT_TYPE, "the format told by the first bytes", analysed,
     [](R r) { return Json(name_of(r.analysis.format)); }, F::ALWAYS, C::PLAIN, T::NONE},
    {"width", "int", "pixels across", analysed, [](R r) { return Json(r.analysis.width); },
     F::ALWAYS, C::PLAIN, T::NONE},
    {"height", "int", "pixels down", analysed, [](R r) { return Json(r.analysis.height); },
     F::ALWAYS, C::PLAIN, T::NONE},
    {"score", "float", "the grid score times the colour ratio where that counts", analysed,
     [](R r) { return Json(r.analysis.score); }, F::ALWAYS, C::PLAIN, T::NONE},
    {"verdict", "Literal[\"YES\", \"Maybe\", \"NO\"]", "the detector's verdict on the score",
     analysed, [](R r) { return Json(name_of(r.analysis.verdict)); }, F::ALWAYS, C::PLAIN, T::NONE},
    {"smoothing", "Literal[\"none\", \"horizontal\", \"vertical\", \"both\"]",
     "the directions in which the image looks smoothed", analysed,
     [](R r) { return Json(name_of(r.analysis.smoothing)); }, F::ALWAYS, C::PLAIN, T::NONE},
    {"shift_x", "int", "the column offset of the block grid, 0-7", analysed,
     [](R r) { return Json(r.analysis.shift_x); }, F::ALWAYS, C::PLAIN, T::NONE},
    {"shift_y", "int", "the row offset of the block grid, 0-7", analysed,
     [](R r) { return Json(r.analysis.shift_y); }, F::ALWAYS, C::PLAIN, T::NONE},
    {"grid_score", "float", "the larger of the two directions' ratios", analysed,
     [](R r) { return Json(r.analysis.grid_score); }, F::ALWAYS, C::PLAIN, T::NONE},
    {"horizontal_ratio", "float", "the block edges' contrast across the columns", analysed,
     [](R r) { return Json(r.analysis.horizontal_ratio); }, F::ALWAYS, C::PLAIN, T::NONE},
    {"vertical_ratio", "float", "the block edges' contrast down the rows", analysed,
     [](R r) { return Json(r.analysis.vertical_ratio); }, F::ALWAYS, C::PLAIN, T::NONE},
    {"colour_ratio", "float", "block-interior colours reachable by the round trip, against chance",
     analysed, [](R r) { return Json(r.analysis.colour_ratio); }, F::ALWAYS, C::PLAIN, T::NONE},
    {"distinct_colours", "int", "the distinct block-interior colours sampled", analysed,
     [](R r) { return Json(r.analysis.distinct_colours); }, F::ALWAYS, C::PLAIN, T::NONE},
    // What a file of a format that has them adds.
    {"pages", "int", "a TIFF file's images (the first is analysed)",
     [](R r) { return analysed(r) && r.pages.has_value(); }, [](R r) { return Json(*r.pages); },
     F::ALWAYS, C::PLAIN, T::NONE},
    {"webp_lossy", "bool", "a WebP file's: whether its image is lossy (VP8)",
     [](R r) { return analysed(r) && r.webp_lossy.has_value(); },
     [](R r) { return Json(*r.webp_lossy); }, F::ALWAYS, C::PLAIN, T::NONE},
    // A JPEG file's own coding, read from its headers.
    {"jpeg_quality", INT, "the IJG quality of the file's tables (null for other tables)", jpeg_file,
     [](R r) { return or_null(r.jpeg_file->quality); }, F::ALWAYS, C::PLAIN, T::NONE},
    {"jpeg_quality_equivalent", INT,
     "that quality, or for other tables the IJG quality whose luminance table is nearest",
     jpeg_file, [](R r) { return or_null(r.jpeg_file->quality_equivalent); }, F::ALWAYS, C::PLAIN,
     T::NONE},
    {"jpeg_luma_steps", STEPS, "the file's 64 luminance steps, row by row", jpeg_file,
     [](R r) { return steps_array(r.jpeg_file->luma_steps); }, F::ALWAYS, C::PLAIN, T::NONE},
    {"jpeg_chroma_steps", STEPS, "the file's 64 chrominance steps (null for grey)", jpeg_file,
     [](R r) { return or_null(r.jpeg_file->has_chroma, steps_array(r.jpeg_file->chroma_steps)); },
     F::ALWAYS, C::PLAIN, T::NONE},
    {"jpeg_subsampling", "str", "the file's chroma subsampling", jpeg_file,
     [](R r) { return Json(name_of(r.jpeg_file->subsampling)); }, F::ALWAYS, C::PLAIN, T::NONE},
    {"jpeg_progressive", "bool", "whether the file is progressive", jpeg_file,
     [](R r) { return Json(r.jpeg_file->progressive); }, F::ALWAYS, C::PLAIN, T::NONE},
    {"jpeg_quality_source", QUALITY_SOURCE, "file: the quality and steps are the file's own",
     jpeg_file, [](R) { return Json("file"); }, F::ALWAYS, C::PLAIN, T::NONE},
    // --history: the compression history of the pixels.
    {"jpeg_grid", BOOL, "whether the pixels carry a JPEG block grid (null: cannot tell)", history,
     [](R r) { return or_null(r.history->jpeg_grid); }, F::HISTORY, C::PLAIN, T::ALWAYS},
    {"jpeg_grid_x", INT, "the grid's column origin, 0-7", history,
     [](R r) { return or_null(grid_found(r), r.history->grid_x); }, F::HISTORY, C::PLAIN,
     T::WITH_GRID},
    {"jpeg_grid_y", INT, "the grid's row origin, 0-7", history,
     [](R r) { return or_null(grid_found(r), r.history->grid_y); }, F::HISTORY, C::PLAIN,
     T::WITH_GRID},
    {"jpeg_grid_log10_nfa", FLOAT, "log10 of the deciding test's number of false alarms", history,
     [](R r) { return or_null(r.history->log10_nfa); }, F::HISTORY, C::PLAIN, T::WITH_VALUE},
    {"jpeg_grid_test", "Literal[\"zeros\", \"integers\"]", "the test that found the grid", history,
     [](R r) { return or_null(grid_found(r), Json(name_of(r.history->test))); }, F::HISTORY,
     C::PLAIN, T::WITH_GRID},
    {"jpeg_quality", INT, "the IJG quality of the steps estimated from the pixels", pixels_history,
     [](R r) { return or_null(r.history->quality); }, F::NONE, C::PLAIN, T::WITH_GRID},
    {"jpeg_quality_equivalent", INT,
     "that quality, or where no IJG table fits the steps the one whose table is nearest",
     pixels_history,
     [](R r) { return or_null(grid_found(r), or_null(r.history->quality_equivalent)); }, F::NONE,
     C::PLAIN, T::WITH_GRID},
    {"jpeg_quality_range", STEPS, "[low, high]: every quality that fits equally well", history,
     quality_range, F::HISTORY, C::PLAIN, T::WITH_GRID},
    {"jpeg_quality_confident", "bool", "whether enough steps agree with the quality's table",
     history, quality_confident, F::HISTORY, C::PLAIN, T::WITH_GRID},
    {"jpeg_luma_steps", STEPS, "the 64 luminance steps estimated, 0 where undetermined",
     pixels_history, [](R r) { return or_null(grid_found(r), steps_array(r.history->luma_steps)); },
     F::NONE, C::PLAIN, T::WITH_GRID},
    {"jpeg_chroma_steps", STEPS, "the 64 chrominance steps estimated, 0 where undetermined",
     pixels_history,
     [](R r) { return or_null(chroma_shown(r), steps_array(r.history->chroma_steps)); }, F::NONE,
     C::PLAIN, T::WITH_GRID},
    {"jpeg_subsampling", "str", "the chroma subsampling a colour image's chroma shows",
     pixels_history,
     [](R r) { return or_null(chroma_shown(r), Json(name_of(r.history->subsampling))); }, F::NONE,
     C::PLAIN, T::WITH_GRID},
    {"jpeg_blocks", "int", "the blocks the steps were read from", history,
     [](R r) { return Json(r.history->blocks); }, F::HISTORY, C::PLAIN, T::WITH_GRID},
    {"jpeg_quality_source", QUALITY_SOURCE, "pixels: the quality and steps are estimated",
     pixels_history, [](R) { return Json("pixels"); }, F::NONE, C::PLAIN, T::NONE},
    // --history, a JPEG file: a grid off the file's own, left by an earlier compression.
    {"jpeg_earlier_grid", BOOL, "whether an earlier grid shows (null: cannot tell)", earlier_grid,
     [](R r) { return or_null(r.earlier_grid->found); }, F::HISTORY, C::PLAIN, T::ALWAYS},
    {"jpeg_earlier_grid_x", INT, "the earlier grid's column origin", earlier_grid,
     [](R r) { return or_null(r.earlier_grid->found.value_or(false), r.earlier_grid->grid_x); },
     F::HISTORY, C::PLAIN, T::WITH_VALUE},
    {"jpeg_earlier_grid_y", INT, "the earlier grid's row origin", earlier_grid,
     [](R r) { return or_null(r.earlier_grid->found.value_or(false), r.earlier_grid->grid_y); },
     F::HISTORY, C::PLAIN, T::WITH_VALUE},
    {"jpeg_earlier_grid_log10_nfa", FLOAT, "log10 of the earlier grid's false alarms", earlier_grid,
     [](R r) { return or_null(r.earlier_grid->log10_nfa); }, F::HISTORY, C::PLAIN, T::WITH_VALUE},
    // --history: saved twice on one grid, the earlier time at a lower quality (a JPEG file from
    // its coefficients, a decode from its pixels on its grid).
    {"jpeg_double", BOOL, "whether the picture was saved twice (null: cannot tell)",
     double_compression, [](R r) { return or_null(r.double_compression->is_double); }, F::HISTORY,
     C::PLAIN, T::ALWAYS},
    {"jpeg_primary_quality", INT, "the IJG quality of the earlier save, when double",
     double_compression, [](R r) { return or_null(r.double_compression->primary_quality); },
     F::HISTORY, C::PLAIN, T::WITH_VALUE},
    {"jpeg_primary_luma_steps", STEPS,
     "the earlier save's 64 luminance steps, 0 where undetermined (null unless double)",
     double_compression,
     [](R r) {
       // The row's predicate has already found the optional set, so it can be dereferenced here.
       const DoubleCompressionRecord& d = *r.double_compression;
       // Both false and "cannot tell" give null. The array is built in either case, which is
       // harmless because primary_luma_steps is a plain member; when double, a step that could not
       // be determined stays 0 inside the list.
       return or_null(d.is_double.value_or(false), steps_array(d.primary_luma_steps));
     },
     F::HISTORY, C::PLAIN, T::WITH_VALUE},
    // --history: whether the pixels were resized, and by how much.
    {"resampled", BOOL, "whether the pixels were resized (null: too small to tell)", resampling,
     [](R r) { return or_null(r.resampling->resampled); }, F::HISTORY, C::PLAIN, T::NONE},
    {"resample_factor_x", FLOAT, "the horizontal factor (null: the aliases cannot be told)",
     resampling, [](R r) { return or_null(r.resampling->factor_x); }, F::HISTORY, C::PLAIN,
     T::NONE},
    {"resample_factor_y", FLOAT, "the vertical factor (null: the aliases cannot be told)",
     resampling, [](R r) { return or_null(r.resampling->factor_y); }, F::HISTORY, C::PLAIN,
     T::NONE},
    {"resample_factor_candidates", "list[float]", "every factor the peak allows, largest first",
     resampling, [](R r) { return Json(r.resampling->candidates); }, F::HISTORY, C::JSON, T::NONE},
    {"resample_kernel", "Literal[\"nearest\", \"linear\", \"cubic\", \"lanczos\"]",
     "the interpolation kernel that fits", resampling,
     [](R r) { return or_null(r.resampling->kernel); }, F::HISTORY, C::PLAIN, T::NONE},
    {"resample_log10_nfa", FLOAT, "log10 of the resampling test's number of false alarms",
     resampling, [](R r) { return or_null(r.resampling->log10_nfa); }, F::HISTORY, C::PLAIN,
     T::NONE},
    // --history: the regions whose history differs, and the area searched.
    {"jpeg_grid_regions", "list[dict[str, Any]]",
     "{x, y, width, height, grid_x, grid_y, log10_nfa} of each region, most significant first",
     regions, region_list, F::HISTORY, C::JSON, T::NONE},
    {"jpeg_grid_regions_area", "dict[str, int]", "the {x, y, width, height} searched", regions,
     [](R r) { return area_object(r.regions_area); }, F::HISTORY, C::JSON, T::NONE},
    // --map: the map's path (the module writes no maps).
    {"jpeg_grid_map", nullptr, "the path of the grid map written, or null", map,
     [](R r) { return or_null(!r.map_path->empty(), Json(*r.map_path)); }, F::MAP, C::JSON,
     T::NONE},
    {"jpeg_grid_map_bytes", nullptr, "a map path that is not UTF-8: its exact bytes in base64",
     [](R r) { return map(r) && !is_utf8(*r.map_path); },
     [](R r) { return Json(base64(*r.map_path)); }, F::NONE, C::PLAIN, T::NONE},
};

}  // namespace

// Hands out a pointer to the static table and its length, so the caller owns nothing and must not
// free it. The rows are in the order of the JSON object. Because some names occur twice, a search
// by name alone can land on the wrong row: the row's predicate has to be tested on the record too,
// and before its value function is called.
RecordFieldTable record_fields() noexcept {
  return RecordFieldTable{std::data(FIELDS), std::size(FIELDS)};
}

}  // namespace ombrel
