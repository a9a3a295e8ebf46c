// C-FIND answers as the client keeps them, bounded by the bytes they take: an
// answer's data set is limited as it arrives, before it is held, and of each
// answer only the texts of the keys asked for are kept, counted against what
// one command may hold. No count of answers is limited: a series of tens of
// thousands of instances lists as any other.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcxfer.h>

#include "dimse/message.h"
#include "ipc/result.h"

namespace clv::dimse {

// One answer's data set: a real one is a few hundred bytes.
inline constexpr std::size_t kMaxAnswerDataSet = std::size_t{16} << 20;
// What the answers of one command may hold in all: some 300,000 instances.
inline constexpr std::size_t kMaxHeldAnswers = std::size_t{64} << 20;

struct QueryKey {
  std::uint16_t group;
  std::uint16_t element;
  const char* vr;
  std::string value;
  // A key sent with a value whose answer is read too (a return key always is).
  bool read_back = false;
};

// The texts (element_text) of the keys an answer is read for.
class FindAnswer {
 public:
  FindAnswer() = default;
  FindAnswer(DcmDataset& answer, const std::vector<QueryKey>& keys);
  // Empty when the answer has no value or the key was not read.
  const std::string& text(std::uint16_t group, std::uint16_t element) const;
  // Its memory: the record, its table and the texts' own buffers.
  std::size_t held_bytes() const;

 private:
  std::vector<std::pair<std::uint32_t, std::string>> texts_;
};

// The bytes the answers of one command have taken, never given back.
class AnswerBudget {
 public:
  explicit AnswerBudget(std::size_t limit = kMaxHeldAnswers) : limit_(limit) {}
  bool take(std::size_t n);
  std::size_t used() const { return used_; }
  std::size_t limit() const { return limit_; }

 private:
  std::size_t limit_;
  std::size_t used_ = 0;
};

// "PACS ส่งผลการค้นหามาใหญ่ผิดปกติ…" and "ผลการค้นหาจาก PACS ใหญ่เกิน…", each
// with what the user can do about it.
std::string answer_too_large_text();
std::string answers_too_large_text(const AnswerBudget& budget);

// For a C-FIND exchange: a C-FIND-RSP's data set is kept up to
// kMaxAnswerDataSet and ends the association beyond it; any other message's
// data set is read and dropped.
DataPlanner find_answer_planner();

// Decodes one answer (a deflated one inflated to kMaxAnswerDataSet at most),
// its text in UTF-8 as declared; the failure is the reader's text.
Result<FindAnswer> read_find_answer(std::span<const std::uint8_t> data_set, E_TransferSyntax xfer,
                                    const std::vector<QueryKey>& keys);

}  // namespace clv::dimse
