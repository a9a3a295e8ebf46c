// The tar and gzip path of read_archive: one forward stream from the open
// file, through a gzip decoder when the file is gzip, through a counter that
// stops the whole stream at the unpacked-size limit.
#include <unistd.h>
#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <memory>

#include "base/text.h"
#include "archive/reader_internal.h"
#include "archive/grow_buffer.h"

namespace clv::archive::detail {

namespace {

// A forward byte stream; 0 is its end, a failure carries a text.
class Reader {
 public:
  virtual ~Reader() = default;
  virtual Result<std::size_t> read(std::uint8_t* dst, std::size_t n) = 0;
};

// Reads until `n` bytes or the end; how many came.
Result<std::size_t> read_full(Reader& r, std::uint8_t* dst, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    auto k = r.read(dst + got, n - got);
    if (!k) return k.error();
    if (*k == 0) break;
    got += *k;
  }
  return got;
}

class FileReader : public Reader {
 public:
  explicit FileReader(int fd) : fd_(fd) {}
  ~FileReader() override { ::close(fd_); }
  Result<std::size_t> read(std::uint8_t* dst, std::size_t n) override {
    if (pos_ == len_) {
      // Large reads bypass the buffer.
      if (n >= sizeof buf_) return raw(dst, n);
      auto k = raw(buf_, sizeof buf_);
      if (!k) return k.error();
      pos_ = 0;
      len_ = *k;
      if (len_ == 0) return std::size_t{0};
    }
    std::size_t k = std::min(n, len_ - pos_);
    std::memcpy(dst, buf_ + pos_, k);
    pos_ += k;
    return k;
  }

 private:
  Result<std::size_t> raw(std::uint8_t* dst, std::size_t n) {
    for (;;) {
      ssize_t k = ::read(fd_, dst, n);
      if (k >= 0) return static_cast<std::size_t>(k);
      if (errno != EINTR) return fail(std::strerror(errno));
    }
  }
  int fd_;
  std::uint8_t buf_[8192];
  std::size_t pos_ = 0, len_ = 0;
};

// Every gzip member in turn, each checked against its CRC-32 and length.
// ISA-L's inflate: several times zlib's speed, same stream semantics.
class GzipReader : public Reader {
 public:
  explicit GzipReader(Reader& inner) : inner_(inner), in_(new std::uint8_t[kIn]) { start_member(nullptr, 0); }

  // The file ended inside a member (its data or its trailer): what came
  // before is whole, what the member still held is missing.
  bool cut() const { return cut_; }
  // From now on, bytes after a member that do not start another member end
  // the stream, as gzip ignores them (a tar archive read to its end marker
  // still has every trailer checked; what was appended to the file is not
  // gzip data).
  void end_at_foreign_bytes() { foreign_ends_ = true; }

  Result<std::size_t> read(std::uint8_t* dst, std::size_t n) override {
    if (done_ || n == 0) return std::size_t{0};
    const auto want = static_cast<std::uint32_t>(std::min<std::size_t>(n, 1u << 30));
    s_->next_out = dst;
    s_->avail_out = want;
    while (s_->avail_out == want) {
      if (s_->block_state == ISAL_BLOCK_FINISH) {
        if (auto next = next_member(); !next) return next.error();
        if (done_) break;
        continue;
      }
      bool input_ended = false;
      if (s_->avail_in == 0) {
        auto k = inner_.read(in_.get(), kIn);
        if (!k) return k.error();
        // The decoder may still hold output of input it has taken in (it
        // decodes ahead into its own buffer): only what it no longer gives
        // is missing.
        input_ended = *k == 0;
        s_->next_in = in_.get();
        s_->avail_in = static_cast<std::uint32_t>(*k);
      }
      int r = isal_inflate(s_.get());
      if (r != ISAL_DECOMP_OK) return fail(error_text(r));
      if (input_ended && s_->avail_out == want && s_->block_state != ISAL_BLOCK_FINISH) {
        cut_ = true;
        return fail("unexpected end of gzip data");
      }
    }
    return static_cast<std::size_t>(want - s_->avail_out);
  }

 private:
  static constexpr std::size_t kIn = 256 * 1024;

