/*
 * Maintains the install record, a text file in the install folder that lists every entry as one
 * relative path per line, and uses it to decide what an update may replace and delete. own_files
 * compares the record with what is on disk and refuses a folder holding any unlisted entry.
 * write_install_record lists a freshly unpacked folder before it is swapped in, and
 * remove_recorded later deletes exactly the entries listed in the old record. relative_inside is
 * the shared name check for both record lines and archive entries.
 */
#include "update/install_record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <string>
#include <vector>

namespace clv::update {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxRecordBytes = std::size_t(4) << 20;
constexpr std::size_t kStrangersNamed = 3;

// Everything under `folder` but the record itself, as relative paths.
Result<std::set<fs::path>> entries_of(const fs::path& folder) {
  std::set<fs::path> names;
  std::error_code ec;
  // By default the iterator does not descend into linked folders, so a link is listed but its
  // contents are not. Any error ends the loop and fails the whole listing.
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    fs::path rel = it->path().lexically_relative(folder);
    if (rel != fs::path(kInstallRecord)) names.insert(rel);
  }
  if (ec) return fail(fmt::format("the program's folder {} cannot be read: {}", folder.string(), ec.message()));
  return names;
}

Result<std::string> read_record_text(const fs::path& folder) {
  fs::path file = folder / std::string(kInstallRecord);
  // O_NOFOLLOW refuses a link at the record's name. O_NONBLOCK keeps the open from hanging on a
  // FIFO there, which the regular-file check then rejects.
  int fd = open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0)
    return fail(fmt::format("the update was not installed: {} holds no record of the program's files ({}), so "
                            "replacing it could delete files that are not the program's",
                            folder.string(), kInstallRecord));
  struct stat st{};
  std::string text;
  // The size is capped at 4 MiB before anything is read. The single read must return the whole
  // file; a short read counts as failure.
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::size_t>(st.st_size) <= kMaxRecordBytes;
  if (ok) {
    text.resize(static_cast<std::size_t>(st.st_size));
    ok = read(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  }
  close(fd);
  if (!ok) return fail(fmt::format("the update was not installed: the record of the program's files in {} cannot be read",
                                   folder.string()));
  return text;
}

Result<std::set<fs::path>> read_install_record(const fs::path& folder) {
  auto text = read_record_text(folder);
  if (!text) return text.error();
  std::set<fs::path> record;
  std::string_view rest = *text;
  while (!rest.empty()) {
    auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    // Splitting "a\n\nb" gives "a", "", "b", with the empty line skipped. A last line without a
    // newline still counts.
    rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
    if (line.empty()) continue;
    auto rel = relative_inside(line);
    // One bad line refuses the whole record rather than being skipped.
    if (!rel || rel->empty())
      return fail(fmt::format("the update was not installed: the record of the program's files in {} is damaged",
                              folder.string()));
    record.insert(*rel);
  }
  return record;
}

// Whether a folder on the way from `folder` to `rel` is a link: nothing is
// removed through one.
bool under_link(const fs::path& folder, const fs::path& rel) {
  fs::path at = folder;
  // Walks every part but the last: for "lib/x/y.so" it checks folder/lib and folder/lib/x. A
  // missing part or one that is not a real folder, including a link, returns true.
  for (auto part = rel.begin(); part != rel.end() && std::next(part) != rel.end(); ++part) {
    at /= *part;
    struct stat st{};
    if (lstat(at.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return true;
  }
  return false;
}

}  // namespace

std::optional<fs::path> relative_inside(std::string_view name) {
  // A CR or LF inside a name could not be stored as one record line, so such names are refused.
  if (name.empty() || name.front() == '/' || name.find_first_of("\r\n") != std::string_view::npos) return std::nullopt;
  fs::path out;
  for (const auto& part : fs::path(std::string(name))) {
    std::string p = part.string();
    if (p.empty() || p == ".") continue;
    // ".." is refused rather than resolved, so "a/../b" fails even though it would stay inside.
    if (p == "..") return std::nullopt;
    out /= part;
  }
  return out;
}

Result<std::set<fs::path>> own_files(const fs::path& folder) {
  auto record = read_install_record(folder);
  if (!record) return record.error();
  auto present = entries_of(folder);
  if (!present) return present.error();
  // Named by the outermost unrecorded folder, not by everything in it.
  std::set<fs::path> unrecorded;
  std::vector<std::string> strangers;
  for (const auto& p : *present) {
    if (record->contains(p)) continue;
    if (!unrecorded.contains(p.parent_path())) strangers.push_back(p.string());
    unrecorded.insert(p);
  }
  if (strangers.empty()) return record;
  std::string named;
  // At most three names are listed, then a count: five strangers give "a, b, c and 2 more".
  for (std::size_t i = 0; i < strangers.size() && i < kStrangersNamed; ++i) named += (i ? ", " : "") + strangers[i];
  if (strangers.size() > kStrangersNamed) named += fmt::format(" and {} more", strangers.size() - kStrangersNamed);
  return fail(fmt::format("the update was not installed: {} holds files that did not come with the program ({}); an "
                          "update replaces the whole folder, so move them elsewhere first",
                          folder.string(), named));
}

Status write_install_record(const fs::path& folder) {
  auto entries = entries_of(folder);
  if (!entries) return entries.error();
  std::string text;
  // generic_string uses '/' separators. The set keeps the lines sorted and free of duplicates.
  for (const auto& p : *entries) text += p.generic_string() + "\n";
  fs::path file = folder / std::string(kInstallRecord);
  // O_EXCL makes an existing file at the record's name fail the write instead of being
  // overwritten. O_NOFOLLOW refuses a link there.
  int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  bool ok = fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  // errno is saved before close, which could otherwise change it.
  int err = errno;
  if (fd >= 0 && close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (!ok) return fail(fmt::format("the update could not record its files: {}", std::strerror(err)));
  return done();
}

void remove_recorded(const fs::path& folder, const std::set<fs::path>& record) {
  // The record is not in its own list, so it is removed first, by name.
  unlink((folder / std::string(kInstallRecord)).c_str());
  // Children sort after their folder: in reverse, a folder comes after its contents.
  for (auto it = record.rbegin(); it != record.rend(); ++it) {
    // Entries below a link or a vanished folder are skipped, so nothing is deleted through a link.
    if (under_link(folder, *it)) continue;
    fs::path path = folder / *it;
    struct stat st{};
    if (lstat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      // rmdir only removes an empty folder, so a folder still holding unrecorded entries stays,
      // along with those entries.
      rmdir(path.c_str());
    } else {
      unlink(path.c_str());
    }
  }
  // The old folder itself disappears only if everything in it was recorded and removed.
  rmdir(folder.c_str());
}

}  // namespace clv::update
