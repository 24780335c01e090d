// The list of files a scan visits: operands, directory walks by their rules, and path lists.
#pragma once

#include <string>
#include <vector>

#include "ombrel/failure.hpp"

namespace ombrel {

// A file to scan, or a place that could not be listed or examined (then `error` is set and
// the record is an error record for `path`).
struct ScanInput {
  std::string path;
  Failure failure = Failure::NONE;  // found before the file is opened: its record says so
  // Met in a directory walk: a file that is not an image by its first bytes then gets no
  // record. Files named explicitly always get one.
  bool skip_if_not_image = false;
};

// What a directory walk takes in.
struct WalkRules {
  bool hidden = false;     // also names starting with '.', files and folders
  bool all_files = false;  // files that are not images get error records instead of none
  std::vector<std::string> extensions;  // only names ending in '.' and one of these (any case)
};

// Appends `path` itself when it is not a directory (whatever it is, even missing: its scan
// reports it), else every regular file below it that the rules let through, each directory's
// entries in byte order of their names, depth first. Symbolic links met inside the walk are
// not followed and not listed; a link named as `path` is followed. Paths of any length are
// walked: each directory is opened relative to its parent's descriptor. An entry that cannot
// be examined and a directory that cannot be opened or read become error records.
void add_operand(const std::string& path, const WalkRules& rules, std::vector<ScanInput>& inputs);

// Splits a path list at `separator` ('\n' or '\0') into inputs, empty entries dropped. Entries
// are files: a directory in a list is not walked (a list made by find names each directory
// too), so it yields a "not a regular file" record. A NUL inside a line-separated list's entry
// (a list find -print0 wrote, given without -0) makes that entry an error record.
void add_list_entries(const std::string& list, char separator, std::vector<ScanInput>& inputs);

// The extensions of an --ext list ("png,JPG,.jpeg"): lower case, without dots, empty items
// dropped.
std::vector<std::string> parse_extensions(const std::string& list);

}  // namespace ombrel
