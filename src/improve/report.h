// The monthly usage report and the rules for which months are due.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "improve/record.h"
#include "ipc/call.h"

namespace clv::improve {

// Reports start 7 days after the notice was first shown.
inline constexpr std::uint64_t kDaysBeforeFirstReport = 7;

// {action, client, counts, errors, month, platform, version} of one month:
// only counted keys and well-formed error keys go out.
ipc::Json build_usage_report(const std::string& client, const std::string& month, const Month& record);

// An error key as error_record_key writes it for one of the known names.
bool is_reported_error_key(std::string_view key);

// The finished months due for sending on `today` (a day number), in order;
// none before the notice is 7 days old or when statistics are off.
std::vector<std::string> months_to_send(const Stored& record, const std::string& this_month, std::uint64_t today);

// Adds `client` to the ids awaiting deletion unless it is the current id or
// already there; true when added. The caller holds the store's lock.
bool remember_forget_id(Stored& record, const std::string& client);

}  // namespace clv::improve
