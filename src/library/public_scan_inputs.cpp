// Recursive directory walks in sorted order through directory descriptors, and path lists
// split into entries.
#include "ombrel/scan_inputs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "library/long_path.hpp"

namespace ombrel {

namespace {

enum class EntryKind { FILE, DIRECTORY, UNEXAMINED };

struct Entry {
  std::string name;
  EntryKind kind = EntryKind::FILE;
};

// A directory being walked: its entries, the next one to visit, and who it is, so that the
// walk can make sure it came back to the same directory after a subdirectory.
struct Frame {
  std::string path;
  std::vector<Entry> entries;
  std::size_t next = 0;
  dev_t device = 0;
  ino_t inode = 0;
  bool listing_failed = false;
};

constexpr int DIRECTORY_FLAGS = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool has_extension(const std::string& name, const std::vector<std::string>& extensions) {
  for (const std::string& ext : extensions) {
    if (name.size() <= ext.size() + 1) continue;
    const std::size_t dot = name.size() - ext.size() - 1;
    if (name[dot] != '.') continue;
    bool same = true;
    for (std::size_t i = 0; i < ext.size() && same; ++i) same = lower(name[dot + 1 + i]) == ext[i];
    if (same) return true;
  }
  return false;
}

std::string join(const std::string& directory, const std::string& name) {
  if (!directory.empty() && directory.back() == '/') return directory + name;
  return directory + "/" + name;
}

// The kind of a listed entry: from the listing where the file system gives it, else from
// fstatat without following links. Links, devices, FIFOs and sockets are not entries.
bool kind_of(int directory, const dirent& e, EntryKind& kind) {
  unsigned char type = e.d_type;
  if (type == DT_UNKNOWN) {
    struct stat info {};
    if (::fstatat(directory, e.d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
      kind = EntryKind::UNEXAMINED;
      return true;
    }
    type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISREG(info.st_mode) ? DT_REG : DT_LNK;
  }
  if (type == DT_DIR) kind = EntryKind::DIRECTORY;
  if (type == DT_REG) kind = EntryKind::FILE;
  return type == DT_DIR || type == DT_REG;
}

// Lists the directory open as `directory` into `frame`, sorted by the names' bytes. The
// descriptor stays open: the listing reads through a duplicate of it.
void list_directory(int directory, const WalkRules& rules, Frame& frame) {
  struct stat info {};
  if (::fstat(directory, &info) == 0) {
    frame.device = info.st_dev;
    frame.inode = info.st_ino;
  }
  const int listing = ::fcntl(directory, F_DUPFD_CLOEXEC, 0);
  DIR* d = listing >= 0 ? ::fdopendir(listing) : nullptr;
  if (d == nullptr) {
    if (listing >= 0) ::close(listing);
    frame.listing_failed = true;
    return;
  }
  ::rewinddir(d);
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(d);
    if (e == nullptr) {
      frame.listing_failed = errno != 0;
      break;
    }
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    if (!rules.hidden && name.front() == '.') continue;
    EntryKind kind = EntryKind::FILE;
    if (!kind_of(directory, *e, kind)) continue;
    if (kind == EntryKind::FILE && !rules.extensions.empty() &&
        !has_extension(name, rules.extensions)) {
      continue;
    }
    frame.entries.push_back({name, kind});
  }
  ::closedir(d);
  // Names compare as unsigned bytes (char_traits<char>), independent of the locale.
  std::sort(frame.entries.begin(), frame.entries.end(),
            [](const Entry& a, const Entry& b) { return a.name < b.name; });
}

bool is_directory(int fd, const Frame& frame) {
  struct stat info {};
  return ::fstat(fd, &info) == 0 && info.st_dev == frame.device && info.st_ino == frame.inode;
}

// Back from a subdirectory (open as `child`, closed here) to its parent: through the child's
// "..", or by the parent's path if that is not the same directory any more (it was moved
// meanwhile). -1 when neither reaches it.
int return_to(const Frame& parent, int child) {
  int fd = child >= 0 ? ::openat(child, "..", DIRECTORY_FLAGS & ~O_NOFOLLOW) : -1;
  if (child >= 0) ::close(child);
  if (fd >= 0 && is_directory(fd, parent)) return fd;
  if (fd >= 0) ::close(fd);
  fd = open_any_length(parent.path, DIRECTORY_FLAGS & ~O_NOFOLLOW);
  if (fd >= 0 && is_directory(fd, parent)) return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

// Depth first, with a stack of frames instead of recursion, and only one directory open at a
// time: the depth of a tree is limited neither by the stack nor by the number of descriptors.
void walk(int root, const std::string& root_path, const WalkRules& rules,
          std::vector<ScanInput>& inputs) {
  const bool skip = !rules.all_files;
  std::vector<Frame> stack(1);
  stack.back().path = root_path;
  list_directory(root, rules, stack.back());
  int fd = root;  // the directory of the top frame, or -1 when it could not be reopened
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next == f.entries.size()) {
      if (f.listing_failed) inputs.push_back({f.path, Failure::CANNOT_READ_DIRECTORY});
      stack.pop_back();
      if (stack.empty()) {
        if (fd >= 0) ::close(fd);
      } else {
        fd = return_to(stack.back(), fd);
      }
      continue;
    }
    const Entry& e = f.entries[f.next++];
    const std::string path = join(f.path, e.name);
    if (e.kind == EntryKind::FILE) {
      inputs.push_back({path, Failure::NONE, skip});
      continue;
    }
    if (e.kind == EntryKind::UNEXAMINED) {
      inputs.push_back({path, Failure::CANNOT_EXAMINE_ENTRY});
      continue;
    }
    const int child = fd >= 0 ? ::openat(fd, e.name.c_str(), DIRECTORY_FLAGS)
                              : open_any_length(path, DIRECTORY_FLAGS);
    if (child < 0) {
      inputs.push_back({path, Failure::CANNOT_READ_DIRECTORY});
      continue;
    }
    if (fd >= 0) ::close(fd);
    fd = child;
    Frame next;
    next.path = path;
    list_directory(fd, rules, next);
    stack.push_back(std::move(next));
  }
}

}  // namespace

