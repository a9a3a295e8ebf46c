/*
 * Replaces an install folder with the contents of a tar.gz update package, or starts the
 * privileged helper that does so when this process cannot. install_package first has own_files
 * confirm that the folder holds only recorded files. It then unpacks into a hidden mkdtemp
 * sibling, refusing entries that leave the folder, pass through a link or are not files, folders
 * or links. check_unpacked confirms the executable and VERSION file, write_install_record lists
 * the new files, and swap_folders puts the new folder in place. The old files are then removed by
 * their record; on any earlier failure only the sibling is deleted.
 */
#include "update/install.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>

#include "update/install_record.h"

#ifndef CLV_UPDATE_HELPER_PATH
#error "CLV_UPDATE_HELPER_PATH names the installed privileged update helper"
#endif

// Passed to posix_spawn, so the spawned program inherits this process's environment.
extern char** environ;

namespace clv::update {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPkexec = "/usr/bin/pkexec";
constexpr int kFileModeMask = 0777;  // no set-id or sticky bits from a package

struct ReadDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteDeleter {
  void operator()(archive* a) const { archive_write_free(a); }
};

// A symbolic link may only point down from its own folder: relative, without
// "..", so neither it nor a chain of such links can reach outside.
bool link_stays_inside(std::string_view target) {
  if (target.empty() || target.front() == '/') return false;
  for (const auto& part : fs::path(std::string(target)))
    if (part == "..") return false;
  return true;
}

// Whether `path` or one of its folders is a link made earlier: nothing is
// written through a link.
bool through_link(const fs::path& path, const std::set<fs::path>& links) {
  // Checks every leading prefix: with "bin" recorded as a link, "bin/tool" matches at "bin". Only
  // links from earlier entries in the same archive are known.
  fs::path prefix;
  for (const auto& part : path) {
    prefix /= part;
    if (links.contains(prefix)) return true;
  }
  return false;
}

Failure outside(std::string_view name) {
  return fail(fmt::format("the update package holds an entry outside its folder: {}", name.substr(0, 200)));
}

Status unpack(std::span<const std::uint8_t> package, const fs::path& into) {
  std::unique_ptr<archive, ReadDeleter> in(archive_read_new());
  std::unique_ptr<archive, WriteDeleter> out(archive_write_disk_new());
  if (!in || !out) return fail("the update package could not be unpacked: out of memory");
  archive_read_support_filter_gzip(in.get());
  archive_read_support_format_tar(in.get());
  // NO_OVERWRITE makes libarchive refuse to replace anything already on disk, so a repeated entry
  // name fails the write. PERM applies the entry's mode, which is masked below, and TIME applies
  // its timestamps.
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                ARCHIVE_EXTRACT_NO_OVERWRITE);
  if (archive_read_open_memory(in.get(), package.data(), package.size()) != ARCHIVE_OK)
    return fail(fmt::format("the update package is not a tar.gz archive: {}", archive_error_string(in.get())));

