// Where the usage statistics stand (the status object every window shows),
// the consent steps that change it, and the clv-improve event that carries
// each change to all windows.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "app/commands.h"
#include "improve/record.h"
#include "ipc/call.h"

namespace clv::improve {

inline constexpr std::string_view kStatusEvent = "clv-improve";
inline constexpr std::string_view kSaveFailedText =
    "บันทึกการตั้งค่าลงเครื่องไม่ได้ (ดิสก์เต็มหรือเขียนโฟลเดอร์ไม่ได้): ค่านี้ใช้ได้จนปิดโปรแกรม ครั้งหน้าอาจกลับเป็นค่าเดิม";

// The status object of a record, members in the page's order.
ipc::Json stats_status_of(const Stored& record, const std::string& version);
// The status of the published store (taking its lock), or the never-set-up one.
ipc::Json build_stats_status();
// Builds the status, sends it to every window as clv-improve and returns it.
ipc::Json emit_stats_status(ipc::Host& host);

// 32 lower-case hex digits from 16 bytes of the system's random source;
// empty when that source fails.
std::string new_client_id();

// The notice as shown on this day, and a client id when statistics may run.
// The caller holds the store's lock.
void record_told(Stored& record, const std::string& day, std::uint64_t day_number);
// The user's answer; on also records the notice, off discards every month.
void record_answer(Stored& record, bool on, const std::string& day, std::uint64_t day_number);

app::CommandResult improve_status(ipc::Call& call);
app::CommandResult improve_told(ipc::Call& call);
// Argument `on`.
app::CommandResult improve_set(ipc::Call& call);

}  // namespace clv::improve
