#include "pacs/image_cache.h"

#include <algorithm>
#include <cstring>

#include "ipc/args.h"
#include "windows/window_sets.h"
#include "node/node_args.h"
#include "pacs/commands.h"
#include "pacs/gateway.h"
#include "runtime/sync.h"

namespace clv::pacs {

namespace {

// One lock per (set, image), held across the look-up, the fetch and the store.
rt::KeyedMutex<ImageKey>& fetch_slots() {
  static rt::KeyedMutex<ImageKey> slots;
  return slots;
}

bool is_valid_date(std::string_view d) {
  if (d.empty()) return true;
  return d.size() == 8 && std::all_of(d.begin(), d.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
         (d.starts_with("19") || d.starts_with("20"));
}

// The cached bytes of `key` for window `label`; an entry the companion stored
// is taken out, one the caller stored itself stays for the companion.
std::optional<Bytes> cache_take(ImageCache& cache, const ImageKey& key, const std::string& label) {
  std::lock_guard lock(cache.mu);
  auto it = cache.entries.find(key);
  if (it == cache.entries.end()) return std::nullopt;
  Bytes bytes = it->second.bytes;
  if (it->second.label != label) {
    auto entry = image_cache_remove(cache, key);
    auto kept = std::remove(cache.order.begin(), cache.order.end(), key);
    truncate_cache_order(cache, std::size_t(kept - cache.order.begin()));
    cache.total_bytes -= entry->bytes.size();
  }
  return bytes;
}

}  // namespace

ImageCache& image_cache() {
  static ImageCache cache;
  return cache;
}

std::optional<ImageCacheEntry> image_cache_remove(ImageCache& cache, const ImageKey& key) {
  auto it = cache.entries.find(key);
  if (it == cache.entries.end()) return std::nullopt;
  ImageCacheEntry entry = std::move(it->second);
  cache.entries.erase(it);
  return entry;
}

void truncate_cache_order(ImageCache& cache, std::size_t n) {
  if (n < cache.order.size()) cache.order.erase(cache.order.begin() + std::ptrdiff_t(n), cache.order.end());
}

void image_cache_store(ImageCache& cache, ImageKey key, Bytes bytes, std::string label, std::size_t limit) {
  // An answer is carved from a chunk shared with other images; kept here it
  // would keep that whole chunk mapped while the budget counts only its bytes.
  bytes = Bytes(std::vector<std::uint8_t>(bytes.data(), bytes.data() + bytes.size()));
  std::lock_guard lock(cache.mu);
  auto it = cache.entries.find(key);
  if (it == cache.entries.end()) {
    cache.total_bytes += bytes.size();
    cache.order.push_back(key);
    cache.entries.emplace(std::move(key), ImageCacheEntry{std::move(bytes), std::move(label)});
  } else {
    // Replaced in place: the queue and the total stay as they are.
    it->second = ImageCacheEntry{std::move(bytes), std::move(label)};
  }
  while (cache.total_bytes > limit && !cache.order.empty()) {
    ImageKey oldest = std::move(cache.order.front());
    cache.order.pop_front();
    if (auto gone = image_cache_remove(cache, oldest)) cache.total_bytes -= gone->bytes.size();
  }
}

void forget_set_images(std::uint32_t set) {
  auto& cache = image_cache();
  std::lock_guard lock(cache.mu);
  std::erase_if(cache.entries, [set](const auto& e) { return e.first.first == set; });
  auto kept = std::remove_if(cache.order.begin(), cache.order.end(), [set](const ImageKey& k) { return k.first == set; });
  truncate_cache_order(cache, std::size_t(kept - cache.order.begin()));
  cache.total_bytes = 0;
  for (const auto& [key, entry] : cache.entries) cache.total_bytes += entry.bytes.size();
}

std::string image_form(std::string_view study_uid, std::string_view series_uid, std::string_view sop_uid,
                       std::string_view date) {
  const std::pair<std::string_view, std::string_view> pairs[] = {
      {"MfcISAPICommand", "getImage"}, {"createDate", date}, {"studyIUID", study_uid}, {"seriesIUID", series_uid},
      {"sopIUID", sop_uid},            {"position", "0"},    {"imageType", "D"},       {"discNo", ""},
      {"discSide", "1"},               {"LANG", "th"},
  };
  std::string form;
  for (const auto& [key, value] : pairs) {
    if (!form.empty()) form += '&';
    form += key;
    form += '=';
    form += form_encode(value);
  }
  return form;
}

Bytes image_field_bytes(const Bytes& answer, std::size_t offset, std::size_t length) {
  // A slice keeps the whole answer alive (what the image cache holds, and
  // what its budget must count): it serves only when the rest is small.
  if (answer.held() - length <= length / kSliceWaste) return answer.slice(offset, length);
  const std::uint8_t* p = answer.data() + offset;
  return Bytes(std::vector<std::uint8_t>(p, p + length));
}

rt::Task<Result<Bytes>> fetch_gateway_image(std::string gateway, std::string study_uid, std::string series_uid,
                                            std::string sop_uid, std::string date) {
  for (const std::string* uid : {&study_uid, &series_uid, &sop_uid})
    if (!node::is_valid_uid(*uid)) co_return fail(node::bad_uid_text(*uid));
  if (!is_valid_date(date)) co_return fail("วันที่ไม่ถูกต้อง");
  auto answer = co_await gateway_post(std::move(gateway), image_form(study_uid, series_uid, sop_uid, date), kImageLimit);
  if (!answer) co_return answer.error();
  const std::uint8_t* base = answer->data();
  // An image answer holds a few fields; millions of empty ones are refused.
  auto rows = parse_gateway_rows(answer->span(), kSeriesLimit);
  if (!rows) co_return rows.error();
  for (const auto& row : *rows) {
    for (auto field : row) {
      if (field.size() > 132 && std::memcmp(field.data() + 128, "DICM", 4) == 0) {
        co_return image_field_bytes(*answer, std::size_t(field.data() - base), field.size());
      }
    }
  }
  co_return fail("PACS ไม่ได้ส่งไฟล์ DICOM กลับมา");
}

rt::Task<app::CommandResult> pacs_image(ipc::Call call) {
  auto gateway = ipc::arg_text(call, "gateway");
  if (!gateway) co_return gateway.error();
  auto study = ipc::arg_text(call, "studyUid");
  if (!study) co_return study.error();
  auto series = ipc::arg_text(call, "seriesUid");
  if (!series) co_return series.error();
  auto sop = ipc::arg_text(call, "sopUid");
  if (!sop) co_return sop.error();
  auto date = ipc::arg_text(call, "date");
  if (!date) co_return date.error();
  auto label = ipc::calling_window_label(call);
  if (!label) co_return label.error();

  std::uint32_t set = windows::patient_number(*label);
  auto open = [&] { return call.host ? windows::count_open_windows(*call.host, set) : 0; };
  if (open() < 2) {
    auto bytes = co_await fetch_gateway_image(std::move(*gateway), std::move(*study), std::move(*series), *sop,
                                              std::move(*date));
    if (!bytes) co_return bytes.error();
    co_return ipc::Answer(std::move(*bytes));
  }

  ImageKey key{set, *sop};
  auto slot = co_await fetch_slots().lock(key);
  auto& cache = image_cache();
  if (auto hit = cache_take(cache, key, *label)) co_return ipc::Answer(std::move(*hit));
  auto bytes =
      co_await fetch_gateway_image(std::move(*gateway), std::move(*study), std::move(*series), *sop, std::move(*date));
  if (!bytes) co_return bytes.error();
  // Stored only while the companion is still open to take it.
  if (open() == 2) image_cache_store(cache, key, *bytes, *label);
  co_return ipc::Answer(std::move(*bytes));
}

}  // namespace clv::pacs
