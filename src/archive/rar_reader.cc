// The RAR path of read_archive: UnRAR in test mode, entries collected through
// its callback into memory; nothing is ever written to disc. The library runs
// in a short-lived child process (it is not ours, and a crafted archive can
// make it read wild memory): the child reads the archive and sends each kept
// entry over a pipe; whatever ends the child early ends this one open with
// "อ่านไฟล์ RAR ไม่ได้". The library is handed only descriptors checked here,
// as links in a private folder, so no file can be swapped in under a name.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fmt/format.h>
#include <memory>
#include <set>

#include "archive/reader_internal.h"
#include "archive/child_process.h"
#include "archive/grow_buffer.h"
#include "archive/rar_names.h"
#include "base/text.h"

#define _UNIX
#include <unrar/dll.hpp>

namespace clv::archive::detail {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kChildFailed = "อ่านไฟล์ RAR ไม่ได้";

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

// --- the pipe between the child and this process ---------------------------

enum Message : std::uint8_t {
  kBeat = 'H',    // still working
  kEntry = 'E',   // u32 name length, name, u8 has bytes, u64 length, bytes or error text
  kDone = 'D',    // u8 truncated
  kFailed = 'F',  // u32 length, text
  kFlags = 'A',   // u32 archive flags
};

constexpr std::size_t kMaxText = 64 * 1024;
constexpr auto kBeatEvery = std::chrono::seconds(1);

// The child's side: messages in order, a beat at most once a second.
class Channel {
 public:
  explicit Channel(ChildWriter& out) : out_(out), last_(Clock::now()) {}

  void beat() {
    auto now = Clock::now();
    if (now - last_ < kBeatEvery) return;
    last_ = now;
    std::uint8_t m = kBeat;
    out_.write(&m, 1);
  }
  void entry(const ArchiveEntry& e) {
    std::uint8_t m = kEntry;
    auto name_len = static_cast<std::uint32_t>(e.name.size());
    std::uint8_t has_bytes = e.bytes ? 1 : 0;
    std::uint64_t len = e.bytes ? e.bytes->size() : e.error.size();
    out_.write(&m, 1);
    out_.write(&name_len, sizeof name_len);
    out_.write(e.name.data(), e.name.size());
    out_.write(&has_bytes, 1);
    out_.write(&len, sizeof len);
    if (e.bytes) {
      out_.write(e.bytes->data(), e.bytes->size());
    } else {
      out_.write(e.error.data(), e.error.size());
    }
    last_ = Clock::now();
  }
  void done(bool truncated) {
    std::uint8_t m[2] = {kDone, static_cast<std::uint8_t>(truncated)};
    out_.write(m, 2);
  }
  void failed(const std::string& text) {
    std::uint8_t m = kFailed;
    auto len = static_cast<std::uint32_t>(std::min(text.size(), kMaxText));
    out_.write(&m, 1);
    out_.write(&len, sizeof len);
    out_.write(text.data(), len);
  }
  void flags(std::uint32_t f) {
    std::uint8_t m = kFlags;
    out_.write(&m, 1);
    out_.write(&f, sizeof f);
  }

 private:
  ChildWriter& out_;
  Clock::time_point last_;
};

// --- the child: volumes, the callback, the header loop ---------------------

std::string folder_of(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
}

std::string base_of(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Opens a file for reading without blocking on FIFOs or devices; the
// descriptor only when it is a regular file.
int open_regular(const std::string& path, bool follow_links) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (follow_links ? 0 : O_NOFOLLOW));
  if (fd < 0) return -1;
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

// The volumes of a set as the library sees them: links in a private folder,
// each naming a descriptor opened and checked here. The library derives the
// next volume's name from the link's (the real name), finds it missing and
// asks; the real file beside the first volume is then checked and linked.
class Volumes {
 public:
  Volumes(std::string real_folder, std::string link_folder)
      : real_(std::move(real_folder)), links_(std::move(link_folder)) {}

