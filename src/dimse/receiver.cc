/*
 * Receives DICOM objects over the network: listen_with_limits starts a detached listener thread on
 * a non-blocking socket, and each accepted connection, once it holds a ConnectionSlot, gets its
 * own detached thread. That thread accepts the association, answers C-ECHO and C-STORE, and tells
 * pushed arrivals through notify at most every 3 seconds, with the last count told after the slot
 * is freed. Slots and the listener's control state are process-wide, lock-guarded and never
 * destroyed; a listener stops when its shared atomic flag is set, which it checks between polls.
 */
#include "dimse/receiver.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>

#include "dimse/dataset.h"
#include "dimse/message.h"
#include "dimse/received_store.h"
#include "dimse/storage.h"
#include "ipc/args.h"
#include "node/node_args.h"

namespace clv::dimse {

namespace {

using namespace std::chrono_literals;

// The connections being served, in all and per peer address: they belong to
// the process, so connections of a stopped listener count against a new one.
struct ConnectionSlots {
  std::mutex mu;
  unsigned live = 0;
  // per_peer holds only nonzero counts: take and the destructor erase any entry that would be left
  // at zero.
  std::unordered_map<std::string, unsigned> per_peer;
};

ConnectionSlots& slots() {
  static auto* s = new ConnectionSlots;  // never destroyed: connection threads may outlive exit
  return *s;
}

// One connection's place among the slots, given back when it is destroyed.
class ConnectionSlot {
 public:
  static std::optional<ConnectionSlot> take(std::string peer) {
    auto& s = slots();
    std::lock_guard lock(s.mu);
    // operator[] inserts a zero count for a new peer; a refusal erases it again, so refused peers
    // leave no entries.
    unsigned& mine = s.per_peer[peer];
    if (s.live >= kMaxConnections || mine >= kMaxConnectionsPerPeer) {
      if (mine == 0) s.per_peer.erase(peer);
      return std::nullopt;
    }
    ++s.live;
    ++mine;
    return ConnectionSlot(std::move(peer));
  }
  // The moved-from slot no longer holds, so only its last owner gives the place back; assignment
  // is deleted to keep that single owner.
  ConnectionSlot(ConnectionSlot&& o) noexcept : peer_(std::move(o.peer_)), held_(std::exchange(o.held_, false)) {}
  ConnectionSlot& operator=(ConnectionSlot&&) = delete;
  ~ConnectionSlot() {
    if (!held_) return;
    auto& s = slots();
    std::lock_guard lock(s.mu);
    --s.live;
    if (auto it = s.per_peer.find(peer_); it != s.per_peer.end() && --it->second == 0) s.per_peer.erase(it);
  }

 private:
  explicit ConnectionSlot(std::string peer) : peer_(std::move(peer)) {}
  std::string peer_;
  bool held_ = true;
};

// The peer's address as text (its port left out: one host, one count).
std::string peer_address(const sockaddr_storage& addr) {
  char text[INET6_ADDRSTRLEN] = {};
  if (addr.ss_family == AF_INET)
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(addr).sin_addr, text, sizeof text);
  else if (addr.ss_family == AF_INET6)
    ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(addr).sin6_addr, text, sizeof text);
  // Other address families leave the text empty, so all such peers share one count.
  return text;
}

struct ReceiverControl {
  std::mutex mu;
  bool running = false;
  std::string aet;
  std::uint16_t port = 0;
  // Shared with the listener thread it was started with; a new listener gets a new flag.
  std::shared_ptr<std::atomic<bool>> stop;
};

ReceiverControl& control() {
  static auto* c = new ReceiverControl;  // never destroyed: the listener thread may outlive exit
  return *c;
}

using Notify = std::function<void(std::uint64_t)>;

bool known_abstract(std::string_view as) {
  // Verification and the storage classes are the only abstract syntaxes accepted.
  if (as == kVerification) return true;
  for (auto c : STORAGE_SOP_CLASSES)
    if (c == as) return true;
  return false;
}

