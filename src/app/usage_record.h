// The usage record of this run, as the setup hook prepares it.
#pragma once

#include <filesystem>
#include <string>

namespace clv::app {

// Loads improve.json from the data folder, counts "unclean" when the last
// run did not end cleanly, marks this run as running and saves, publishes
// the store, records a crash the last run left a marker of, and installs the
// panic hook. False (and no usage record this run) when another process
// holds the record.
bool start_usage_record(const std::filesystem::path& data_dir, const std::string& app_version);

}  // namespace clv::app
