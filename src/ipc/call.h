// The call record of one IPC command, as the dispatcher and the commands see
// it, whatever carried it: the desktop shell's web views or the command-line
// harness. Nothing here needs a display.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "ipc/bytes.h"
#include "ipc/file_range.h"
#include "ipc/result.h"
#include "ipc/states.h"
#include "ipc/windows.h"

namespace clv::ipc {

// Objects keep their members in the order they were written, as the page and
// peers read them.
using Json = nlohmann::ordered_json;

// A successful answer: a JSON value (null for commands that only act), raw
// bytes in memory, or raw bytes that lie in a file (handed on by descriptor
// where the transport can; see `bytes_of` for the others).
using Answer = std::variant<Json, Bytes, FileRange>;

// The bytes of a bytes answer in memory (a file range is read); none for JSON.
inline std::optional<Result<Bytes>> bytes_of(const Answer& answer) {
  if (const auto* b = std::get_if<Bytes>(&answer)) return Result<Bytes>(*b);
  if (const auto* r = std::get_if<FileRange>(&answer)) return r->read();
  return std::nullopt;
}

// Where an answer goes; the transport decides on which thread it lands.
using AnswerSink = std::function<void(Result<Answer>)>;

// The call's answer channel. Copies share one channel, and only the first
// answer given through any copy is delivered.
class Responder {
 public:
  Responder() = default;
  explicit Responder(AnswerSink sink) : state_(std::make_shared<State>(std::move(sink))) {}

  void answer(Result<Answer> result) const {
    if (!state_ || state_->done.exchange(true)) return;
    auto sink = std::move(state_->sink);
    sink(std::move(result));
  }
  void json(Json value) const { answer(Answer(std::move(value))); }
  void bytes(Bytes data) const { answer(Answer(std::move(data))); }
  void file_range(FileRange range) const { answer(Answer(std::move(range))); }
  void fail(std::string text) const { answer(Failure{std::move(text)}); }
  bool answered() const { return state_ && state_->done.load(); }

 private:
  struct State {
    explicit State(AnswerSink s) : sink(std::move(s)) {}
    // A call whose every copy of its channel is gone unanswered still gets
    // one answer, so the page's promise never waits forever.
    ~State() {
      if (!done.exchange(true) && sink) sink(Failure{"the command ended without an answer"});
    }
    std::atomic<bool> done{false};
    AnswerSink sink;
  };
  std::shared_ptr<State> state_;
};

class Host;

// The body of a call: a JSON object of named arguments, or raw bytes.
using Body = std::variant<Json, Bytes>;

struct Call {
  std::string name;
  // The calling window's label, as the transport knows it from the web view
  // that sent the request (never from anything the page says); none when the
  // web view has no window.
  std::optional<std::string> label;
  Body body = Json::object();
  std::map<std::string, std::string> headers;  // names in lower case
  Responder respond;
  Host* host = nullptr;
};

// What commands may ask of the application around them. Every method may be
// called from any thread.
class Host {
 public:
  virtual ~Host() = default;
  // Asks the event loop to end; the process then exits with `code`.
  virtual void exit(int code) = 0;
  // Sends an event to every window, or to the window with `label`.
  virtual void emit(const std::string& event, const Json& payload) = 0;
  virtual void emit_to(const std::string& label, const std::string& event, const Json& payload) = 0;
  // Sends one message to a channel that the page in window `label` passed as
  // an argument; a message the page can no longer take is dropped (as it is
  // by a host without pages).
  virtual void send_to_channel(const std::string& /*label*/, std::uint64_t /*channel*/, const Json& /*message*/) {}
  // Whether a viewer window with this label exists now.
  virtual bool has_window(const std::string& label) = 0;
  // Runs `fn` on the main thread, later.
  virtual void post_to_main(std::function<void()> fn) = 0;
  // The application's managed state.
  virtual StateRegistry& states() = 0;
  // The compiled-in application configuration, as the framework read it.
  virtual const Json& config() = 0;
  // The application's windows (main thread only); none without a display.
  virtual WindowOps* windows() { return nullptr; }
};

}  // namespace clv::ipc
