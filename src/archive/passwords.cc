/*
 * A single process-wide map from path to password, guarded by one mutex; lookups return a copy.
 */
#include "archive/passwords.h"

#include <map>
#include <mutex>

namespace clv::archive {

namespace {

struct Remembered {
  std::mutex mu;
  std::map<std::string, std::string> by_path;
};

Remembered& remembered() {
  // A function-local static, built on first use with thread-safe initialisation.
  static Remembered r;
  return r;
}

}  // namespace

std::optional<std::string> remembered_password(const std::string& path) {
  auto& r = remembered();
  std::lock_guard lock(r.mu);
  auto it = r.by_path.find(path);
  if (it == r.by_path.end()) return std::nullopt;
  return it->second;
}

void remember_password(const std::string& path, const std::string& password) {
  auto& r = remembered();
  std::lock_guard lock(r.mu);
  // A later password for the same path replaces the earlier one.
  r.by_path[path] = password;
}

}  // namespace clv::archive
