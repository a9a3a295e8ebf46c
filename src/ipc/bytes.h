// Raw bytes answered to the page (images, archive entries). A Bytes value can
// be a slice of a larger shared buffer, so a part of an answer is handed on
// without copying it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace clv {

class Bytes {
 public:
  Bytes() = default;
  explicit Bytes(std::vector<std::uint8_t> data) : Bytes(std::make_shared<const std::vector<std::uint8_t>>(std::move(data))) {}
  explicit Bytes(std::shared_ptr<const std::vector<std::uint8_t>> buf)
      : Bytes(buf, 0, buf ? buf->size() : 0) {}
  Bytes(std::shared_ptr<const std::vector<std::uint8_t>> buf, std::size_t offset, std::size_t length)
      : base_(buf ? buf->data() : nullptr), held_(buf ? buf->capacity() : 0), off_(offset), len_(length) {
    owner_ = std::move(buf);
  }
  // `held` bytes at `base`, valid while `owner` lives (a buffer that was
  // never zero-filled, say).
  Bytes(std::shared_ptr<const void> owner, const std::uint8_t* base, std::size_t held)
      : owner_(std::move(owner)), base_(base), held_(held), len_(held) {}

  const std::uint8_t* data() const { return base_ ? base_ + off_ : nullptr; }
  std::size_t size() const { return len_; }
  bool empty() const { return len_ == 0; }
  std::span<const std::uint8_t> span() const { return {data(), len_}; }

  // A part of these bytes sharing their buffer.
  Bytes slice(std::size_t offset, std::size_t length) const {
    Bytes b = *this;
    b.off_ += offset;
    b.len_ = length;
    return b;
  }
  // What keeping these bytes keeps alive: the whole shared buffer.
  std::size_t held() const { return held_; }
  bool shares_buffer_with(const Bytes& other) const { return owner_ && owner_ == other.owner_; }

 private:
  std::shared_ptr<const void> owner_;
  const std::uint8_t* base_ = nullptr;
  std::size_t held_ = 0;
  std::size_t off_ = 0;
  std::size_t len_ = 0;
};

}  // namespace clv
