/*
 * Keeps each C-FIND answer as a small table of tag and text pairs for the keys read back, and
 * estimates its memory so the caller can charge it to an AnswerBudget. It also supplies the
 * planner that bounds an answer's data set as it arrives, and the Thai messages for both limits.
 * read_find_answer decodes with the same per-answer limit, converts the text to UTF-8, then builds
 * the record.
 */
#include "dimse/find_answers.h"

#include <fmt/format.h>

#include "dimse/charset.h"
#include "dimse/dataset.h"

namespace clv::dimse {

namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;
// What the allocator keeps beside each block it hands out.
constexpr std::size_t kBlockOverhead = 16;

// The group goes in the high half: (0010,0020) becomes 0x00100020.
std::uint32_t tag_of(std::uint16_t group, std::uint16_t element) {
  return static_cast<std::uint32_t>(group) << 16 | element;
}

// A static empty string lets text() return a reference for keys that have no entry.
const std::string& no_text() {
  static const std::string empty;
  return empty;
}

}  // namespace

// The first pass counts the keys that are read (no value, or read_back) so the table is allocated
// once. shrink_to_fit keeps each text's capacity close to its size for held_bytes.
FindAnswer::FindAnswer(DcmDataset& answer, const std::vector<QueryKey>& keys) {
  std::size_t read = 0;
  for (const auto& k : keys) read += k.value.empty() || k.read_back;
  texts_.reserve(read);
  for (const auto& k : keys) {
    if (!k.value.empty() && !k.read_back) continue;
    std::string text = element_text(answer, k.group, k.element);
    text.shrink_to_fit();
    texts_.emplace_back(tag_of(k.group, k.element), std::move(text));
  }
}

// A linear search; with duplicate keys the first entry wins.
const std::string& FindAnswer::text(std::uint16_t group, std::uint16_t element) const {
  const std::uint32_t tag = tag_of(group, element);
  for (const auto& [t, text] : texts_)
    if (t == tag) return text;
  return no_text();
}

// Texts that fit an empty string's own inline capacity cost nothing beyond the table. A longer one
// adds capacity + 1 (terminator) + overhead: 40 bytes of capacity count 57.
std::size_t FindAnswer::held_bytes() const {
  std::size_t n = sizeof(FindAnswer) + texts_.capacity() * sizeof(texts_[0]) + kBlockOverhead;
  const std::string small;
  for (const auto& [tag, text] : texts_)
    if (text.capacity() > small.capacity()) n += text.capacity() + 1 + kBlockOverhead;
  return n;
}

// Written as a subtraction so that used_ + n cannot overflow. used_ never passes limit_, so limit_
// - used_ cannot wrap. A refused take leaves used_ as it was.
bool AnswerBudget::take(std::size_t n) {
  if (n > limit_ - used_) return false;
  used_ += n;
  return true;
}

std::string answer_too_large_text() {
  return fmt::format("PACS ส่งผลการค้นหามาใหญ่ผิดปกติ (เกิน {} MB ต่อรายการ): แจ้งผู้ดูแล PACS ให้ตรวจ",
                     kMaxAnswerDataSet / kMiB);
}

std::string answers_too_large_text(const AnswerBudget& budget) {
  return fmt::format("ผลการค้นหาจาก PACS ใหญ่เกิน {} MB: แจ้งผู้ดูแล PACS ให้ตรวจ", budget.limit() / kMiB);
}

DataPlanner find_answer_planner() {
  return [](const CommandSet& cmd, std::uint8_t) {
    DataPlan plan;
    if (cmd.command_field != field::kCFindRsp) {
      plan.keep = false;
      return plan;
    }
    plan.keep_limit = kMaxAnswerDataSet;
    plan.refuse_beyond = answer_too_large_text();
    return plan;
  };
}

Result<FindAnswer> read_find_answer(std::span<const std::uint8_t> data_set, E_TransferSyntax xfer,
                                    const std::vector<QueryKey>& keys) {
  auto ds = decode_dataset(data_set, xfer, kMaxAnswerDataSet);
  if (!ds) return ds.error();
  answer_text_to_utf8(**ds);
  return FindAnswer(**ds, keys);
}

}  // namespace clv::dimse
