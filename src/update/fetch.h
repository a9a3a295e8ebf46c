// HTTPS downloads of the update manifest and packages: bounded in size and
// in time, stopped when the data stops coming, with one callback per
// received piece.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/result.h"

namespace clv::update {

enum class FetchKind { Manifest, Package };

// How long a whole exchange may take: `base`, and for every `bytes_per_second`
// bytes of the answer's length one second more (none when 0). Without a
// Content-Length the largest allowed answer counts.
struct TimeLimit {
  std::chrono::milliseconds base{0};
  std::uint64_t bytes_per_second = 0;
  std::chrono::milliseconds for_length(std::uint64_t length) const;
};

struct FetchRequest {
  FetchKind kind = FetchKind::Manifest;
  std::string url;
  std::string ca_file;  // empty: the system's trust store
  std::size_t max_bytes = 0;
  std::chrono::seconds stall{30};  // no byte for this long ends the download
  TimeLimit limit;                 // the whole exchange; a base of 0: no limit
  // Run for each received piece with its length and the announced total.
  std::function<void(std::size_t piece, std::optional<std::uint64_t> total)> on_piece;
};

// The body of a successful answer, or the failure text for the page.
Result<std::vector<std::uint8_t>> fetch(const FetchRequest& request);

// A Content-Length value: decimal digits with an optional leading "+".
std::optional<std::uint64_t> parse_content_length(std::string_view value);

}  // namespace clv::update
