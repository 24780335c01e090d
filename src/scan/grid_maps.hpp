// The regions of a scanned image and, with --map, its grid map picture written into the
// map directory: one file per input, named after it, never outside the directory.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ombrel/failure.hpp"
#include "ombrel/scan_engine.hpp"
#include "ombrel/scan_inputs.hpp"

namespace ombrel::scan {

// Where the maps go: the directory, open, and each input's file name in it.
struct MapOutput {
  int directory = -1;          // a descriptor of the directory, or -1 without --map
  std::string directory_path;  // as given, for the records
  std::vector<std::string> names;
  MapOutput() = default;
  MapOutput(const MapOutput&) = delete;
  MapOutput& operator=(const MapOutput&) = delete;
  ~MapOutput();
};

// The map file name of an input: its last path component with every byte outside
// [A-Za-z0-9._-] replaced by '_', an '_' before a leading '.', at most MAX_MAP_STEM bytes,
// then ".grid.png". So no name holds a '/', is hidden, or is "." or "..".
inline constexpr std::size_t MAX_MAP_STEM = 200;
std::string map_file_name(std::string_view path);

// The names of all inputs, in input order: each input's map_file_name, or where that is
// taken, by an earlier input's map or by an entry of `present` (what the map directory held
// before the scan), the first of "-2", "-3"... before ".grid.png" that is free. Names are
// compared without case, for file systems that ignore it.
std::vector<std::string> unique_map_names(const std::vector<ScanInput>& inputs,
                                          const std::vector<std::string>& present = {});

// Creates the directory (and its parents) when missing, and opens it. False, with the
// reason in `problem`, when it cannot be made or opened or is not a directory.
bool open_map_directory(const std::string& path, MapOutput& out, std::string& problem);

// The names of the entries of the open map directory (any kind of file, "." and ".." aside).
// False, with the reason in `problem`, when it cannot be read.
bool map_directory_entries(const MapOutput& out, std::vector<std::string>& names,
                           std::string& problem);

// Writes the map that `draw` draws into the directory as a new file `name`, created
// exclusively: whatever is at that name (an input, a map of an earlier scan, a link, anything
// that appeared since the names were chosen) is left as it is and the map is not written.
// Returns the reason when it could not write the map, else nothing.
std::string write_map_file(const MapOutput& out, const std::string& name,
                           const std::function<Failure(std::FILE*)>& draw);

// The map of the image (analysed with the history), written into the map directory under the
// name of its input: where it went, or why not.
OutputFile write_scan_map(const ScannedImage& image, const MapOutput& maps);

}  // namespace ombrel::scan
