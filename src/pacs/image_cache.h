// Images from the gateway, and the hand-off store that lets the two windows
// of a set share one fetch: the window that fetches stores the bytes, its
// companion takes them (and with that removes them).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "ipc/bytes.h"
#include "ipc/result.h"
#include "runtime/task.h"

namespace clv::pacs {

inline constexpr std::size_t kImageCacheLimit = std::size_t(512) << 20;

// (window set number, SOP Instance UID)
using ImageKey = std::pair<std::uint32_t, std::string>;

struct ImageCacheEntry {
  Bytes bytes;
  std::string label;  // the window whose request stored it
};

struct ImageCache {
  std::mutex mu;
  std::map<ImageKey, ImageCacheEntry> entries;
  std::deque<ImageKey> order;  // oldest first; may name keys already taken
  std::size_t total_bytes = 0;
};

// The process's cache, created empty on first use.
ImageCache& image_cache();

// Caller holds the mutex for these three.
std::optional<ImageCacheEntry> image_cache_remove(ImageCache& cache, const ImageKey& key);
void truncate_cache_order(ImageCache& cache, std::size_t n);
// Stores a copy of `bytes` under `key` (or replaces it), then drops the oldest
// entries while the total is above `limit`.
void image_cache_store(ImageCache& cache, ImageKey key, Bytes bytes, std::string label,
                       std::size_t limit = kImageCacheLimit);

// Drops every cached image of window set `set`. Called when a window of the
// set is destroyed and for the page's Close All.
void forget_set_images(std::uint32_t set);

// The image field at `offset` of a gateway answer: a slice of the answer when
// the rest of it is at most 1/kSliceWaste of the image, else a copy of the
// field alone, so that what the image cache counts is what it holds.
inline constexpr std::size_t kSliceWaste = 16;
Bytes image_field_bytes(const Bytes& answer, std::size_t offset, std::size_t length);

// The checks, the request and the pick of the DICOM file from the answer.
rt::Task<Result<Bytes>> fetch_gateway_image(std::string gateway, std::string study_uid, std::string series_uid,
                                            std::string sop_uid, std::string date);
std::string image_form(std::string_view study_uid, std::string_view series_uid, std::string_view sop_uid,
                       std::string_view date);

}  // namespace clv::pacs
