// The list of files a scan visits: operands, directory walks and path lists.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace ombrel::scan {

// A file to scan, or a place that could not be listed (then `error` is set and the record
// is an error record for `path`).
struct ScanInput {
  std::string path;
  std::string error;
};

// Appends `path` itself when it is not a directory (whatever it is, even missing: its scan
// reports it), else every regular file below it, each directory's entries in byte order of
// their names, depth first. Symbolic links met inside the walk are not followed and not
// listed; a link named as `path` is followed.
void add_operand(const std::string& path, std::vector<ScanInput>& inputs);

// Splits a path list at `separator` ('\n' or '\0'), empty entries dropped. Entries are files:
// a directory in a list is not walked (a list made by find names each directory too), so
// it yields a "not a regular file" record.
std::vector<std::string> split_path_list(const std::string& list, char separator);

// Reads a whole stream into `list`. False on a read error.
bool read_whole_stream(std::FILE* in, std::string& list);

}  // namespace ombrel::scan
