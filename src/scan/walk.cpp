// Recursive directory walks in sorted order, and path lists split into entries.
#include "scan/walk.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <system_error>

#include "scan/errors.hpp"

namespace ombrel::scan {

namespace {

namespace fs = std::filesystem;

struct DirectoryEntry {
  fs::path path;
  bool is_directory = false;
};

// Lists the whole directory before descending, since the listing order is unspecified and the sort
// needs every entry.
void walk_directory(const fs::path& directory, std::vector<ScanInput>& inputs) {
  std::vector<DirectoryEntry> entries;
  std::error_code ec;
  fs::directory_iterator it(directory, ec);
  const fs::directory_iterator end;
  bool listed = !ec;
  while (listed && it != end) {
    // The type comes from the listing itself where the file system provides it, without
    // following links.
    const fs::file_status status = it->symlink_status(ec);
    // Links, sockets and devices match neither test and are left out; an entry whose type cannot
    // be read is skipped and the listing goes on.
    if (!ec) {
      if (fs::is_directory(status)) entries.push_back({it->path(), true});
      if (fs::is_regular_file(status)) entries.push_back({it->path(), false});
    }
    it.increment(ec);
    listed = !ec;
  }
  // Names compare as unsigned bytes (char_traits<char>), independent of the locale.
  std::sort(entries.begin(), entries.end(), [](const DirectoryEntry& a, const DirectoryEntry& b) {
    return a.path.filename().native() < b.path.filename().native();
  });
  // A directory's files take the place of its own name: those below "a" come before a sibling
  // "a.txt".
  for (const DirectoryEntry& e : entries) {
    if (e.is_directory) {
      walk_directory(e.path, inputs);
    } else {
      inputs.push_back({e.path.native(), {}});
    }
  }
  // Entries listed before a failure are still visited; the error input follows them.
  if (!listed) inputs.push_back({directory.native(), std::string(CANNOT_READ_DIRECTORY)});
}

}  // namespace

void add_operand(const std::string& path, std::vector<ScanInput>& inputs) {
  std::error_code ec;
  // With an error_code, a missing path gives false instead of throwing, so it becomes an input.
  if (fs::is_directory(fs::path(path), ec)) {
    walk_directory(fs::path(path), inputs);
  } else {
    inputs.push_back({path, {}});
  }
}

std::vector<std::string> split_path_list(const std::string& list, char separator) {
  std::vector<std::string> paths;
  std::size_t start = 0;
  while (start < list.size()) {
    std::size_t stop = list.find(separator, start);
    if (stop == std::string::npos) stop = list.size();
    // For "a\n\nb" the second search stops at its own start, 2, and adds nothing; "b" needs no
    // final separator.
    if (stop > start) paths.emplace_back(list, start, stop - start);
    start = stop + 1;
  }
  return paths;
}

bool read_whole_stream(std::FILE* in, std::string& list) {
  constexpr std::size_t CHUNK = 1 << 16;
  std::array<char, CHUNK> buffer;
  std::size_t n = 0;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), in)) > 0) list.append(buffer.data(), n);
  // fread returns 0 both at the end and on an error; only ferror tells them apart, and bytes
  // already appended stay in `list`.
  return std::ferror(in) == 0;
}

}  // namespace ombrel::scan
