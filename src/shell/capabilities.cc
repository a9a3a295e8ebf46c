#include "shell/capabilities.h"

#include <fmt/format.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace clv::shell {

namespace fs = std::filesystem;

Capabilities Capabilities::from_json(const ipc::Json& caps) {
  Capabilities c;
  for (const auto& w : caps.at("windows")) c.windows_.insert(w.get<std::string>());
  for (const auto& [group, commands] : caps.at("permissions").items()) {
    auto& set = c.allowed_[group];
    for (const auto& cmd : commands) set.insert(cmd.get<std::string>());
  }
  return c;
}

// "plugin:fs|read_file" is split into group "fs" and command "read_file". An unlisted label, a
// name without the prefix or without "|", or an unlisted pair is refused.
std::optional<std::string> Capabilities::refusal(std::string_view label, std::string_view command) const {
  auto refused = fmt::format("Command {} not allowed by ACL", command);
  if (!windows_.contains(label) || !command.starts_with("plugin:")) return refused;
  auto rest = command.substr(7);
  auto bar = rest.find('|');
  if (bar == std::string_view::npos) return refused;
  auto group = allowed_.find(rest.substr(0, bar));
  if (group == allowed_.end() || !group->second.contains(rest.substr(bar + 1))) return refused;
  return std::nullopt;
}

namespace {

// An empty result makes the scope drop every "$HOME" pattern.
std::string home_folder() {
  if (const char* h = std::getenv("HOME"); h && *h) return h;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return {};
}

// Components are compared, not characters, so "/home/ab" is not within "/home/a".
bool is_within(const fs::path& p, const fs::path& root) {
  auto pi = p.begin();
  for (auto ri = root.begin(); ri != root.end(); ++ri, ++pi) {
    if (ri->empty()) continue;  // a trailing separator
    if (pi == p.end() || *pi != *ri) return false;
  }
  return true;
}

// The path with its links resolved; the part that does not exist yet (a file
// about to be written) is kept as written under its resolved parent.
fs::path resolve_links(const fs::path& p) {
  std::error_code ec;
  fs::path existing = p;
  fs::path rest;
  // Climbs to the nearest existing entry and keeps the missing tail. With only /data present,
  // "/data/new/x.txt" gives "/data" and "new/x.txt".
  while (!existing.empty() && !fs::exists(fs::symlink_status(existing, ec))) {
    rest = rest.empty() ? existing.filename() : existing.filename() / rest;
    if (existing == existing.parent_path()) break;
    existing = existing.parent_path();
  }
  fs::path real = fs::canonical(existing, ec);
  if (ec) return {};
  return rest.empty() ? real : (real / rest).lexically_normal();
}

}  // namespace

FsScope::FsScope(const std::vector<std::string>& patterns, const std::string& home) {
  for (std::string p : patterns) {
    if (p.starts_with("$HOME")) {
      if (home.empty()) continue;
      p = home + p.substr(5);
    }
    if (p.ends_with("/**")) p.resize(p.size() - 3);
    fs::path root = fs::path(p).lexically_normal();
    roots_.push_back(root);
    std::error_code ec;
    fs::path real = fs::canonical(root, ec);
    // Both forms are kept, because check tests the written path and the resolved path against the
    // same roots.
    if (!ec && real != root) roots_.push_back(real);  // e.g. a home folder reached through a link
  }
}

FsScope FsScope::from_json(const ipc::Json& caps) {
  std::vector<std::string> patterns;
  for (const auto& p : caps.at("fsScope").at("allow")) patterns.push_back(p.get<std::string>());
  return FsScope(patterns, home_folder());
}

// The longest matching root wins: with "/home/u" and "/home/u/docs", "/home/u/docs/a" gets the
// latter.
std::optional<fs::path> FsScope::root_of(const fs::path& p) const {
  std::optional<fs::path> best;
  for (const auto& r : roots_)
    if (is_within(p, r) && (!best || r.native().size() > best->native().size())) best = r;
  return best;
}

void ChosenPaths::grant(const std::string& path) {
  std::error_code ec;
  fs::path real = fs::canonical(fs::path(path), ec);
  if (ec || path.empty() || path.find('\0') != std::string::npos) return;
  bool folder = fs::is_directory(real, ec);
  std::lock_guard lock(mutex_);
  (folder ? folders_ : files_).push_back(std::move(real));
}

std::optional<fs::path> ChosenPaths::root_for(const fs::path& real) const {
  std::lock_guard lock(mutex_);
  for (const auto& f : files_)
    if (real == f) return f.parent_path();
  for (const auto& d : folders_)
    if (is_within(real, d)) return d;
  return std::nullopt;
}

Result<ScopedPath> FsScope::check_read(const std::string& path, const ChosenPaths& chosen) const {
  auto allowed = check(path);
  if (allowed) return allowed;
  fs::path p(path);
  // Each failed fallback returns check's refusal unchanged.
  if (path.empty() || !p.is_absolute() || path.find('\0') != std::string::npos) return allowed;
  std::error_code ec;
  fs::path real = fs::canonical(p.lexically_normal(), ec);
  if (ec) return allowed;
  auto root = chosen.root_for(real);
  if (!root) return allowed;
  return ScopedPath{std::move(*root), std::move(real)};
}

Result<ScopedPath> FsScope::check(const std::string& path) const {
  auto refused = fail(fmt::format("forbidden path: {}", path));
  fs::path p(path);
  if (path.empty() || !p.is_absolute() || path.find('\0') != std::string::npos) return refused;
  fs::path normal = p.lexically_normal();
  // The lexical test comes before resolving, so a ".." leading out is refused even if a link would
  // lead back in.
  if (!root_of(normal)) return refused;
  fs::path real = resolve_links(normal);
  auto root = real.empty() ? std::nullopt : root_of(real);
  if (!root) return refused;
  return ScopedPath{std::move(*root), std::move(real)};
}

}  // namespace clv::shell
