// What the pages may call of the framework's and plugins' commands: one
// capability for the viewer windows, and the file plugin's path scope.
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/call.h"

#include "ipc/result.h"

namespace clv::shell {

class Capabilities {
 public:
  // From the capability file: {"windows": [...], "permissions": {group: [commands]}}.
  static Capabilities from_json(const ipc::Json& caps);

  // None when the window may call "plugin:{group}|{command}", else the refusal text.
  std::optional<std::string> refusal(std::string_view label, std::string_view command) const;

 private:
  std::set<std::string, std::less<>> windows_;
  std::map<std::string, std::set<std::string, std::less<>>, std::less<>> allowed_;
};

// A path the file scope allows, with its links resolved, and the allowed
// folder it lies under. Opening it beneath `root` without following links
// (shell/beneath.h) keeps a link planted after the check from leading out.
struct ScopedPath {
  std::filesystem::path root;
  std::filesystem::path path;
};

// Paths the user chose during this run. They widen the file plugin's read
// scope (never its write scope): a file itself, a folder with the tree under
// it, each with its links resolved when granted and when read.
class ChosenPaths {
 public:
  // Paths that do not exist are not granted.
  void grant(const std::string& path);
  // The chosen folder (or a chosen file's folder) that a path whose links are
  // resolved lies in; none when it lies in nothing chosen.
  std::optional<std::filesystem::path> root_for(const std::filesystem::path& real) const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::filesystem::path> files_;
  std::vector<std::filesystem::path> folders_;
};

// The file plugin's scope: a path is allowed when it lies under one of the
// allowed roots both as written (".." resolved) and with its links resolved,
// so neither ".." nor a link leads out of the scope.
class FsScope {
 public:
  // Patterns of the form "ROOT/**", with "$HOME" standing for `home`.
  FsScope(const std::vector<std::string>& patterns, const std::string& home);
  static FsScope from_json(const ipc::Json& caps);

  // The path to use, or "forbidden path: {path}".
  Result<ScopedPath> check(const std::string& path) const;
  // The same for reading, where what the user chose is allowed as well.
  Result<ScopedPath> check_read(const std::string& path, const ChosenPaths& chosen) const;

 private:
  // The deepest allowed root that `p` lies under.
  std::optional<std::filesystem::path> root_of(const std::filesystem::path& p) const;
  std::vector<std::filesystem::path> roots_;
};

}  // namespace clv::shell