  // The name to hand the library for the checked descriptor `fd`.
  std::string link(int fd, const std::string& base) {
    std::string name = links_ + "/" + base;
    if (::symlink(fmt::format("/proc/self/fd/{}", fd).c_str(), name.c_str()) != 0) return {};
    linked_.insert(base);
    return name;
  }

  // The library asks for `wanted` (a name inside the link folder).
  bool supply(const std::string& wanted) {
    if (folder_of(wanted) != links_) return false;
    std::string base = base_of(wanted);
    if (base.empty() || linked_.count(base)) return false;  // asked twice: it cannot be read
    int fd = open_regular(real_ + "/" + base, false);
    if (fd < 0) return false;
    return !link(fd, base).empty();
  }

 private:
  std::string real_;
  std::string links_;
  std::set<std::string> linked_;
};

// Fresh for every header read, skip and test.
struct CallbackData {
  GrowBuffer* sink = nullptr;  // set while testing an entry
  bool overflow = false;       // more data came than the header announced
  Channel* channel = nullptr;
  Volumes* volumes = nullptr;
};

std::string narrow_name(const wchar_t* wide, std::size_t max);

int CALLBACK on_message(UINT msg, LPARAM user, LPARAM p1, LPARAM p2) {
  auto* data = reinterpret_cast<CallbackData*>(user);
  switch (msg) {
    case UCM_PROCESSDATA:
      if (data->channel) data->channel->beat();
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
    case UCM_CHANGEVOLUMEW:
      if (p2 != RAR_VOL_ASK) return 0;
      // A missing volume stops the library (it then reports code 15).
      return data->volumes && data->volumes->supply(narrow_name(reinterpret_cast<const wchar_t*>(p1), 2048)) ? 0 : -1;
    default:
      return 0;
  }
}

std::string narrow_name(const wchar_t* wide, std::size_t max) {
  std::string out;
  for (std::size_t i = 0; wide && i < max && wide[i]; ++i) {
    base::append_utf8(out, static_cast<char32_t>(wide[i]));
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

// The whole read, in the child; every outcome goes to `channel`.
void read_rar_in_child(int fd, const std::string& path, const std::string& display,
                       const std::optional<std::string>& password, const ArchiveReadOptions& options,
                       const std::string& link_folder, Channel& channel) {
  // Names and passwords go through the C library's conversions: UTF-8 here.
  Utf8LocaleScope locale;
  Volumes volumes(folder_of(path), link_folder);
  std::string first = volumes.link(fd, base::utf8_lossy(base_of(path)));
  if (first.empty()) return channel.failed(kChildFailed);
  std::wstring wide = to_wide(first);
  RAROpenArchiveDataEx open{};
  open.ArcNameW = wide.data();
  open.OpenMode = RAR_OM_EXTRACT;
  Handle archive(RAROpenArchiveEx(&open));
  if (!archive.get() || open.OpenResult != 0) {
    archive.close();
    return channel.failed(error_text(static_cast<int>(open.OpenResult), Phase::open, false, display));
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
    return channel.failed(fmt::format(
        "{} เป็นส่วนต่อของไฟล์ RAR หลายส่วน: ต้องมีไฟล์ส่วนแรก (.part1.rar) อยู่ในโฟลเดอร์เดียวกัน", display));
  }

  std::size_t listed = 0;
  // False (after reporting the end) when the budget is full.
  auto add = [&](const ArchiveEntry& e) {
    if (listed >= options.max_entries) {
      channel.done(true);
      return false;
    }
    channel.entry(e);
    ++listed;
    return true;
  };
  std::uint64_t total = 0;
  auto header = std::make_unique<RARHeaderDataEx>();
  auto fresh = [&](GrowBuffer* sink) {
    CallbackData d;
    d.sink = sink;
    d.channel = &channel;
    d.volumes = &volumes;
    return d;
  };
  auto skip = [&](bool hint) {
    CallbackData data = fresh(nullptr);
    RARSetCallback(archive.get(), on_message, reinterpret_cast<LPARAM>(&data));
    int r = RARProcessFileW(archive.get(), RAR_SKIP, nullptr, nullptr);
    if (r == 0) return true;
    archive.close();
    channel.failed(error_text(r, Phase::process, hint, display));
    return false;
  };

  for (;;) {
    CallbackData data = fresh(nullptr);
    RARSetCallback(archive.get(), on_message, reinterpret_cast<LPARAM>(&data));
    *header = RARHeaderDataEx{};
    int r = RARReadHeaderEx(archive.get(), header.get());
    channel.beat();
    if (r == ERAR_END_ARCHIVE) return channel.done(false);
    if (r != 0) {
      archive.close();
      return channel.failed(error_text(r, Phase::read, encrypted_headers && password, display));
    }
    std::string name = narrow_name(header->FileNameW, 1024);
    std::uint64_t size = header->UnpSize + (static_cast<std::uint64_t>(header->UnpSizeHigh) << 32);
    bool hint = password && ((header->Flags & RHDF_ENCRYPTED) || encrypted_headers);
    if (header->Flags & RHDF_DIRECTORY) {
      if (!skip(hint)) return;
      continue;
    }
    auto name_listed = options.entry_name(name);
    total = saturating_add(total, size);
    if (total > options.max_total_size) return channel.failed(too_large_text(display, options.max_total_size));
    if (!name_listed) {
      if (!skip(hint)) return;
      continue;
    }
    if (size > options.max_entry_size) {
      if (!add({*name_listed, std::nullopt, entry_too_large_text(display)})) return;
      if (!skip(hint)) return;
      continue;
    }
    GrowBuffer buffer(static_cast<std::size_t>(size));
    CallbackData test = fresh(&buffer);
    RARSetCallback(archive.get(), on_message, reinterpret_cast<LPARAM>(&test));
    r = RARProcessFileW(archive.get(), RAR_TEST, nullptr, nullptr);
    if (r != 0) {
      archive.close();
      if (test.overflow) {
        return channel.failed(
            fmt::format("อ่านไฟล์ {} ไม่ได้: {}", display, "Unpacked data exceeds the size in its header"));
      }
      return channel.failed(error_text(r, Phase::process, hint, display));
    }
    if (options.keep_entry(buffer.span())) {
      if (!add({*name_listed, buffer.take(), {}})) return;
    }
  }
}

// --- this process's side ----------------------------------------------------

// A private folder for the child's links, removed with everything in it.
class LinkFolder {
 public:
  LinkFolder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/clv-rar-XXXXXX";
    if (::mkdtemp(pattern.data())) path_ = pattern;
  }
  ~LinkFolder() {
    if (path_.empty()) return;
    if (DIR* d = ::opendir(path_.c_str())) {
      while (dirent* e = ::readdir(d)) {
        std::string_view n = e->d_name;
        if (n != "." && n != "..") ::unlinkat(::dirfd(d), e->d_name, 0);
      }
      ::closedir(d);
    }
    ::rmdir(path_.c_str());
  }
  LinkFolder(const LinkFolder&) = delete;
  LinkFolder& operator=(const LinkFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The entries' bytes may need 1.5 times their size while they grow; the
// library's dictionary and window take up to about a gigabyte more.
std::uint64_t child_memory(const ArchiveReadOptions& options) {
  return options.max_entry_size + options.max_entry_size / 2 + (std::uint64_t(3) << 29);
}

template <class T>
bool read_value(ChildProcess& child, T& v) {
  return child.read(&v, sizeof v);
}

// Reads the child's messages into a listing, checking each against the
// limits (what comes over the pipe is not trusted more than the archive).
Result<ArchiveListing> receive_listing(ChildProcess& child, const ArchiveReadOptions& options) {
  ArchiveListing listing;
  std::uint64_t total = 0;
  for (;;) {
    std::uint8_t m = 0;
    if (!read_value(child, m)) return fail(kChildFailed);
    switch (m) {
      case kBeat:
        continue;
      case kDone: {
        std::uint8_t truncated = 0;
        if (!read_value(child, truncated)) return fail(kChildFailed);
        listing.truncated = truncated != 0;
        child.finish();
        return listing;
      }
      case kFailed: {
        std::uint32_t len = 0;
        if (!read_value(child, len) || len > kMaxText) return fail(kChildFailed);
        std::string text(len, '\0');
        if (!child.read(text.data(), len)) return fail(kChildFailed);
        child.finish();
        return fail(std::move(text));
      }
      case kEntry: {
        std::uint32_t name_len = 0;
        if (!read_value(child, name_len) || name_len > kMaxText) return fail(kChildFailed);
        ArchiveEntry e;
        e.name.resize(name_len);
        std::uint8_t has_bytes = 0;
        std::uint64_t len = 0;
        if (!child.read(e.name.data(), name_len) || !read_value(child, has_bytes) || !read_value(child, len)) {
          return fail(kChildFailed);
        }
        if (listing.entries.size() >= options.max_entries) return fail(kChildFailed);
        if (has_bytes) {
          total = saturating_add(total, len);
          if (len > options.max_entry_size || total > options.max_total_size) return fail(kChildFailed);
          // One buffer of the announced size, its pages mapped before the bytes arrive.
          GrowBuffer buffer(static_cast<std::size_t>(len), static_cast<std::size_t>(len));
          std::size_t space = 0;
          std::uint8_t* dst = len ? buffer.room(space) : nullptr;
          if (len && (space != len || !child.read(dst, space))) return fail(kChildFailed);
          buffer.commit(space);
          e.bytes = buffer.take();
        } else {
          if (len > kMaxText) return fail(kChildFailed);
          e.error.resize(static_cast<std::size_t>(len));
          if (!child.read(e.error.data(), e.error.size())) return fail(kChildFailed);
        }
        listing.entries.push_back(std::move(e));
        continue;
      }
      default:
        return fail(kChildFailed);
    }
  }
}

}  // namespace

Result<ArchiveListing> read_rar(int fd, const std::string& path, const std::string& display,
                                const std::optional<std::string>& password, const ArchiveReadOptions& options,
                                const ChildLimits* limits_override) {
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  if (password && password->find('\0') != std::string::npos) return fail("ZIP_WRONG_PASSWORD");
  LinkFolder links;
  if (links.path().empty()) return fail(kChildFailed);
  ChildLimits limits;
  limits.memory = child_memory(options);
  if (limits_override) limits = *limits_override;
  auto child = ChildProcess::start(
      [&](ChildWriter& out) {
        Channel channel(out);
        read_rar_in_child(fd, path, display, password, options, links.path(), channel);
      },
      limits, {fd});
  if (!child) return fail(kChildFailed);
  return receive_listing(**child, options);
}

}  // namespace clv::archive::detail

namespace clv::archive {

std::optional<unsigned> rar_archive_flags(const std::string& path, bool follow_links) {
  ChildLimits limits;
  limits.idle = std::chrono::seconds(10);
  limits.total = std::chrono::seconds(20);
  limits.memory = std::uint64_t(1) << 30;
  auto child = ChildProcess::start(
      [&](ChildWriter& out) {
        detail::Channel channel(out);
        int fd = detail::open_regular(path, follow_links);
        if (fd < 0) return channel.failed("");
        Utf8LocaleScope locale;
        std::wstring wide = to_wide(fmt::format("/proc/self/fd/{}", fd));
        RAROpenArchiveDataEx data{};
        data.ArcNameW = wide.data();
        data.OpenMode = RAR_OM_LIST;
        HANDLE h = RAROpenArchiveEx(&data);
        if (!h) return channel.failed("");
        unsigned result = data.OpenResult;
        unsigned flags = data.Flags;
        RARCloseArchive(h);
        if (result != 0) return channel.failed("");
        channel.flags(flags);
      },
      limits);
  if (!child) return std::nullopt;
  std::uint8_t m = 0;
  std::uint32_t flags = 0;
  if (!(*child)->read(&m, 1) || m != detail::kFlags || !(*child)->read(&flags, sizeof flags)) return std::nullopt;
  (*child)->finish();
  return flags;
}

}  // namespace clv::archive
