// Helpers shared by the client tests.
#pragma once

#include <sys/socket.h>

#include "dimse/association.h"
#include "dimse/filemeta.h"
#include "dimse/receiver.h"

#include <chrono>
#include <thread>
#include "dimse/storage.h"
#include "fixtures.h"
#include "peers.h"

namespace clv::test {

using ipc::Json;
using namespace clv::dimse;

// Builds the node object the dimse commands take, always on loopback; the defaults are the
// dcmqrscp AE title, C-MOVE retrieval and CALVORA as the own AE title.
inline Json node_json(std::uint16_t port, std::string aet = "DCMQRSCP", std::string retrieve = "move",
               std::string own = "CALVORA") {
  return {{"aet", aet}, {"host", "127.0.0.1"}, {"port", port}, {"retrieve", retrieve}, {"ownAet", own}};
}

inline Result<ipc::Answer> invoke(test::TestHost& host, std::string name, Json args, std::string label = "main") {
  return host.invoke(test::make_call(std::move(name), std::move(args), std::move(label)));
}

// "(ok)" on success, so that an expected error can be checked with one string comparison.
inline std::string text_of(const Result<ipc::Answer>& r) { return r.ok() ? "(ok)" : r.error().text; }

// Keeps only the data set, after the preamble and the meta group. If the end of the meta group is
// not found, the result is empty.
inline std::vector<std::uint8_t> data_set_of(std::span<const std::uint8_t> file) {
  auto d = find_meta_group_end(file);
  if (!d) return {};
  return {file.begin() + static_cast<long>(*d), file.end()};
}

// Copies the body of a successful byte answer. An error, or an answer that is not Bytes, gives an
// empty vector.
inline std::vector<std::uint8_t> bytes_answer(const Result<ipc::Answer>& r) {
  if (!r.ok() || !std::holds_alternative<Bytes>(*r)) return {};
  auto b = std::get<Bytes>(*r);
  return {b.data(), b.data() + b.size()};
}

// Opens the receiver on a free port while the object lives. The destructor turns it off and waits
// up to 500 × 10 ms for live connections to reach zero.
struct Listening {
  Listening(test::TestHost& h, std::string aet = "CALVORA") : host(h), port(test::free_port()) {
    auto r = invoke(host, "dimse_listen", {{"ownAet", aet}, {"port", port}, {"on", true}});
    EXPECT_TRUE(r.ok()) << text_of(r);
  }
  ~Listening() {
    (void)invoke(host, "dimse_listen", {{"ownAet", "X"}, {"port", port}, {"on", false}});
    // Associations still ending may announce arrivals to the host: let them finish first.
    for (int i = 0; i < 500 && dimse::live_connections() > 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  test::TestHost& host;
  std::uint16_t port;
};

// An association over a socket pair, for looking at what is sent.
struct Pair {
  // Both ends get the same single accepted context (id 1, Verification, explicit little endian),
  // so whatever ours sends, theirs reads under that context.
  Pair() {
    int fds[2];
    ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
    ours = std::make_unique<Association>(fds[0]);
    theirs = std::make_unique<Association>(fds[1]);
    ours->contexts = {{1, kVerification, kExplicitLE}};
    theirs->contexts = ours->contexts;
  }
  std::unique_ptr<Association> ours, theirs;
};


}  // namespace clv::test
