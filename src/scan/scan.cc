#include "scan/scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string_view>

#include "base/text.h"
#include "archive/rar_names.h"
#include "archive/zip_reader.h"

namespace clv::scan {

namespace {

using Clock = std::chrono::steady_clock;

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

std::string_view last_component(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The text after the last dot of the file name, unless that dot comes first.
std::string_view extension(std::string_view path) {
  std::string_view name = last_component(path);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || name == "..") return {};
  return name.substr(dot + 1);
}

bool is_archive_name(std::string_view path) {
  auto ext = extension(path);
  return base::ascii_iequals(ext, "rar") || base::ascii_iequals(ext, "tar") || base::ascii_iequals(ext, "tgz") || base::ascii_iequals(ext, "gz");
}

// Component kinds sort as: root, ".", "..", then names byte by byte.
struct Component {
  int rank;
  std::string_view text;
};

std::vector<Component> components(std::string_view path) {
  std::vector<Component> out;
  std::size_t i = 0;
  if (!path.empty() && path[0] == '/') {
    out.push_back({0, {}});
    i = 1;
  } else if (path == "." || path.substr(0, 2) == "./") {
    out.push_back({1, {}});
  }
  while (i < path.size()) {
    auto end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    std::string_view piece = path.substr(i, end - i);
    if (piece == "..") {
      out.push_back({2, {}});
    } else if (!piece.empty() && piece != ".") {
      out.push_back({3, piece});
    }
    i = end + 1;
  }
  return out;
}

// A text whose byte order is the component order of the path: each component
// is its kind, its bytes and a NUL (no component holds a NUL).
std::string component_key(std::string_view path) {
  std::string key;
  for (const auto& c : components(path)) {
    key += static_cast<char>('0' + c.rank);
    key += c.text;
    key += '\0';
  }
  return key;
}

// Kernel views that hold no images and may not end: /proc, /sys, /dev and the
// like. Folders on them are never walked.
bool is_pseudo_filesystem(int dir_fd) {
  struct statfs fs{};
  if (::fstatfs(dir_fd, &fs) != 0) return false;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0x9fa0:      // proc
    case 0x62656572:  // sysfs
    case 0x1cd1:      // devpts
    case 0x27e0eb:    // cgroup
    case 0x63677270:  // cgroup2
    case 0x64626720:  // debugfs
    case 0x74726163:  // tracefs
    case 0x73636673:  // securityfs
    case 0xcafe4a11:  // bpf
    case 0x62656570:  // configfs
    case 0x6165676c:  // pstore
    case 0x65735543:  // fusectl
    case 0xf97cff8c:  // selinuxfs
    case 0x42494e4d:  // binfmt_misc
    case 0x6e736673:  // nsfs
      return true;
    default:
      return false;
  }
}

struct FileId {
  dev_t dev;
  ino_t ino;
  bool operator==(const FileId&) const = default;
};

class Scanner {
 public:
  explicit Scanner(const ScanLimits& limits) : limits_(limits), deadline_(Clock::now() + limits.time) {
    for (const char* p : {"/proc", "/sys", "/dev"}) {
      struct stat st{};
      if (::stat(p, &st) == 0) kernel_dirs_.push_back({st.st_dev, st.st_ino});
    }
  }

