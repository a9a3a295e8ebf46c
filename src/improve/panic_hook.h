// The back end's own fatal errors, recorded as "Panic" errors in the usage
// record: std::terminate, exceptions caught at task boundaries, and fatal
// signals. The store's lock is only ever tried, never waited for, so a crash
// inside a save (or while another thread saves) is skipped, not deadlocked.
#pragma once

#include <exception>
#include <filesystem>
#include <string_view>

namespace clv::improve {

// Records "Panic@{file}:{line}:{column}" (the file without its folders) for
// today's month and saves at once, when the store is published, consent
// holds and its lock is free.
void record_panic(std::string_view file, unsigned line, unsigned column);
// A panic without a source place: "Panic@other".
void record_panic();
// For the catch at a task boundary: recorded at the place `thrown` was
// thrown from (see throw_sites.h), "Panic@other" when that is not known.
void record_thrown_panic(const std::exception& thrown);

// Installs the terminate handler (records, then calls the handler it
// replaced) and the fatal-signal handlers. A signal handler may not lock or
// allocate, so it only writes a small marker file beside the record with
// write(2); the next start records it (record_crash_marker). Once per
// process, after the store has been published.
void install_panic_hook(const std::filesystem::path& data_dir);

// A crash marker left by the previous run becomes a "Panic@other" record;
// the marker is then removed. Called by setup before install_panic_hook.
void record_crash_marker(const std::filesystem::path& data_dir);

// The marker's name in the data folder.
inline constexpr std::string_view kCrashMarker = "improve.crash";

}  // namespace clv::improve
