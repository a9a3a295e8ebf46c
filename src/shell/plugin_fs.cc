#include <fmt/format.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "ipc/args.h"
#include "base/text.h"
#include "runtime/runtime.h"
#include "shell/plugins.h"

namespace clv::shell {

namespace {

namespace fs = std::filesystem;

// The whole file as a read-only descriptor: the page's web process reads it
// itself, so the bytes are never copied here. Opened without blocking and
// checked to be a regular file, so a FIFO put in its place cannot hang the read.
Result<FileRange> open_whole_file(const fs::path& p) {
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return fail(fmt::format("failed to open file at path: {} with error: {}", p.string(), std::strerror(errno)));
  struct stat st{};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail(fmt::format("failed to read file at path: {}", p.string()));
  }
  return FileRange(fd, 0, std::uint64_t(st.st_size));
}

// Written beside the target and renamed over it, so a failed write never
// leaves half a file where a whole one was.
Status write_whole_file(const fs::path& p, const Bytes& data) {
  fs::path tmp = p;
  tmp += ".clv-part";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return fail(fmt::format("failed to open file at path: {} with error: {}", p.string(), std::strerror(errno)));
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    out.flush();
    if (!out) {
      std::error_code ec;
      fs::remove(tmp, ec);
      return fail(fmt::format("failed to write file at path: {}", p.string()));
    }
  }
  std::error_code ec;
  fs::rename(tmp, p, ec);
  if (ec) {
    fs::remove(tmp, ec);
    return fail(fmt::format("failed to write file at path: {} with error: {}", p.string(), ec.message()));
  }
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
    auto file = open_whole_file(*allowed);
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
  auto written = co_await rt::blocking([p = *allowed, data = *bytes] { return write_whole_file(p, data); });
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