  std::set<fs::path> links;
  archive_entry* entry = nullptr;
  while (true) {
    int r = archive_read_next_header(in.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK)
      return fail(fmt::format("the update package is damaged: {}", archive_error_string(in.get())));
    const char* raw = archive_entry_pathname(entry);
    std::string name = raw ? raw : "";
    // relative_inside refuses absolute names and "..", and drops "." parts. "./bin/x" becomes
    // "bin/x", and "./" becomes empty.
    auto rel = relative_inside(name);
    if (!rel) return outside(name);
    if (rel->empty()) continue;  // the folder itself
    // The installer writes its own record of what it unpacked.
    if (*rel == fs::path(kInstallRecord)) continue;
    if (through_link(*rel, links)) return outside(name);
    auto type = archive_entry_filetype(entry);
    if (const char* hard = archive_entry_hardlink(entry)) {
      auto target = relative_inside(hard);
      if (!target || target->empty() || through_link(*target, links)) return outside(name);
      // The hard-link target is rewritten under `into`, matching the pathname rewrite below. The
      // link then points at the copy just unpacked, not at a path relative to the working
      // directory.
      archive_entry_set_hardlink(entry, (into / *target).c_str());
    } else if (type == AE_IFLNK) {
      const char* target = archive_entry_symlink(entry);
      if (!target || !link_stays_inside(target)) return outside(name);
      // Recorded so that later entries cannot be written through this link.
      links.insert(*rel);
    } else if (type != AE_IFREG && type != AE_IFDIR) {
      return fail(fmt::format("the update package holds an entry that is neither file, folder nor link: {}", name));
    }
    archive_entry_set_pathname(entry, (into / *rel).c_str());
    archive_entry_set_perm(entry, archive_entry_perm(entry) & kFileModeMask);
    if (archive_write_header(out.get(), entry) != ARCHIVE_OK)
      return fail(fmt::format("the update could not be written ({}): {}", name, archive_error_string(out.get())));
    // Hard links, folders, links and empty files carry no data, so only regular files with a size
    // have data blocks copied. The offsets let sparse files keep their holes.
    if (archive_entry_size(entry) > 0 && type == AE_IFREG && !archive_entry_hardlink(entry)) {
      const void* buf;
      size_t size;
      la_int64_t offset;
      while ((r = archive_read_data_block(in.get(), &buf, &size, &offset)) == ARCHIVE_OK) {
        if (archive_write_data_block(out.get(), buf, size, offset) != ARCHIVE_OK)
          return fail(fmt::format("the update could not be written ({}): {}", name, archive_error_string(out.get())));
      }
      if (r != ARCHIVE_EOF)
        return fail(fmt::format("the update package is damaged: {}", archive_error_string(in.get())));
    }
    if (archive_write_finish_entry(out.get()) != ARCHIVE_OK)
      return fail(fmt::format("the update could not be written ({}): {}", name, archive_error_string(out.get())));
  }
  // Closing applies deferred folder metadata. A failure at this point still fails the whole
  // install.
  if (archive_write_close(out.get()) != ARCHIVE_OK)
    return fail(fmt::format("the update could not be written: {}", archive_error_string(out.get())));
  return done();
}

std::string trimmed(std::string s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && space(s.back())) s.pop_back();
  std::size_t i = 0;
  while (i < s.size() && space(s[i])) ++i;
  return s.substr(i);
}

Status check_unpacked(const fs::path& dir, const InstallRequest& request) {
  struct stat st{};
  fs::path exe = dir / request.executable;
  // lstat refuses a link that stands in the program's place. The owner's execute bit is required.
  if (lstat(exe.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & S_IXUSR) == 0)
    return fail(fmt::format("the update package does not hold the program {}", request.executable));
  fs::path version_file = dir / std::string(kVersionFile);
  // The 256-byte cap keeps the version read small and refuses a link or folder named like the
  // version file.
  if (lstat(version_file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > 256)
    return fail("the update package does not say its version");
  std::ifstream f(version_file);
  std::stringstream text;
  text << f.rdbuf();
  // Surrounding whitespace is dropped, so a file holding "1.2.0\n" matches the announced "1.2.0".
  std::string version = trimmed(text.str());
  if (version != request.version)
    return fail(fmt::format("the update package is version {}, not the announced {}", version.substr(0, 40),
                            request.version));
  return done();
}

// Exchanges the two folders in one step; two renames where the file system
// cannot, putting the old folder back when the second fails. Gives where the
// old folder now lies.
Result<fs::path> swap_folders(const fs::path& fresh, const fs::path& folder) {
  // RENAME_EXCHANGE swaps both paths in one step, after which the old contents lie at `fresh`.
  // Only EINVAL and ENOSYS, meaning the file system or kernel lacks the exchange, lead to the
  // fallback. Any other error fails with nothing moved.
  if (renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, folder.c_str(), RENAME_EXCHANGE) == 0) return fresh;
  if (errno != EINVAL && errno != ENOSYS)
    return fail(fmt::format("the update could not be put in place: {}", std::strerror(errno)));
  // Between the two renames, `folder` does not exist at its path.
  fs::path aside = fresh.string() + ".old";
  if (rename(folder.c_str(), aside.c_str()) != 0)
    return fail(fmt::format("the update could not be put in place: {}", std::strerror(errno)));
  if (rename(fresh.c_str(), folder.c_str()) != 0) {
    int err = errno;
    // The result of moving the old folder back is not checked; the error reported is the one from
    // the second rename.
    rename(aside.c_str(), folder.c_str());
    return fail(fmt::format("the update could not be put in place: {}", std::strerror(err)));
  }
  return aside;
}

}  // namespace

