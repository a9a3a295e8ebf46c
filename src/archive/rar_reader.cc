// The RAR path of read_archive: UnRAR in test mode, entries collected through
// its callback into memory; nothing is ever written to disc.
#include <fmt/format.h>

#include <memory>

#include "archive/reader_internal.h"
#include "archive/rar_names.h"
#include "archive/grow_buffer.h"

#define _UNIX
#include <unrar/dll.hpp>

namespace clv::archive::detail {

namespace {

enum class Phase { open, read, process };

const char* library_text(int code, Phase phase) {
  switch (code) {
    case 11: return "Not enough memory";
    case 12: return phase == Phase::open ? "Archive header damaged"
                    : phase == Phase::read ? "File header damaged" : "File CRC error";
    case 13: return "Not a RAR archive";
    case 14: return phase == Phase::open ? "Unknown encryption" : "Unknown archive format";
    case 15: return phase == Phase::process ? "Could not open next volume" : "Could not open archive";
    case 16: return "Could not create file";
    case 17: return "Could not close file";
    case 18: return "Read error";
    case 19: return "Write error";
    case 20: return "Archive comment was truncated to fit to buffer";
    case 22: return "Password for encrypted archive not specified";
    case 23: return "Cannot open file source for reference record";
    case 24: return "Wrong password was specified";
    default: return "Unknown error";
  }
}

std::string error_text(int code, Phase phase, bool password_hint, const std::string& display) {
  if (code == ERAR_MISSING_PASSWORD) return "ZIP_PASSWORD";
  if (code == ERAR_BAD_PASSWORD) return "ZIP_WRONG_PASSWORD";
  if (code == ERAR_BAD_DATA && password_hint) return "ZIP_WRONG_PASSWORD";
  if (code == ERAR_EOPEN && phase != Phase::open) {
    return fmt::format("ไม่พบไฟล์ส่วนถัดไปของ {}: ไฟล์ RAR ทุกส่วน (.part1.rar, .part2.rar …) ต้องอยู่ในโฟลเดอร์เดียวกัน",
                       display);
  }
  return fmt::format("อ่านไฟล์ {} ไม่ได้: {}", display, library_text(code, phase));
}

// Fresh for every header read, skip and test.
struct CallbackData {
  GrowBuffer* sink = nullptr;  // set while testing an entry
  bool overflow = false;       // more data came than the header announced
  std::wstring next_volume;
};

int CALLBACK on_message(UINT msg, LPARAM user, LPARAM p1, LPARAM p2) {
  auto* data = reinterpret_cast<CallbackData*>(user);
  switch (msg) {
    case UCM_PROCESSDATA:
      if (data->sink) {
        auto n = static_cast<std::size_t>(p2);
        // Buffers grow only as data arrives, and never past the announced size.
        std::size_t before = data->sink->size();
        data->sink->append(reinterpret_cast<const std::uint8_t*>(p1), n);
        if (data->sink->size() - before < n) {
          data->overflow = true;
          return -1;
        }
      }
      return 0;
    case UCM_CHANGEVOLUMEW: {
      const auto* name = reinterpret_cast<const wchar_t*>(p1);
      data->next_volume.clear();
      for (std::size_t i = 0; name && i < 2048 && name[i]; ++i) data->next_volume.push_back(name[i]);
      return p2 == RAR_VOL_ASK ? -1 : 0;
    }
    default:
      return 0;
  }
}

std::string entry_name_text(const wchar_t* wide) {
  std::string out;
  for (std::size_t i = 0; i < 1024 && wide[i]; ++i) {
    auto cp = static_cast<std::uint32_t>(wide[i]);
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() { close(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return h_; }
  void close() {
    if (h_) RARCloseArchive(h_);
    h_ = nullptr;
  }

 private:
  HANDLE h_;
};

}  // namespace

Result<ArchiveListing> read_rar(const std::string& path, const std::string& display,
                                const std::optional<std::string>& password, const ArchiveReadOptions& options) {
  if (password && password->find('\0') != std::string::npos) return fail("ZIP_WRONG_PASSWORD");
  // Names and passwords go through the C library's conversions: UTF-8 here.
  Utf8LocaleScope locale;
  std::wstring wide = to_wide(path);
  RAROpenArchiveDataEx open{};
  open.ArcNameW = wide.data();
  open.OpenMode = RAR_OM_EXTRACT;
  Handle archive(RAROpenArchiveEx(&open));
  if (!archive.get() || open.OpenResult != 0) {
    archive.close();
    return fail(error_text(static_cast<int>(open.OpenResult), Phase::open, false, display));
  }
  if (password) {
    std::string pw = *password;
    RARSetPassword(archive.get(), pw.data());
  }
  const bool encrypted_headers = open.Flags & kRarEncryptedHeaders;
  bool later_volume = (open.Flags & kRarVolume) && !(open.Flags & kRarFirstVolume);
  // Encrypted headers hide the volume flags; the set's naming tells instead.
  if (!(open.Flags & kRarVolume) && encrypted_headers) later_volume = is_later_part_name(path);
  if (later_volume) {
    return fail(fmt::format("{} เป็นส่วนต่อของไฟล์ RAR หลายส่วน: ต้องมีไฟล์ส่วนแรก (.part1.rar) อยู่ในโฟลเดอร์เดียวกัน",
                            display));
  }

  ArchiveListing listing;
  std::uint64_t total = 0;
  auto header = std::make_unique<RARHeaderDataEx>();
  auto skip = [&](bool hint) -> std::optional<Failure> {
    CallbackData data;
    RARSetCallback(archive.get(), on_message, reinterpret_cast<LPARAM>(&data));
    int r = RARProcessFileW(archive.get(), RAR_SKIP, nullptr, nullptr);
    if (r == 0) return std::nullopt;
    archive.close();
    return fail(error_text(r, Phase::process, hint, display));
  };

  for (;;) {
    CallbackData data;
    RARSetCallback(archive.get(), on_message, reinterpret_cast<LPARAM>(&data));
    *header = RARHeaderDataEx{};
    int r = RARReadHeaderEx(archive.get(), header.get());
    if (r == ERAR_END_ARCHIVE) return listing;
    if (r != 0) {
      archive.close();
      return fail(error_text(r, Phase::read, encrypted_headers && password, display));
    }
    std::string name = entry_name_text(header->FileNameW);
    std::uint64_t size = header->UnpSize + (static_cast<std::uint64_t>(header->UnpSizeHigh) << 32);
    bool hint = password && ((header->Flags & RHDF_ENCRYPTED) || encrypted_headers);
    if (header->Flags & RHDF_DIRECTORY) {
      if (auto f = skip(hint)) return *f;
      continue;
    }
    auto listed = options.entry_name(name);
    total = saturating_add(total, size);
    if (total > options.max_total_size) return fail(too_large_text(display, options.max_total_size));
    if (!listed) {
      if (auto f = skip(hint)) return *f;
      continue;
    }
    if (size > options.max_entry_size) {
      if (!add_entry(listing, {*listed, std::nullopt, entry_too_large_text(display)}, options)) return listing;
      if (auto f = skip(hint)) return *f;
      continue;
    }
    GrowBuffer buffer(static_cast<std::size_t>(size));
    CallbackData test;
    test.sink = &buffer;
    RARSetCallback(archive.get(), on_message, reinterpret_cast<LPARAM>(&test));
    r = RARProcessFileW(archive.get(), RAR_TEST, nullptr, nullptr);
    if (r != 0) {
      archive.close();
      if (test.overflow) return fail(fmt::format("อ่านไฟล์ {} ไม่ได้: {}", display, "Unpacked data exceeds the size in its header"));
      return fail(error_text(r, Phase::process, hint, display));
    }
    auto bytes = buffer.take();
    if (options.keep_entry(bytes)) {
      if (!add_entry(listing, {*listed, Bytes(std::move(bytes)), {}}, options)) return listing;
    }
  }
}

}  // namespace clv::archive::detail