bool storage_ts(std::string_view ts) {
  for (auto t : STORAGE_TRANSFER_SYNTAXES)
    if (t == ts) return lookup_transfer_syntax(ts).ok();
  return false;
}

// Serves the association to its end; answers the arrivals not yet told.
std::uint64_t serve(std::unique_ptr<Association> assoc, const Notify& notify, ReceiveBudget& budget) {
  std::uint64_t arrivals = 0;
  auto clock = std::chrono::steady_clock::now();
  auto planner = store_planner(*assoc);
  auto* a = assoc.get();
  // PDVs are accepted only on contexts accepted for this association.
  MessageAssembler assembler(
      [a](std::uint8_t id) {
        for (const auto& c : a->contexts)
          if (c.id == id) return true;
        return false;
      },
      planner, &budget);
  PdvQueue queue;
  for (;;) {
    auto outcome = receive_message(queue, *assoc, assembler);
    if (std::holds_alternative<PeerReleased>(outcome)) break;  // answered by receive_message
    auto* msg = std::get_if<DimseMessage>(&outcome);
    // Any other outcome ends the connection without a reply.
    if (!msg) break;
    const auto& cmd = msg->command;
    if (cmd.command_field == field::kCEchoRq) {
      auto rsp = build_command(
          {uid_el(command::kAffectedSopClassUid, kVerification), u16_el(command::kCommandField, field::kCEchoRsp),
           u16_el(command::kMessageIdBeingRespondedTo, cmd.message_id),
           u16_el(command::kCommandDataSetType, command::kNoDataSet), u16_el(command::kStatus, status::kSuccess)});
      if (!send_message(*assoc, msg->context_id, rsp)) break;
      continue;
    }
    // Other commands get no answer.
    if (cmd.command_field != field::kCStoreRq) continue;
    auto result = store_request(*assoc, *msg);
    // Command and context are copied before the message is cleared, as the response is built
    // after.
    CommandSet rq = msg->command;
    std::uint8_t ctx = msg->context_id;
    *msg = DimseMessage{};  // the bytes now belong to the store
    if (!send_message(*assoc, ctx, store_response(rq, result.status))) break;
    // Pushes are told at most once per 3 s, counting from the start. Example: pushes at 1 s, 2 s
    // and 3.5 s tell 3 at 3.5 s; requested images are never counted.
    if (result.pushed) {
      ++arrivals;
      auto now = std::chrono::steady_clock::now();
      if (now - clock >= 3s) {
        notify(arrivals);
        clock = now;
        arrivals = 0;
      }
    }
  }
  return arrivals;
}