// Creating the sibling and renaming both need write and search permission on the parent folder.
bool can_replace(const fs::path& folder) { return access(folder.parent_path().c_str(), W_OK | X_OK) == 0; }

Status install_package(std::span<const std::uint8_t> package, const InstallRequest& request) {
  fs::path folder = fs::absolute(request.folder).lexically_normal();
  // A trailing slash leaves an empty file name after lexically_normal: "/opt/app/" would otherwise
  // yield a sibling named from "", so the parent is taken instead.
  if (folder.filename().empty()) folder = folder.parent_path();
  struct stat st{};
  // lstat means a link to a folder is refused rather than followed.
  if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return fail(fmt::format("the install folder {} is missing", folder.string()));
  // The whole folder is replaced: only one that holds nothing but the
  // program's own files may be.
  auto old_files = own_files(folder);
  if (!old_files) return old_files.error();

  // For "/opt/app", mkdtemp creates something like "/opt/.app.update-XXXXXX" with the X's filled
  // in. Keeping it in the same parent keeps the later rename on one file system.
  std::string pattern = (folder.parent_path() / ("." + folder.filename().string() + ".update-XXXXXX")).string();
  if (!mkdtemp(pattern.data()))
    return fail(fmt::format("the update could not be unpacked beside {}: {}", folder.string(), std::strerror(errno)));
  fs::path fresh = pattern;
  // mkdtemp creates the folder with mode 0700, so the old folder's mode is copied over. The
  // swapped-in folder then keeps the old permissions.
  chmod(fresh.c_str(), st.st_mode & kFileModeMask);

  // Each step runs only if the previous one succeeded. The record is written after the check, so
  // it lists everything that was unpacked but not itself.
  Status result = unpack(package, fresh);
  if (result) result = check_unpacked(fresh, request);
  if (result) result = write_install_record(fresh);
  Result<fs::path> old_place = result ? swap_folders(fresh, folder) : Result<fs::path>(result.error());
  if (!old_place) {
    std::error_code ec;
    fs::remove_all(fresh, ec);  // only what was unpacked for this update
    return old_place.error();
  }
  // The update is already in place at this point. Failures while removing the old files are
  // ignored and do not fail the install.
  remove_recorded(*old_place, *old_files);
  return done();
}

std::vector<std::string> elevated_install_argv(const std::string& package_file, const std::string& signature_file,
                                               const std::string& version) {
  // Fixed positions: pkexec, the helper's path, then package, signature and version, in the order
  // the helper reads them.
  return {std::string(kPkexec), CLV_UPDATE_HELPER_PATH, package_file, signature_file, version};
}

Status run_elevated(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  // posix_spawn takes non-const char pointers. The vector must end with a null pointer, and the
  // strings in `argv` must outlive the spawn.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawn does not search PATH, so args[0] must be a full path, as kPkexec is.
  int err = posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ);
  if (err != 0) return fail(fmt::format("the administrator step could not start ({}): {}", argv[0], std::strerror(err)));
  int status = 0;
  // Waiting is retried when a signal interrupts it, so the exit status is always collected.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Death by a signal and any non-zero exit are reported alike, since the helper's own message
  // goes to its stderr.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return fail("the update was not installed: the administrator step was refused or failed");
  return done();
}

}  // namespace clv::update
