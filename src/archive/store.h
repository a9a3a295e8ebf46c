// Opened archives kept in memory per window and path, and the per-path slots
// that make concurrent opens of one archive unpack it once.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "ipc/bytes.h"
#include "ipc/call.h"
#include "ipc/result.h"

namespace clv::archive {

// archive_open's work: unpacks (or shares an unpacking of) `path` for window
// `label` and answers {files: [[index, name]...], truncated}.
Result<ipc::Json> open_archive_job(const std::string& label, const std::string& path,
                                   const std::optional<std::string>& password, std::uint64_t listed);

// archive_entry's work: the entry's bytes, taken out of the store (once).
Result<Bytes> take_archive_entry(const std::string& label, const std::string& path, std::uint64_t index);

// archive_close: drops what is left of the archive for the window.
void close_archive(const std::string& label, const std::string& path);

// Drops every archive the window opened. The shell calls it, on the main
// thread, when a viewer window is destroyed.
void forget_window_archives(const std::string& label);

namespace testing {
// Called at named points of open_archive_job ("waiting": the call holds its
// path's slot and is about to take its lock; "unpacking": the lock is held and
// the archive is about to be read; "unpacked": the slot is released and the
// store is about to be filled), so tests can force races. Empty: no hook.
void set_pause_hook(std::function<void(std::string_view point, const std::string& path)> hook);
// Whether the store holds an entry for (label, path).
bool store_has(const std::string& label, const std::string& path);
}  // namespace testing

}  // namespace clv::archive
