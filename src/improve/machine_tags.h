// Machine tags of the usage counters: the operating system's major version
// and the memory class, counted once per run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace clv::improve {

// "os.linux-{major}" from the VERSION_ID of an os-release text; none when
// the file names no version.
std::optional<std::string> os_tag(std::string_view os_release);

// Total memory in bytes from a /proc/meminfo text ("MemTotal: N kB"); 0 when
// it cannot be read.
std::uint64_t memory_bytes(std::string_view meminfo);

// "ram.le8" below 9 GiB, "ram.16" below 17, "ram.32" below 33, else
// "ram.gt32"; none for 0 bytes.
std::optional<std::string> memory_tag(std::uint64_t bytes);

// The tags that the key list accepts, system tag first.
std::vector<std::string> machine_tags_from(std::string_view os_release, std::string_view meminfo);

// Reads /etc/os-release and /proc/meminfo and counts the tags. Blocking: runs
// on a thread of its own (start_machine_tags).
void machine_tags();
void start_machine_tags();

}  // namespace clv::improve