void add_operand(const std::string& path, const WalkRules& rules, std::vector<ScanInput>& inputs) {
  const int fd = open_any_length(path, DIRECTORY_FLAGS & ~O_NOFOLLOW);
  if (fd >= 0) {
    walk(fd, path, rules, inputs);
    return;
  }
  struct stat info {};
  if (errno != ENOTDIR && stat_any_length(path, info, 0) && S_ISDIR(info.st_mode)) {
    inputs.push_back({path, Failure::CANNOT_READ_DIRECTORY});
    return;
  }
  inputs.push_back({path, Failure::NONE});
}

void add_list_entries(const std::string& list, char separator, std::vector<ScanInput>& inputs) {
  std::size_t start = 0;
  while (start < list.size()) {
    std::size_t stop = list.find(separator, start);
    if (stop == std::string::npos) stop = list.size();
    if (stop > start) {
      std::string entry(list, start, stop - start);
      const bool holds_nul = entry.find('\0') != std::string::npos;
      inputs.push_back(
          {std::move(entry), holds_nul ? Failure::LIST_ENTRY_HOLDS_NUL : Failure::NONE});
    }
    start = stop + 1;
  }
}

std::vector<std::string> parse_extensions(const std::string& list) {
  std::vector<std::string> extensions;
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t stop = list.find(',', start);
    if (stop == std::string::npos) stop = list.size();
    std::string ext(list, start, stop - start);
    while (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
    for (char& c : ext) c = lower(c);
    if (!ext.empty()) extensions.push_back(ext);
    start = stop + 1;
  }
  return extensions;
}

}  // namespace ombrel