  static const char* error_text(int r) {
    switch (r) {
      case ISAL_INCORRECT_CHECKSUM: return "incorrect data check";
      case ISAL_INVALID_WRAPPER: return "incorrect header check";
      case ISAL_UNSUPPORTED_METHOD: return "unknown compression method";
      case ISAL_INVALID_LOOKBACK: return "invalid distance too far back";
      case ISAL_INVALID_SYMBOL: return "invalid code";
      default: return "invalid block";
    }
  }

  // A fresh decoder for the next member; initialising clears the input and
  // output positions, so they are carried over.
  void start_member(std::uint8_t* next_in, std::uint32_t avail_in) {
    std::uint8_t* next_out = s_->next_out;
    std::uint32_t avail_out = s_->avail_out;
    isal_inflate_init(s_.get());
    s_->crc_flag = ISAL_GZIP;
    s_->next_in = next_in;
    s_->avail_in = avail_in;
    s_->next_out = next_out;
    s_->avail_out = avail_out;
  }

  // After a member: another one follows, or the stream ends (zero padding
  // after the last member is tolerated, as gzip does).
  Status next_member() {
    bool ended = false;
    for (;;) {
      while (s_->avail_in > 0 && *s_->next_in == 0) {
        ++s_->next_in;
        --s_->avail_in;
        padding_ = true;
      }
      // The two signature bytes decide, once both are in (or the file ends).
      if (s_->avail_in >= 2 || (s_->avail_in == 1 && ended)) {
        bool member = !padding_ && s_->avail_in >= 2 && s_->next_in[0] == 0x1F && s_->next_in[1] == 0x8B;
        if (!member && foreign_ends_) {
          done_ = true;
          return done();
        }
        if (padding_) return fail("trailing data after gzip data");
        start_member(s_->next_in, s_->avail_in);
        return done();
      }
      // A lone byte waits at the front of the buffer for the next read.
      std::uint32_t held = s_->avail_in;
      if (held) in_[0] = *s_->next_in;
      auto k = inner_.read(in_.get() + held, kIn - held);
      if (!k) return k.error();
      if (*k == 0) {
        if (held == 0) {
          done_ = true;
          return done();
        }
        ended = true;
      }
      s_->next_in = in_.get();
      s_->avail_in = held + static_cast<std::uint32_t>(*k);
    }
  }

  Reader& inner_;
  std::unique_ptr<std::uint8_t[]> in_;
  std::unique_ptr<inflate_state> s_ = std::make_unique<inflate_state>();
  bool done_ = false;
  bool padding_ = false;
  bool cut_ = false;
  bool foreign_ends_ = false;
};

// Stops the stream at a limit: reading past it sets `exceeded` and fails.
class SizeLimitedReader : public Reader {
 public:
  SizeLimitedReader(Reader& inner, std::uint64_t limit, bool& exceeded)
      : inner_(inner), remaining_(limit), exceeded_(exceeded) {}
  Result<std::size_t> read(std::uint8_t* dst, std::size_t n) override {
    if (remaining_ > 0) {
      auto k = inner_.read(dst, static_cast<std::size_t>(std::min<std::uint64_t>(n, remaining_)));
      if (k) remaining_ -= *k;
      return k;
    }
    std::uint8_t probe;
    auto k = inner_.read(&probe, 1);
    if (!k) return k.error();
    if (*k == 0) return std::size_t{0};
    exceeded_ = true;
    return fail("unpacked size limit");
  }

 private:
  Reader& inner_;
  std::uint64_t remaining_;
  bool& exceeded_;
};

// The head already read, then the rest of the stream.
class HeadThenReader : public Reader {
 public:
  HeadThenReader(const std::vector<std::uint8_t>& head, Reader& rest) : head_(head), rest_(rest) {}
  Result<std::size_t> read(std::uint8_t* dst, std::size_t n) override {
    if (pos_ < head_.size()) {
      std::size_t k = std::min(n, head_.size() - pos_);
      std::memcpy(dst, head_.data() + pos_, k);
      pos_ += k;
      return k;
    }
    return rest_.read(dst, n);
  }