// The arrivals of the connection still to be told.
std::uint64_t run_connection(int fd, const std::string& own_aet, const Notify& notify, const ReceiverLimits& limits) {
  int flags = ::fcntl(fd, F_GETFL, 0);
  ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  timeval tv{60, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // A socket that holds a slot without asking for an association is let go
  // long before the idle cut.
  auto assoc = accept_association(fd, own_aet, std::min<std::chrono::milliseconds>(limits.window, kAssociationSetupTime));
  if (!assoc) return 0;
  (*assoc)->set_timeouts(limits.window, 60s);
  // Without a budget of its own the process's shared one is used.
  return serve(std::move(*assoc), notify, limits.budget ? *limits.budget : receive_budget());
}

// The connection thread: whatever goes wrong inside, a throw included, only
// ends the connection (its association closes its socket as it unwinds). The
// last arrivals are told once the association has ended and its slot is
// free: telling waits for the main loop, and a peer that pushes association
// after association must not find its own finished ones still counted.
void store_connection(int fd, std::string own_aet, Notify notify, ReceiverLimits limits, ConnectionSlot held) {
  std::uint64_t untold = 0;
  try {
    untold = run_connection(fd, own_aet, notify, limits);
  } catch (...) {
  }
  { ConnectionSlot ended = std::move(held); }
  if (untold == 0) return;
  try {
    notify(untold);
  } catch (...) {
  }
}

void store_listener_loop(int sock, std::string own_aet, std::shared_ptr<std::atomic<bool>> stop, Notify notify,
                         ReceiverLimits limits) {
  // A stop shows within about one 200 ms poll; the listening socket is then closed here.
  while (!stop->load()) {
    sockaddr_storage peer{};
    socklen_t peer_len = sizeof peer;
    // The non-blocking socket makes accept4 return at once when nothing waits; any error is
    // treated the same way.
    int fd = ::accept4(sock, reinterpret_cast<sockaddr*>(&peer), &peer_len, SOCK_CLOEXEC);
    if (fd < 0) {
      // Nothing pending: wait for a connection, looking at the stop flag every 200 ms.
      pollfd pfd{sock, POLLIN, 0};
      ::poll(&pfd, 1, 200);
      continue;
    }
    try {
      auto slot = ConnectionSlot::take(peer_address(peer));
      if (!slot) {
        ::close(fd);  // nothing is sent: every slot, or this peer's share, is taken
        continue;
      }
      // The thread gets its own copies of the AE title, notify and limits, and the slot moves into
      // it.
      std::thread(store_connection, fd, own_aet, notify, limits, std::move(*slot)).detach();
    } catch (...) {
      ::close(fd);  // the slot, if one was taken, is given back as it goes
    }
  }
  ::close(sock);
}

int bind_listener(std::uint16_t port) {
  addrinfo hints{};
  // IPv4 wildcard only; numeric host and port avoid any name lookup.
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* res = nullptr;
  if (::getaddrinfo("0.0.0.0", std::to_string(port).c_str(), &hints, &res) != 0) return -1;
  int sock = -1;
  for (addrinfo* ai = res; ai && sock < 0; ai = ai->ai_next) {
    int s = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (s < 0) continue;
    int one = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // The first address that both binds and listens is kept; -1 when none does.
    if (::bind(s, ai->ai_addr, ai->ai_addrlen) == 0 && ::listen(s, 128) == 0) {
      sock = s;
    } else {
      ::close(s);
    }
  }
  ::freeaddrinfo(res);
  return sock;
}

}  // namespace

unsigned live_connections() {
  auto& s = slots();
  std::lock_guard lock(s.mu);
  return s.live;
}

std::optional<std::string> running_receiver_aet() {
  auto& c = control();
  std::lock_guard lock(c.mu);
  if (!c.running) return std::nullopt;
  return c.aet;
}

Result<std::unique_ptr<Association>> accept_association(int fd, const std::string& own_aet,
                                                        std::chrono::milliseconds window) {
  auto assoc = std::make_unique<Association>(fd);
  // The first PDU must arrive within the setup window.
  assoc->set_timeouts(window, 60s);
  auto pdu = assoc->read_pdu();
  if (!pdu) return pdu.error();
  // A release is answered before failing; any other non-request PDU is aborted.
  if (pdu->type == static_cast<std::uint8_t>(PduType::ReleaseRq)) {
    (void)assoc->send_bytes(encode_release_rp());
    return fail("release before association");
  }
  if (pdu->type != static_cast<std::uint8_t>(PduType::AssociateRq)) {
    assoc->abort(0, 0);
    return fail(fmt::format("unexpected {}", describe_pdu(pdu->type, pdu->body->size())));
  }
  auto rq = parse_associate_rq(*pdu->body);
  if (!rq) {
    assoc->abort(2, 6);
    return rq.error();
  }
  auto reject = [&](std::uint8_t reason) -> Failure {
    (void)assoc->send_bytes(encode_associate_rj({1, 1, reason}));
    return fail(fmt::format("association rejected, reason {}", reason));
  };
  // Checks run in order and the first failing one sends its rejection.
  if (rq->protocol_version != 1) return reject(1);
  if (rq->app_context != kAppContext) return reject(2);
  if (rq->called_ae != own_aet) return reject(7);

  AssociateAc ac;
  ac.called_ae = rq->called_ae;
  ac.calling_ae = rq->calling_ae;
  ac.app_context = kAppContext;
  ac.user.max_pdu = kOwnMaxPdu;
  ac.user.impl_class_uid = implementation_class_uid();
  ac.user.impl_version = implementation_version_name();
  // Every proposed context gets an answer; an accepted one takes the peer's first listed syntax
  // that storage_ts allows and is recorded for serve.
  for (const auto& pc : rq->contexts) {
    ContextAnswer answer{pc.id, 3, pc.transfer_syntaxes.empty() ? kImplicitLE : pc.transfer_syntaxes.front()};
    if (known_abstract(pc.abstract_syntax)) {
      answer.result = 4;
      for (const auto& ts : pc.transfer_syntaxes) {
        if (storage_ts(ts)) {
          answer.result = 0;
          answer.transfer_syntax = ts;
          assoc->contexts.push_back({pc.id, pc.abstract_syntax, ts});
          break;
        }
      }
    }
    ac.contexts.push_back(std::move(answer));
  }
  // An absent max PDU reads as 32762; zero or anything above 4294967288 becomes 4294967288, while
  // 16384 stays 16384.
  std::uint32_t m = rq->user.max_pdu.value_or(32762);
  assoc->peer_max_pdu = (m == 0 || m > 4294967288u) ? 4294967288u : m;
  if (auto s = assoc->send_bytes(encode_associate_ac(ac)); !s) return s.error();
  return assoc;
}

