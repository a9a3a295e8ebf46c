#include "app/usage_record.h"

#include "improve/calendar.h"
#include "improve/counters.h"
#include "improve/panic_hook.h"
#include "improve/store.h"

namespace clv::app {

bool start_usage_record(const std::filesystem::path& data_dir, const std::string& app_version) {
  auto loaded = improve::open_stats_store(data_dir / "improve.json", app_version);
  if (!loaded) return false;
  improve::StatsStore& s = *loaded->store;
  // Not shared yet: no lock. "day" is not counted here and nothing is dirty.
  if (loaded->was_running)
    (void)improve::bump_month_counter(s.record, "unclean", improve::today_labels().month, s.app_version);
  s.record.running = true;
  (void)improve::save_stats(s);
  improve::publish_stats_store(std::move(loaded->store));
  improve::record_crash_marker(data_dir);
  improve::install_panic_hook(data_dir);
  return true;
}

}  // namespace clv::app