 private:
  const std::vector<std::uint8_t>& head_;
  Reader& rest_;
  std::size_t pos_ = 0;
};

constexpr std::size_t kBlock = 512;

// Reads the stream through to its end, keeping nothing.
Status read_to_end(Reader& r) {
  constexpr std::size_t kSink = 256 * 1024;
  auto sink = std::make_unique_for_overwrite<std::uint8_t[]>(kSink);
  for (;;) {
    auto k = r.read(sink.get(), kSink);
    if (!k) return k.error();
    if (*k == 0) return done();
  }
}

// The header checksum: all 512 bytes summed with the checksum field as spaces.
bool checksum_holds(const std::uint8_t* h, bool also_signed) {
  std::string field = base::utf8_lossy(std::string_view(reinterpret_cast<const char*>(h + 148), 8));
  auto strip = [](char c) { return c == '\0' || c == ' '; };
  while (!field.empty() && strip(field.front())) field.erase(field.begin());
  while (!field.empty() && strip(field.back())) field.pop_back();
  if (field == "+" || field == "-" || field.empty()) return false;
  if (field[0] == '+') field.erase(field.begin());
  std::uint64_t stated = 0;
  for (char c : field) {
    if (c < '0' || c > '7') return false;
    stated = stated * 8 + static_cast<unsigned>(c - '0');
    if (stated > UINT32_MAX) return false;
  }
  std::uint32_t sum = 0;
  std::int32_t signed_sum = 0;
  for (std::size_t i = 0; i < kBlock; ++i) {
    std::uint8_t b = (i >= 148 && i < 156) ? ' ' : h[i];
    sum += b;
    signed_sum += static_cast<std::int8_t>(b);
  }
  return sum == stated || (also_signed && static_cast<std::uint32_t>(signed_sum) == stated);
}

bool is_tar_header(const std::vector<std::uint8_t>& head) {
  if (head.size() != kBlock || head[0] == 0) return false;
  if (std::memcmp(head.data() + 257, "ustar", 5) == 0) return true;
  return checksum_holds(head.data(), false);
}

std::string field_text(const std::uint8_t* p, std::size_t n) {
  std::size_t len = 0;
  while (len < n && p[len]) ++len;
  return std::string(reinterpret_cast<const char*>(p), len);
}

// An octal number field, or the base-256 form GNU tar writes for large values.
std::optional<std::uint64_t> number_field(const std::uint8_t* p, std::size_t n) {
  if (p[0] & 0x80) {
    if (p[0] == 0xFF) return std::nullopt;  // negative
    std::uint64_t v = p[0] & 0x7F;
    for (std::size_t i = 1; i < n; ++i) {
      if (v >> 56) return std::nullopt;
      v = (v << 8) | p[i];
    }
    return v;
  }
  std::size_t i = 0;
  while (i < n && (p[i] == ' ' || p[i] == '\0')) ++i;
  std::uint64_t v = 0;
  bool any = false;
  for (; i < n && p[i] >= '0' && p[i] <= '7'; ++i) {
    if (v >> 60) return std::nullopt;
    v = v * 8 + (p[i] - '0');
    any = true;
  }
  for (; i < n; ++i) {
    if (p[i] != ' ' && p[i] != '\0') return std::nullopt;
  }
  if (!any) return std::uint64_t{0};
  return v;
}

struct TarEntry {
  char type = 0;
  std::string path;
  std::uint64_t size = 0;
};

class TarReader : public Reader {
 public:
  explicit TarReader(Reader& in) : in_(in) {}

