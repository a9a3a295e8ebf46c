// The command table. Each subsystem's commands are routed here once they exist;
// any other name is left to the framework, which answers "Command {} not found".
#include <array>

#include "dimse/commands.h"
#include "dimse/query.h"
#include "dimse/received_store.h"
#include "dimse/receiver.h"
#include "app/commands.h"
#include "app/dispatcher_commands.h"
#include "app/lifecycle.h"
#include "windows/window_commands.h"
#include "improve/sending.h"
#include "improve/status.h"
#include "online/feedback.h"
#include "pacs/commands.h"
#include "archive/commands.h"
#include "scan/scan_commands.h"
#include "update/commands.h"
#include "archive/zip_commands.h"
#include "movie/commands.h"

namespace clv::app {

namespace {

// Each helper fills exactly one of the two function slots, which is how run_route tells them
// apart: a non-null sync pointer makes the route sync.
constexpr Route sync(std::string_view name, SyncCommand fn) { return Route{name, fn, nullptr}; }
// [[maybe_unused]] keeps the compiler quiet about this helper should the table hold no async
// entry.
[[maybe_unused]] constexpr Route async(std::string_view name, AsyncCommand fn) { return Route{name, nullptr, fn}; }

// Names are matched by exact bytes, in this order, so a duplicated name would only ever reach its
// first entry. find_route rejects names shorter than 8 or longer than 19 bytes before searching,
// so every name here must fit that range, from quit_app up to update_start_prompt. Sync entries
// run on the main thread inside the dispatcher call; async entries become runtime tasks.
// restart_app is sync and ends the process inside the call, so its call never gets an answer.
constexpr std::array kRoutes = {
    // lifecycle
    sync("quit_app", quit_app),
    sync("restart_app", restart_app),
    sync("program_file", program_file),
    sync("open_guide", open_guide),
    // viewer windows
    async("new_window", windows::new_window),
    async("second_window", windows::second_window),
    async("start_windows", windows::start_windows),
    async("extended_desktop", windows::extended_desktop),
    sync("open_windows", windows::open_windows),
    // in the dispatcher
    sync("take_opened", take_opened),
    sync("update_start_prompt", update_start_prompt),
    sync("dimse_take_received", dimse::dimse_take_received),
    // local files, folders and archives
    async("find_dicom_files", scan::find_dicom_files),
    async("zip_entry", archive::zip_entry),
    async("archive_open", archive::archive_open),
    async("archive_entry", archive::archive_entry),
    sync("archive_close", archive::archive_close),
    // DICOM networking
    async("dimse_echo", dimse::dimse_echo),
    async("dimse_studies", dimse::dimse_studies),
    async("dimse_series", dimse::dimse_series),
    async("dimse_image", dimse::dimse_image),
    async("dimse_send", dimse::dimse_send),
    sync("dimse_listen", dimse::dimse_listen),
    sync("dimse_received", dimse::dimse_received),
    sync("dimse_forget", dimse::dimse_forget),
    // PACS through the HTTP gateway
    async("pacs_studies", pacs::pacs_studies),
    async("pacs_series", pacs::pacs_series),
    async("pacs_image", pacs::pacs_image),
    // movies made from the page's frames
    async("movie_start", movie::movie_start),
    async("movie_frame", movie::movie_frame),
    async("movie_finish", movie::movie_finish),
    sync("movie_cancel", movie::movie_cancel),
    // usage statistics
    sync("improve_status", improve::improve_status),
    sync("improve_told", improve::improve_told),
    sync("improve_set", improve::improve_set),
    sync("improve_count", improve::improve_count),
    sync("improve_error", improve::improve_error),
    sync("improve_preview", improve::improve_preview),
    async("improve_send", improve::improve_send),
    async("improve_forget", improve::improve_forget),
    // the maker's server: feedback and updates
    async("feedback_send", online::feedback_send),
    async("update_check", update::update_check),
    async("update_install", update::update_install),
};

}  // namespace

// The table is constexpr static data, so the span stays valid for the whole run and find_route can
// return pointers into it.
std::span<const Route> routes() { return kRoutes; }

}  // namespace clv::app
