// Map file names, the map directory, and writing one map without following what lies at
// its name.
#include "scan/grid_maps.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <unordered_set>

namespace ombrel::scan {

namespace {

constexpr std::string_view MAP_SUFFIX = ".grid.png";
constexpr std::string_view EMPTY_STEM = "image";  // for a path that ends in '/'
constexpr mode_t MAP_MODE = 0644;

// Fixed ranges rather than isalnum, so the locale has no say. Bytes above 127 fail every test: a
// two-byte UTF-8 letter becomes two underscores.
bool portable_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

// Folds ASCII letters only; other bytes, which entries already in the directory may hold, are kept
// as they are.
std::string lowered(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

std::string errno_text(int error) {
  return std::strerror(error);
}

}  // namespace

MapOutput::~MapOutput() {
  if (directory >= 0) ::close(directory);
}

// "photos/.a b.jpg" gives the base ".a b.jpg" and the name "_.a_b.jpg.grid.png". The extension
// stays in the stem, so a.png and a.jpg get different maps.
std::string map_file_name(std::string_view path) {
  const std::size_t slash = path.find_last_of('/');
  std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (base.empty()) base = EMPTY_STEM;
  std::string stem;
  if (base.front() == '.') stem += '_';
  for (const char c : base) {
    // The limit counts a leading '_' too. With the suffix a name has at most 209 bytes, which
    // leaves room for "-2" and the like under the usual 255-byte limit.
    if (stem.size() >= MAX_MAP_STEM) break;
    stem += portable_byte(c) ? c : '_';
  }
  return stem + std::string(MAP_SUFFIX);
}

std::vector<std::string> unique_map_names(const std::vector<ScanInput>& inputs,
                                          const std::vector<std::string>& present) {
  std::vector<std::string> names;
  names.reserve(inputs.size());
  std::unordered_set<std::string> taken;
  for (const std::string& name : present) taken.insert(lowered(name));
  for (const ScanInput& input : inputs) {
    const std::string name = map_file_name(input.path);
    std::string unique = name;
    const std::string stem = name.substr(0, name.size() - MAP_SUFFIX.size());
    // The insert both tests and claims a name: it fails while the name is taken. After a/x.png,
    // b/X.png finds "x.png.grid.png" taken and becomes "X.png-2.grid.png", which keeps its own
    // case; only the compared form is lowered.
    for (std::size_t n = 2; !taken.insert(lowered(unique)).second; ++n) {
      unique = stem + "-" + std::to_string(n) + std::string(MAP_SUFFIX);
    }
    names.push_back(std::move(unique));
  }
  return names;
}

bool open_map_directory(const std::string& path, MapOutput& out, std::string& problem) {
  std::error_code error;
  std::filesystem::create_directories(path, error);
  // The error is tested, not the returned bool, which is also false when the directory was there
  // already.
  if (error) {
    problem = "can't create the map directory " + path + ": " + error.message();
    return false;
  }
  out.directory = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (out.directory < 0) {
    problem = "can't open the map directory " + path + ": " + errno_text(errno);
    return false;
  }
  out.directory_path = path;
  return true;
}

bool map_directory_entries(const MapOutput& out, std::vector<std::string>& names,
                           std::string& problem) {
  // A descriptor of its own: closedir closes it, and the map directory's stays open.
  const int fd = ::openat(out.directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
  if (dir == nullptr) {
    // Saved before close can change it. When openat failed, fdopendir was not called, so this is
    // still openat's error.
    const int error = errno;
    if (fd >= 0) ::close(fd);
    problem = "can't read the map directory " + out.directory_path + ": " + errno_text(error);
    return false;
  }
  // readdir returns null both at the end and on failure; only an errno cleared beforehand tells
  // them apart.
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  const int error = errno;
  ::closedir(dir);
  if (error != 0) {
    problem = "can't read the map directory " + out.directory_path + ": " + errno_text(error);
    return false;
  }
  return true;
}

std::string write_map_file(const MapOutput& out, const std::string& name,
                           const std::function<Failure(std::FILE*)>& draw) {
  // O_EXCL: a new file or none, so nothing that was there is written over or through (with
  // O_CREAT it never follows a symbolic link either; O_NOFOLLOW says so again).
  const int fd = ::openat(out.directory, name.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, MAP_MODE);
  if (fd < 0) {
    return errno == EEXIST ? name + " appeared in the map directory during the scan"
                           : errno_text(errno);
  }
  std::FILE* file = ::fdopen(fd, "wb");
  if (file == nullptr) {
    // On failure fdopen leaves the descriptor to the caller; on success the stream owns it and
    // fclose closes it.
    const int e = errno;
    ::close(fd);
    return errno_text(e);
  }
  // Cleared so that a failed draw that sets no errno gives a reason without a misleading system
  // message.
  errno = 0;
  const Failure failure = draw(file);
  int error = errno;
  // Closing flushes the last buffered bytes, so a full disk may show only here. The stream is
  // closed whether or not the drawing succeeded.
  const bool closed = std::fclose(file) == 0;
  if (failure == Failure::NONE && closed) return {};
  // The drawing went well, so the failure is fclose's, and its errno replaces the one saved
  // before.
  if (failure == Failure::NONE) error = errno;
  // A partial picture is worse than none; the file is the one made above.
  ::unlinkat(out.directory, name.c_str(), 0);
  std::string reason = failure_text(Failure::MAP_NOT_WRITTEN);
  if (error != 0) reason += ": " + errno_text(error);
  return reason;
}

OutputFile write_scan_map(const ScannedImage& image, const MapOutput& maps) {
  // The names are indexed by input number, so they must hold one entry per input, in input order.
  const std::string& name = maps.names[image.input()];
  OutputFile file;
  file.error =
      write_map_file(maps, name, [&image](std::FILE* out) { return image.write_map(out); });
  if (file.error.empty()) {
    const std::string& dir = maps.directory_path;
    // A slash is added only where the directory lacks one: both "maps" and "maps/" give
    // "maps/x.png.grid.png".
    file.path = dir + (!dir.empty() && dir.back() == '/' ? "" : "/") + name;
  }
  return file;
}

}  // namespace ombrel::scan