  // The next entry; none at the end of the archive.
  Result<std::optional<TarEntry>> next() {
    if (auto s = skip_rest(); !s) return s.error();
    std::optional<std::string> long_name, pax_path;
    std::optional<std::uint64_t> pax_size;
    for (;;) {
      std::uint8_t h[kBlock];
      auto got = read_full(in_, h, kBlock);
      if (!got) return got.error();
      if (*got == 0) return std::optional<TarEntry>();
      if (*got < kBlock) return fail("unexpected end of tar archive");
      if (std::all_of(h, h + kBlock, [](std::uint8_t b) { return b == 0; })) return std::optional<TarEntry>();
      if (!checksum_holds(h, true)) return fail("tar header checksum mismatch");
      char type = static_cast<char>(h[156]);
      auto size = number_field(h + 124, 12);
      if (!size) return fail("invalid size in tar header");
      if (type == 'L' || type == 'x' || type == 'g' || type == 'K') {
        if (*size > kMaxMeta) return fail("tar extended header too large");
        std::string meta(static_cast<std::size_t>(*size), '\0');
        auto k = read_full(in_, reinterpret_cast<std::uint8_t*>(meta.data()), meta.size());
        if (!k) return k.error();
        if (*k < meta.size()) return fail("unexpected end of tar archive");
        if (auto s = skip_bytes(padding(*size)); !s) return s.error();
        if (type == 'L') long_name = meta.substr(0, meta.find('\0'));
        if (type == 'x') {
          if (auto s = parse_pax(meta, pax_path, pax_size); !s) return s.error();
        }
        continue;
      }
      TarEntry e;
      e.type = type;
      if (pax_path) {
        e.path = *pax_path;
      } else if (long_name) {
        e.path = *long_name;
      } else {
        e.path = field_text(h, 100);
        if (std::memcmp(h + 257, "ustar\0", 6) == 0) {
          std::string prefix = field_text(h + 345, 155);
          if (!prefix.empty()) e.path = prefix + "/" + e.path;
        }
      }
      e.size = pax_size.value_or(*size);
      // Links, devices, folders and FIFOs carry no data whatever their size says.
      bool has_data = !(type >= '1' && type <= '6');
      if (type == 'S' && h[482]) {
        // Old GNU sparse entries may be followed by more sparse maps.
        for (;;) {
          std::uint8_t ext[kBlock];
          auto k = read_full(in_, ext, kBlock);
          if (!k) return k.error();
          if (*k < kBlock) return fail("unexpected end of tar archive");
          if (!ext[504]) break;
        }
      }
      remaining_ = has_data ? e.size : 0;
      pad_ = has_data ? padding(e.size) : 0;
      return std::optional<TarEntry>(std::move(e));
    }
  }

  // The current entry's data; 0 at its end. A short archive is a failure.
  Result<std::size_t> read(std::uint8_t* dst, std::size_t n) override {
    if (remaining_ == 0) return std::size_t{0};
    auto k = in_.read(dst, static_cast<std::size_t>(std::min<std::uint64_t>(n, remaining_)));
    if (!k) return k.error();
    if (*k == 0) return fail("unexpected end of tar archive");
    remaining_ -= *k;
    return *k;
  }

 private:
  static constexpr std::uint64_t kMaxMeta = 1 << 20;
  static std::uint64_t padding(std::uint64_t size) { return (kBlock - size % kBlock) % kBlock; }

  // Data that is not kept streams through one buffer, large enough that the
  // decoder works in big steps.
  Status skip_bytes(std::uint64_t n) {
    if (n > 0 && !sink_) sink_.reset(new std::uint8_t[kSink]);
    while (n > 0) {
      auto k = in_.read(sink_.get(), static_cast<std::size_t>(std::min<std::uint64_t>(n, kSink)));
      if (!k) return k.error();
      if (*k == 0) return fail("unexpected end of tar archive");
      n -= *k;
    }
    return done();
  }
  Status skip_rest() {
    auto s = skip_bytes(remaining_ + pad_);
    remaining_ = pad_ = 0;
    return s;
  }

  static Status parse_pax(const std::string& meta, std::optional<std::string>& path, std::optional<std::uint64_t>& size) {
    std::size_t i = 0;
    while (i < meta.size()) {
      auto space = meta.find(' ', i);
      if (space == std::string::npos) return fail("damaged tar extended header");
      std::uint64_t len = 0;
      for (std::size_t k = i; k < space; ++k) {
        if (meta[k] < '0' || meta[k] > '9' || len > meta.size()) return fail("damaged tar extended header");
        len = len * 10 + static_cast<unsigned>(meta[k] - '0');
      }
      if (len <= space - i || i + len > meta.size() || meta[i + len - 1] != '\n') {
        return fail("damaged tar extended header");
      }
      std::string record = meta.substr(space + 1, i + len - 1 - (space + 1));
      auto eq = record.find('=');
      if (eq != std::string::npos) {
        std::string key = record.substr(0, eq), value = record.substr(eq + 1);
        if (key == "path") path = value;
        if (key == "size") {
          std::uint64_t v = 0;
          if (value.empty()) return fail("damaged tar extended header");
          for (char c : value) {
            if (c < '0' || c > '9' || v > UINT64_MAX / 10 - 9) return fail("damaged tar extended header");
            v = v * 10 + static_cast<unsigned>(c - '0');
          }
          size = v;
        }
      }
      i += len;
    }
    return done();
  }

  static constexpr std::size_t kSink = 256 * 1024;

  Reader& in_;
  std::unique_ptr<std::uint8_t[]> sink_;
  std::uint64_t remaining_ = 0;
  std::uint64_t pad_ = 0;
};

}  // namespace