  // `unnamed`: the path holds a name that is not UTF-8, so what it finds is
  // counted, not listed.
  void scan_path(const std::string& path, unsigned depth, bool unnamed = false) {
    if (truncated_) return;
    if (++visits_ > limits_.visits) {
      truncated_ = true;
      return;
    }
    if (Clock::now() > deadline_) {
      truncated_ = true;
      return;
    }
    struct stat st{};
    if ((depth == 0 ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) {
      unseen_ = true;
      return;
    }
    if (S_ISDIR(st.st_mode)) {
      if (depth > limits_.folder_depth) {
        unseen_ = true;
        return;
      }
      scan_folder(path, depth, st, unnamed);
    } else if (S_ISREG(st.st_mode)) {
      if (unnamed) {
        count_unnamed(path);
      } else {
        scan_file(path, depth);
      }
    } else {
      unseen_ = true;
    }
  }

  ScanResult finish() {
    // The key of a path orders like its components (see component_key).
    std::vector<std::pair<std::string, std::size_t>> order;
    order.reserve(files_.size());
    for (std::size_t i = 0; i < files_.size(); ++i) order.emplace_back(component_key(files_[i]), i);
    std::stable_sort(order.begin(), order.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    ScanResult out;
    out.files.reserve(files_.size() + zip_members_.size());
    for (auto& [key, i] : order) out.files.push_back(base::utf8_lossy(files_[i]));
    for (auto& z : zip_members_) out.files.push_back(std::move(z));
    for (auto& a : archives_) out.archives.push_back(base::utf8_lossy(a));
    out.truncated = truncated_;
    out.skipped_names = skipped_names_;
    if (visits_ > 0 && out.files.empty() && out.archives.empty() && !truncated_ && !unseen_ && skipped_names_ == 0) {
      out.other_files = other_files_;
    }
    return out;
  }

 private:
  std::size_t total() const { return files_.size() + zip_members_.size() + archives_.size(); }

  void scan_folder(const std::string& path, unsigned depth, const struct stat& seen, bool unnamed) {
    int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK | (depth > 0 ? O_NOFOLLOW : 0);
    int fd = ::open(path.c_str(), flags);
    if (fd < 0) {
      unseen_ = true;
      return;
    }
    struct stat st{};
    // The folder must still be the one whose metadata was read.
    if (::fstat(fd, &st) != 0 || st.st_dev != seen.st_dev || st.st_ino != seen.st_ino ||
        std::find(kernel_dirs_.begin(), kernel_dirs_.end(), FileId{st.st_dev, st.st_ino}) != kernel_dirs_.end() ||
        is_pseudo_filesystem(fd)) {
      ::close(fd);
      unseen_ = true;
      return;
    }
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
      ::close(fd);
      unseen_ = true;
      return;
    }
    const bool slash = !path.empty() && path.back() == '/';
    while (struct dirent* entry = ::readdir(dir)) {
      std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      // Hidden entries do not show in a file manager: a folder of only those looks empty.
      if (name[0] == '.') continue;
      if (name == "node_modules" || name == "Library" || ends_with(name, ".app") || ends_with(name, ".photoslibrary")) {
        unseen_ = true;
        continue;
      }
      std::string child = path;
      if (!slash) child += '/';
      child += name;
      // A name that is not UTF-8 could be listed only in a lossy form the
      // other commands could not open again: what lies under it is counted
      // instead, so the page can say how many files were passed over.
      scan_path(child, depth + 1, unnamed || !base::is_valid_utf8(name));
      if (truncated_) break;
    }
    ::closedir(dir);
  }

  // A file that would have been listed (a ZIP or an archive by its name, or
  // a DICOM file) adds one to the count.
  void count_unnamed(const std::string& path) {
    auto ext = extension(path);
    if (base::ascii_iequals(ext, "zip") || is_archive_name(path) || is_dicom_file(path, false)) {
      ++skipped_names_;
    } else {
      ++other_files_;
    }
  }

  void scan_file(const std::string& path, unsigned depth) {
    auto ext = extension(path);
    if (base::ascii_iequals(ext, "zip")) {
      std::size_t quota = total() >= limits_.results ? 0 : limits_.results - total();
      auto keys = archive::list_zip_members(path, quota, depth == 0);
      if (keys.empty()) ++other_files_;
      for (auto& k : keys) zip_members_.push_back(std::move(k));
      if (total() >= limits_.results) truncated_ = true;
      return;
    }
    if (is_archive_name(path)) {
      std::string listed = archive_list_path(path, depth == 0);
      if (!seen_archives_.insert(component_key(listed)).second) {
        if (total() >= limits_.results) truncated_ = true;
        return;
      }
      archives_.push_back(std::move(listed));
      if (total() >= limits_.results) truncated_ = true;
      return;
    }
    if (is_dicom_file(path, depth == 0)) {
      files_.push_back(path);
      if (files_.size() >= limits_.results) truncated_ = true;
    } else {
      ++other_files_;
    }
  }

  // A later volume of a multi-volume RAR set is listed as its first volume.
  static std::string archive_list_path(const std::string& path, bool follow_links) {
    if (!base::ascii_iequals(extension(path), "rar")) return path;
    auto flags = archive::rar_archive_flags(path, follow_links);
    if (!flags) return path;
    bool later = (*flags & archive::kRarVolume) && !(*flags & archive::kRarFirstVolume);
    // Encrypted headers hide the volume flags: the name tells instead.
    if (!(*flags & archive::kRarVolume) && (*flags & archive::kRarEncryptedHeaders)) {
      later = archive::is_later_part_name(path);
    }
    if (!later) return path;
    std::string first = archive::first_volume_path(path);
    struct stat st{};
    if (first != path && ::stat(first.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return first;
    return path;
  }

  const ScanLimits& limits_;
  Clock::time_point deadline_;
  std::vector<FileId> kernel_dirs_;
  std::vector<std::string> files_;
  std::vector<std::string> zip_members_;
  std::vector<std::string> archives_;
  std::set<std::string> seen_archives_;
  std::uint64_t visits_ = 0;
  std::size_t skipped_names_ = 0;
  std::size_t other_files_ = 0;  // plain files met that are not listed
  bool unseen_ = false;          // something met could not be looked at
  bool truncated_ = false;
};

}  // namespace

bool path_less(const std::string& a, const std::string& b) { return component_key(a) < component_key(b); }

bool is_dicom_file(const std::string& path, bool follow_links) {
  if (base::ascii_iequals(last_component(path), "DICOMDIR")) return false;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (follow_links ? 0 : O_NOFOLLOW));
  if (fd < 0) return false;
  bool dicom = false;
  struct stat st{};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    unsigned char head[132];
    std::size_t got = 0;
    while (got < sizeof head) {
      ssize_t n = ::pread(fd, head + got, sizeof head - got, static_cast<off_t>(got));
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    dicom = got == sizeof head && std::memcmp(head + 128, "DICM", 4) == 0;
  }
  ::close(fd);
  return dicom;
}

ScanResult scan_paths(const std::vector<std::string>& paths, const ScanLimits& limits) {
  Scanner scanner(limits);
  for (const auto& p : paths) scanner.scan_path(p, 0);
  return scanner.finish();
}

}  // namespace clv::scan
