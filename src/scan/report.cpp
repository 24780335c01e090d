// Writing the report: its directory, fixed files, thumbnails, record file and summary.
#include "scan/report.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "ombrel/record_fields.hpp"
#include "ombrel/version.hpp"
#include "scan/report_assets.hpp"
#include "scan/thumbnail.hpp"

namespace ombrel::scan {

namespace {

using Json = nlohmann::ordered_json;

constexpr mode_t FILE_MODE = 0644;
constexpr mode_t FOLDER_MODE = 0755;
constexpr std::string_view MARKER_TEXT = "ombrel-scan report\n";
constexpr const char* DATA_FILE = "data.js";
constexpr const char* SUMMARY_FILE = "summary.js";
// One call a record, its entry JSON text in a single-quoted string read by JSON.parse:
// browsers read JSON several times faster than the same records as a script's literals,
// which are parsed as code (100,000 records took 4.4 s as literals, 1.4 s so), and faster
// in strings of one record than in one string of them all (6.9 s).
constexpr std::string_view DATA_START =
    "\"use strict\";\nwindow.OMBREL_RECORDS = [];\n"
    "function ombrel_record(text) { window.OMBREL_RECORDS.push(JSON.parse(text)); }\n";
constexpr std::string_view DATA_LINE_START = "ombrel_record('";
constexpr std::string_view DATA_LINE_END = "');\n";
constexpr std::string_view THUMB_SUFFIX = ".jpg";
constexpr std::string_view MAP_SUFFIX = ".grid.png";

std::string errno_text(int error) {
  return std::strerror(error);
}

// A file of ours, created where nothing is: never through a link, never over a file.
int create_exclusive(int directory, const char* name) {
  return ::openat(directory, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, FILE_MODE);
}

bool write_all(int fd, const unsigned char* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, bytes, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Writes a whole file of ours; the reason it failed, or nothing.
std::string write_new_file(int directory, const char* name, const unsigned char* bytes,
                           std::size_t size) {
  const int fd = create_exclusive(directory, name);
  if (fd < 0) return std::string(name) + ": " + errno_text(errno);
  const bool written = write_all(fd, bytes, size);
  const int e = errno;
  const bool closed = ::close(fd) == 0;
  if (written && closed) return {};
  return std::string(name) + ": " + errno_text(written ? errno : e);
}

std::string write_new_file(int directory, const char* name, std::string_view text) {
  return write_new_file(directory, name, reinterpret_cast<const unsigned char*>(text.data()),
                        text.size());
}

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (const char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Whether `name` in a folder of the report is one the report writes: digits, then `suffix`.
bool numbered_name(std::string_view name, std::string_view suffix) {
  return name.size() > suffix.size() && name.ends_with(suffix) &&
         all_digits(name.substr(0, name.size() - suffix.size()));
}

// The entries of a folder, "." and ".." left out. False when it cannot be read.
bool folder_entries(int folder, std::vector<std::string>& names) {
  const int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return false;
  }
  errno = 0;
  while (const dirent* e = ::readdir(dir)) {
    const std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  const bool read = errno == 0;
  ::closedir(dir);
  return read;
}

// Whether the folder holds the marker of one of our reports: a regular file (not a link)
// whose first bytes say so.
bool has_report_marker(int folder) {
  const int fd = ::openat(folder, REPORT_MARKER, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  char text[MARKER_TEXT.size()];
  const bool ours = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                    ::read(fd, text, sizeof text) == static_cast<ssize_t>(sizeof text) &&
                    std::string_view(text, sizeof text) == MARKER_TEXT;
  ::close(fd);
  return ours;
}

// Removes the numbered files of a previous report's folder, then the folder; a folder that
// then still holds anything is the user's now, and refused.
std::string remove_report_folder(int report, const char* folder, std::string_view suffix) {
  const int fd = ::openat(report, folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0)
    return errno == ENOENT ? std::string() : std::string(folder) + ": " + errno_text(errno);
  std::vector<std::string> names;
  const bool read = folder_entries(fd, names);
  for (const std::string& name : names) {
    if (numbered_name(name, suffix)) ::unlinkat(fd, name.c_str(), 0);
  }
  ::close(fd);
  if (!read) return std::string(folder) + ": can't be read";
  if (::unlinkat(report, folder, AT_REMOVEDIR) != 0) {
    return std::string(folder) + " holds files the report did not write";
  }
  return {};
}

// Removes a previous report: its fixed files, its numbered thumbnails and maps, its marker
// last (so that a run stopped half-way leaves a folder still known as ours).
std::string remove_previous_report(int report) {
  for (const ReportAsset& asset : report_assets()) ::unlinkat(report, asset.name, 0);
  ::unlinkat(report, DATA_FILE, 0);
  ::unlinkat(report, SUMMARY_FILE, 0);
  std::string problem = remove_report_folder(report, REPORT_THUMBS, THUMB_SUFFIX);
  if (problem.empty()) problem = remove_report_folder(report, REPORT_MAPS, MAP_SUFFIX);
  if (problem.empty()) ::unlinkat(report, REPORT_MARKER, 0);
  return problem;
}

int make_folder(int report, const char* name, std::string& problem) {
  if (::mkdirat(report, name, FOLDER_MODE) != 0) {
    problem = std::string(name) + ": " + errno_text(errno);
    return -1;
  }
  const int fd = ::openat(report, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) problem = std::string(name) + ": " + errno_text(errno);
  return fd;
}

bool fail(std::string& problem, const std::string& path, const std::string& reason) {
  problem = "can't write the report into " + path + ": " + reason;
  return false;
}

std::string dumped(const Json& j) {
  return j.dump(-1, ' ', true, Json::error_handler_t::replace);
}

// JSON text (ASCII: dumped escapes everything else) as the body of a single-quoted script
// string: only the backslash and the quote need escaping.
void append_single_quoted(std::string& out, std::string_view json) {
  for (const char c : json) {
    if (c == '\\' || c == '\'') out += '\\';
    out += c;
  }
}

}  // namespace

ReportOutput::~ReportOutput() {
  if (data != nullptr) std::fclose(data);
  if (thumbs >= 0) ::close(thumbs);
  if (directory >= 0) ::close(directory);
}

std::string thumbnail_name(std::size_t index) {
  return std::to_string(index) + std::string(THUMB_SUFFIX);
}

std::string report_map_name(std::size_t index) {
  return std::to_string(index) + std::string(MAP_SUFFIX);
}

bool open_report(const std::string& path, ReportOutput& out, MapOutput* maps,
                 std::string& problem) {
  std::error_code error;
  const std::filesystem::path dir(path);
  if (dir.has_parent_path() && !dir.parent_path().empty()) {
    std::filesystem::create_directories(dir.parent_path(), error);
    if (error) return fail(problem, path, error.message());
  }
  if (::mkdir(path.c_str(), FOLDER_MODE) != 0 && errno != EEXIST) {
    return fail(problem, path, errno_text(errno));
  }
  out.directory = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (out.directory < 0) {
    return fail(problem, path, errno == ELOOP ? "it is a symbolic link" : errno_text(errno));
  }
  out.directory_path = path;
  std::vector<std::string> names;
  if (!folder_entries(out.directory, names)) return fail(problem, path, "can't be read");
  if (!names.empty()) {
    if (!has_report_marker(out.directory)) {
      return fail(problem, path, "it holds files and no report of ombrel-scan");
    }
    const std::string removed = remove_previous_report(out.directory);
    if (!removed.empty()) return fail(problem, path, removed);
  }
  std::string reason = write_new_file(out.directory, REPORT_MARKER, MARKER_TEXT);
  if (!reason.empty()) return fail(problem, path, reason);
  out.thumbs = make_folder(out.directory, REPORT_THUMBS, reason);
  if (out.thumbs < 0) return fail(problem, path, reason);
  if (maps != nullptr) {
    maps->directory = make_folder(out.directory, REPORT_MAPS, reason);
    if (maps->directory < 0) return fail(problem, path, reason);
    maps->directory_path = (std::filesystem::path(path) / REPORT_MAPS).string();
  }
  for (const ReportAsset& asset : report_assets()) {
    reason = write_new_file(out.directory, asset.name, asset.bytes, asset.size);
    if (!reason.empty()) return fail(problem, path, reason);
  }
  const int fd = create_exclusive(out.directory, DATA_FILE);
  if (fd < 0 || (out.data = ::fdopen(fd, "wb")) == nullptr) {
    const int e = errno;
    if (fd >= 0) ::close(fd);
    return fail(problem, path, std::string(DATA_FILE) + ": " + errno_text(e));
  }
  if (std::fwrite(DATA_START.data(), 1, DATA_START.size(), out.data) != DATA_START.size()) {
    out.error = errno != 0 ? errno : EIO;
  }
  return true;
}

std::string write_report_thumbnail(const ReportOutput& out, std::size_t index,
                                   const ImageView& image, Thumbnail& scratch) {
  make_thumbnail(image, scratch);
  if (!encode_thumbnail_jpeg(scratch)) return "can't write the thumbnail";
  // Its name is short enough to need no allocation, and the file is written in one call.
  const std::string name = thumbnail_name(index);
  const int fd = create_exclusive(out.thumbs, name.c_str());
  if (fd < 0) return errno_text(errno);
  const bool written = write_all(fd, scratch.jpeg.data(), scratch.jpeg_size);
  const int e = errno;
  const bool closed = ::close(fd) == 0;
  if (written && closed) return {};
  ::unlinkat(out.thumbs, name.c_str(), 0);  // a partial thumbnail is worse than none
  return "can't write the thumbnail: " + errno_text(written ? errno : e);
}

void add_report_record(ReportOutput& out, std::size_t index, const ScanResult& result) {
  if (out.data == nullptr || out.error != 0) return;
  const FileRecord& file = result.record;
  std::vector<bool> rows;
  for (const RecordField& f : record_fields()) rows.push_back(f.present(file));
  const auto [at, added] = out.layout_ids.try_emplace(rows, out.layouts.size());
  if (added) out.layouts.push_back(rows);
  Json entry;
  entry["input"] = index;
  entry["layout"] = at->second;
  const std::optional<OutputFile>& thumbnail = result.files.thumbnail;
  if (thumbnail) {
    entry["thumbnail"] = thumbnail->error.empty()
                             ? Json(std::string(REPORT_THUMBS) + "/" + thumbnail_name(index))
                             : Json(nullptr);
    if (!thumbnail->error.empty()) entry["thumbnail_error"] = thumbnail->error;
  }
  if (result.files.map && !result.files.map->path.empty()) {
    entry["map"] = std::string(REPORT_MAPS) + "/" + report_map_name(index);
  }
  entry["record"] = record_json(file);
  std::string line(DATA_LINE_START);
  append_single_quoted(line, dumped(entry));
  line += DATA_LINE_END;
  errno = 0;
  if (std::fwrite(line.data(), 1, line.size(), out.data) != line.size()) {
    out.error = errno != 0 ? errno : EIO;
  }
  ++out.records;
}

std::string finish_report(ReportOutput& out, const ReportSummary& summary) {
  if (out.data == nullptr) return "the record file was not opened";
  errno = 0;
  if (std::fclose(out.data) != 0 && out.error == 0) out.error = errno != 0 ? errno : EIO;
  out.data = nullptr;
  if (out.error != 0) return std::string(DATA_FILE) + ": " + errno_text(out.error);
  Json fields = Json::array();
  for (const RecordField& f : record_fields()) {
    fields.push_back({{"name", f.name}, {"description", f.description}});
  }
  Json layouts = Json::array();
  for (const std::vector<bool>& rows : out.layouts) {
    Json list = Json::array();
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (rows[i]) list.push_back(i);
    }
    layouts.push_back(std::move(list));
  }
  Json s;
  s["program"] = std::string("ombrel-scan ") + version();
  s["inputs"] = summary.inputs;
  s["scanned"] = summary.scanned;
  s["records"] = out.records;
  s["interrupted"] = summary.interrupted;
  s["history"] = summary.history;
  s["fields"] = std::move(fields);
  s["layouts"] = std::move(layouts);
  return write_new_file(out.directory, SUMMARY_FILE,
                        "\"use strict\";\nwindow.OMBREL_SUMMARY = " + dumped(s) + ";\n");
}

}  // namespace ombrel::scan