Result<ArchiveListing> read_tar_or_gzip(int fd, bool gzip, const std::string& display, const ArchiveReadOptions& options) {
  FileReader file(fd);
  std::optional<GzipReader> gunzip;
  if (gzip) gunzip.emplace(file);
  Reader& unpacked = gzip ? static_cast<Reader&>(*gunzip) : file;
  bool exceeded = false;
  SizeLimitedReader limited(unpacked, options.max_total_size, exceeded);
  auto read_error = [&](const Failure& f) {
    if (exceeded) return fail(too_large_text(display, options.max_total_size));
    return fail(fmt::format("อ่านไฟล์ {} ไม่ได้: {}", display, f.text));
  };

  std::vector<std::uint8_t> head(kBlock);
  auto got = read_full(limited, head.data(), head.size());
  if (!got) return read_error(got.error());
  head.resize(*got);

  ArchiveListing listing;
  if (is_tar_header(head)) {
    HeadThenReader stream(head, limited);
    TarReader tar(stream);
    // A gzip file cut short keeps the entries that were whole before the
    // cut, as GNU tar lists them; damage is a failure wherever it lies.
    auto tar_error = [&](const Failure& f) -> Result<ArchiveListing> {
      if (gunzip && gunzip->cut() && !exceeded && !listing.entries.empty()) return std::move(listing);
      return read_error(f);
    };
    for (;;) {
      auto next = tar.next();
      if (!next) return tar_error(next.error());
      // The end marker ends the archive, as it does for tar itself: bytes
      // after it are not entries. The gzip data is still read to its end, so
      // that every member's trailer the file holds is checked: a changed
      // byte anywhere fails, one of a stored block included.
      if (!*next) {
        if (!gzip) return listing;
        gunzip->end_at_foreign_bytes();
        if (auto rest = read_to_end(limited); !rest) {
          if (gunzip->cut() && !exceeded) return listing;  // what was cut lay past the last entry
          return read_error(rest.error());
        }
        return listing;
      }
      const TarEntry& entry = **next;
      if (entry.type != '\0' && entry.type != '0') continue;
      auto name = options.entry_name(base::utf8_lossy(entry.path));
      if (!name) continue;
      std::uint8_t first[132];
      auto k = read_full(tar, first, static_cast<std::size_t>(std::min<std::uint64_t>(entry.size, sizeof first)));
      if (!k) return tar_error(k.error());
      if (!options.keep_entry(std::span<const std::uint8_t>(first, *k))) continue;
      ArchiveEntry out{*name, std::nullopt, {}};
      if (entry.size > options.max_entry_size) {
        out.error = entry_too_large_text(display);
      } else {
        GrowBuffer buffer(static_cast<std::size_t>(entry.size));
        buffer.append(first, *k);
        while (!buffer.full()) {
          std::size_t space = 0;
          std::uint8_t* dst = buffer.room(space);
          auto n = tar.read(dst, space);
          if (!n) return tar_error(n.error());
          if (*n == 0) break;
          buffer.commit(*n);
        }
        out.bytes = buffer.take();
      }
      if (!add_entry(listing, std::move(out), options)) return listing;
    }
  }

  if (gzip) {
    std::string stored = display;
    auto slash = stored.rfind('/');
    if (slash != std::string::npos) stored = stored.substr(slash + 1);
    auto name = options.entry_name(stored);
    if (!name) return listing;
    if (!options.keep_entry(head)) return listing;
    std::uint64_t allowed = options.max_entry_size + 1 > head.size() ? options.max_entry_size + 1 - head.size() : 0;
    GrowBuffer buffer(static_cast<std::size_t>(head.size() + allowed));
    buffer.append(head.data(), head.size());
    while (!buffer.full()) {
      std::size_t space = 0;
      std::uint8_t* dst = buffer.room(space);
      auto n = limited.read(dst, space);
      if (!n) return read_error(n.error());
      if (*n == 0) break;
      buffer.commit(*n);
    }
    if (buffer.size() > options.max_entry_size) return fail(too_large_text(display, options.max_entry_size));
    add_entry(listing, {*name, buffer.take(), {}}, options);
    return listing;
  }

  return fail(fmt::format("{} ไม่ใช่ไฟล์ RAR, tar หรือ gzip ที่เปิดได้", display));
}

}  // namespace clv::archive::detail