app::CommandResult dimse_listen(ipc::Call& call) { return listen_with_limits(call, ReceiverLimits{}); }

app::CommandResult listen_with_limits(ipc::Call& call, const ReceiverLimits& limits) {
  auto own = ipc::arg_text(call, "ownAet");
  if (!own) return own.error();
  auto port = ipc::arg_port(call, "port");
  if (!port) return port.error();
  auto on = ipc::arg_bool(call, "on");
  if (!on) return on.error();

  auto& c = control();
  std::lock_guard lock(c.mu);
  // The same AE title and port already running: nothing restarts.
  if (*on && c.running && c.aet == *own && c.port == *port) return ipc::Answer(ipc::Json(nullptr));
  // The old thread closes its socket only after its next poll, so the port may stay bound briefly.
  if (c.running) {
    c.stop->store(true);
    c.running = false;
    c.aet.clear();
    c.port = 0;
    c.stop.reset();
  }
  if (!*on) return ipc::Answer(ipc::Json(nullptr));
  // Checked after stopping, so a bad request leaves no receiver running.
  auto aet = node::check_ae_title(*own);
  if (!aet) return aet.error();
  if (*port == 0) return fail("port ต้องเป็น 1–65535");
  if (auto d = check_dictionary(); !d) return d.error();

  int sock = -1;
  // Ten tries 100 ms apart outlast the old listener's 200 ms poll.
  for (int attempt = 0; attempt < 10 && sock < 0; ++attempt) {
    sock = bind_listener(*port);
    if (sock < 0) std::this_thread::sleep_for(100ms);
  }
  if (sock < 0) return fail(fmt::format("เปิดตัวรับภาพที่ port {} ไม่ได้: มีโปรแกรมอื่นใช้ port นี้อยู่", *port));
  int flags = ::fcntl(sock, F_GETFL, 0);
  // Non-blocking, so the loop can return to its stop check.
  if (flags < 0 || ::fcntl(sock, F_SETFL, flags | O_NONBLOCK) < 0) {
    std::string text = std::strerror(errno);
    ::close(sock);
    return fail(text);
  }
  auto stop = std::make_shared<std::atomic<bool>>(false);
  ipc::Host* host = call.host;
  // Without a host, counts are dropped.
  Notify notify = [host](std::uint64_t n) {
    if (host) notify_received(*host, n);
  };
  try {
    std::thread(store_listener_loop, sock, *aet, stop, notify, limits).detach();
  } catch (const std::exception& e) {
    ::close(sock);
    return fail(e.what());
  }
  // Recorded only once the thread runs; a failed start leaves the control stopped.
  c.running = true;
  c.aet = *aet;
  c.port = *port;
  c.stop = stop;
  return ipc::Answer(ipc::Json(nullptr));
}

}  // namespace clv::dimse
