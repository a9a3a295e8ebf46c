#include <fmt/format.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <random>

#include "ipc/args.h"
#include "base/fd_io.h"
#include "base/text.h"
#include "runtime/runtime.h"
#include "shell/beneath.h"
#include "shell/plugins.h"

namespace clv::shell {

namespace {

constexpr const char* kForbidden = "forbidden path: {}";

// What a failed open says: a link or a way out found on the path after the
// scope check is the scope's refusal, anything else the system's error.
std::string open_failure(int err, const std::string& asked) {
  if (err == ELOOP || err == EXDEV) return fmt::format(kForbidden, asked);
  return fmt::format("failed to open file at path: {} with error: {}", asked, std::strerror(err));
}

// The whole file as a read-only descriptor: the page's web process reads it
// itself, so the bytes are never copied here. Opened without blocking and
// checked to be a regular file, so a FIFO put in its place cannot hang the read.
Result<FileRange> open_whole_file(const ScopedPath& where, const std::string& asked) {
  int fd = open_beneath(where, O_RDONLY | O_NONBLOCK);
  if (fd < 0) return fail(open_failure(-fd, asked));
  struct stat st{};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail(fmt::format("failed to read file at path: {}", asked));
  }
  return FileRange(fd, 0, std::uint64_t(st.st_size));
}

// A new file of our own in `dir`: never one that is there already, and never
// through a link planted at its name. Its name, or none with errno set.
std::optional<std::string> create_temporary(int dir, const std::string& name, int& fd) {
  constexpr int kTries = 16;
  for (int i = 0; i < kTries; ++i) {
    std::string tmp = fmt::format(".{}.clv-part-{:08x}", name, std::random_device{}());
    fd = ::openat(dir, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) return tmp;
    if (errno != EEXIST) return std::nullopt;
  }
  return std::nullopt;
}

// Written to a temporary beside the target, synced and renamed over it, so a
// failed write never leaves half a file where a whole one was. Everything
// happens in the target's folder as opened beneath the scope's root: a link
// swapped in for the folder, the temporary or the target is never followed.
Status write_whole_file(const ScopedPath& target, const std::string& asked, const Bytes& data) {
  std::string name = target.path.filename();
  if (name.empty() || name == "." || name == "..") return fail(fmt::format(kForbidden, asked));
  int dir = open_beneath({target.root, target.path.parent_path()}, O_RDONLY | O_DIRECTORY);
  if (dir < 0) return fail(open_failure(-dir, asked));
  int fd = -1;
  auto tmp = create_temporary(dir, name, fd);
  if (!tmp) {
    int err = errno;
    ::close(dir);
    return fail(open_failure(err, asked));
  }
  bool written = base::write_all(fd, data.data(), data.size()) && base::sync_fd(fd);
  written = ::close(fd) == 0 && written;
  int err = written && ::renameat(dir, tmp->c_str(), dir, name.c_str()) != 0 ? errno : 0;
  if (!written || err) {
    ::unlinkat(dir, tmp->c_str(), 0);
    ::close(dir);
    if (err) return fail(fmt::format("failed to write file at path: {} with error: {}", asked, std::strerror(err)));
    return fail(fmt::format("failed to write file at path: {}", asked));
  }
  base::sync_fd(dir);
  ::close(dir);
  return done();
}

// The scope check and the open touch the disk, so they run on the blocking
// pool, and the answer leaves from there: the page waits for every thread
// hop, and a worker in between would add two.
void read_file(FsScope* scope, const ChosenPaths* chosen, ipc::Call call) {
  auto path = ipc::arg_text(call, "path");
  if (!path) return call.respond.fail(path.error().text);
  rt::Runtime::get().run_blocking([scope, chosen, path = *path, respond = call.respond] {
    auto allowed = scope->check_read(path, *chosen);
    if (!allowed) return respond.fail(allowed.error().text);
    auto file = open_whole_file(*allowed, path);
    if (!file) return respond.fail(file.error().text);
    respond.file_range(std::move(*file));
  });
}

rt::Task<void> write_file_task(FsScope* scope, ipc::Call call) {
  auto* bytes = std::get_if<Bytes>(&call.body);
  auto header = call.headers.find("path");
  if (!bytes || header == call.headers.end())
    co_return call.respond.fail("write_file takes the file's bytes as the body and its path in the `path` header");
  std::string path = base::percent_decode(header->second);
  auto allowed = scope->check(path);
  if (!allowed) co_return call.respond.fail(allowed.error().text);
  auto written = co_await rt::blocking(
      [target = *allowed, path, data = *bytes] { return write_whole_file(target, path, data); });
  if (!written) co_return call.respond.fail(written.error().text);
  call.respond.json(nullptr);
}

class FsPlugin : public Plugin {
 public:
  std::string_view name() const override { return "fs"; }
  // The scope comes with the application's permissions.
  Status init(Application& app) override {
    chosen_ = &app.chosen_paths();
    try {
      scope_.emplace(FsScope::from_json(app.capabilities()));
    } catch (const std::exception& e) {
      return fail(std::string("bad fs scope: ") + e.what());
    }
    return done();
  }
  bool handle(Application&, std::string_view command, ipc::Call& call) override {
    if (command == "read_file") {
      read_file(&*scope_, chosen_, std::move(call));
      return true;
    }
    if (command == "write_file") {
      rt::spawn(write_file_task(&*scope_, std::move(call)));
      return true;
    }
    return false;
  }

 private:
  std::optional<FsScope> scope_;
  const ChosenPaths* chosen_ = nullptr;
};

}  // namespace

std::unique_ptr<Plugin> fs_plugin() { return std::make_unique<FsPlugin>(); }

}  // namespace clv::shell
