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
  explicit Bytes(std::vector<std::uint8_t> data)
      : buf_(std::make_shared<const std::vector<std::uint8_t>>(std::move(data))), len_(buf_->size()) {}
  Bytes(std::shared_ptr<const std::vector<std::uint8_t>> buf, std::size_t offset, std::size_t length)
      : buf_(std::move(buf)), off_(offset), len_(length) {}

  const std::uint8_t* data() const { return buf_ ? buf_->data() + off_ : nullptr; }
  std::size_t size() const { return len_; }
  bool empty() const { return len_ == 0; }
  std::span<const std::uint8_t> span() const { return {data(), len_}; }
  // The buffer this slice shares (kept alive as long as the slice).
  const std::shared_ptr<const std::vector<std::uint8_t>>& buffer() const { return buf_; }

 private:
  std::shared_ptr<const std::vector<std::uint8_t>> buf_;
  std::size_t off_ = 0;
  std::size_t len_ = 0;
};

}  // namespace clv
