/*
 * Opens and runs a DICOM upper-layer association over a blocking TCP socket. open_association
 * resolves the host and connects to each address in turn with a timeout. It then sends the
 * A-ASSOCIATE-RQ built by associate_request and checks the accepted contexts against what was
 * proposed. All reads go through read_exact, which pairs non-blocking recv with poll to enforce a
 * per-PDU deadline set by read_pdu_head and an idle window reset by mark_progress. Writes use
 * sendmsg under the socket's send timeout, and every send is refused once the association is
 * aborted.
 */
#include "dimse/association.h"

#include <arpa/inet.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace clv::dimse {

namespace {

std::string errno_text(int err) {
  // A send timed out by SO_SNDTIMEO fails with EAGAIN or EWOULDBLOCK, so those codes read as a
  // timeout.
  if (err == EAGAIN || err == EWOULDBLOCK) return "timed out";
  return std::strerror(err);
}

// Big-endian, as PDU lengths are on the wire.
std::uint32_t get32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

// Connects with a timeout: non-blocking connect, then poll for writability.
int connect_with_timeout(const addrinfo* ai, std::chrono::seconds timeout, int& err) {
  int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
  if (fd < 0) {
    err = errno;
    return -1;
  }
  int flags = ::fcntl(fd, F_GETFL, 0);
  ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  int rc = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
  if (rc < 0 && errno != EINPROGRESS) {
    err = errno;
    ::close(fd);
    return -1;
  }
  if (rc < 0) {
    pollfd pfd{fd, POLLOUT, 0};
    int pr;
    do {
      // The timeout in milliseconds: 10 s gives 10000. An EINTR restarts the full wait.
      pr = ::poll(&pfd, 1, static_cast<int>(timeout.count() * 1000));
    } while (pr < 0 && errno == EINTR);
    if (pr == 0) {
      err = ETIMEDOUT;
      ::close(fd);
      return -1;
    }
    // Writability only means the connect finished; SO_ERROR tells whether it succeeded.
    int soerr = 0;
    socklen_t len = sizeof soerr;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &len);
    if (pr < 0 || soerr != 0) {
      err = pr < 0 ? errno : soerr;
      ::close(fd);
      return -1;
    }
  }
  ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// UIDs are padded to even length, so trailing NULs and spaces are dropped before comparing:
// "1.2.3\0" equals "1.2.3".
std::string_view trim_uid(std::string_view uid) {
  while (!uid.empty() && (uid.back() == '\0' || uid.back() == ' ')) uid.remove_suffix(1);
  return uid;
}

bool was_proposed(const ProposedContext& proposed, std::string_view transfer_syntax) {
  for (const auto& ts : proposed.transfer_syntaxes)
    if (trim_uid(ts) == trim_uid(transfer_syntax)) return true;
  return false;
}

}  // namespace

const std::string& implementation_class_uid() {
  static const std::string uid = OFFIS_IMPLEMENTATION_CLASS_UID;
  return uid;
}

const std::string& implementation_version_name() {
  static const std::string name = OFFIS_DTK_IMPLEMENTATION_VERSION_NAME;
  return name;
}

Association::~Association() { close(); }

void Association::set_timeouts(std::chrono::milliseconds read, std::chrono::milliseconds write) {
  // A window of 0 turns off both read deadlines in read_exact.
  window_ = read;
  mark_progress();
  // The milliseconds are split into a timeval: 1500 ms gives 1 s and 500000 microseconds.
  timeval wt{static_cast<time_t>(write.count() / 1000), static_cast<suseconds_t>(write.count() % 1000 * 1000)};
  ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &wt, sizeof wt);
}

void Association::mark_progress() {
  progress_at_ = Clock::now();
  progress_bytes_ = 0;
}

Status Association::read_exact(std::uint8_t* p, std::size_t n) {
  while (n > 0) {
    // MSG_DONTWAIT keeps recv from blocking past the deadlines; the waiting is done by poll below.
    ssize_t r = ::recv(fd_, p, n, MSG_DONTWAIT);
    if (r > 0) {
      p += r;
      n -= static_cast<std::size_t>(r);
      progress_bytes_ += static_cast<std::size_t>(r);
      // Every kProgressBytes received count as progress, so a long PDU that arrives steadily never
      // trips the idle window.
      if (progress_bytes_ >= kProgressBytes) mark_progress();
      continue;
    }
    if (r == 0) return fail("connection closed by the peer");
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return fail(fmt::format("read failed: {}", errno_text(errno)));
    int wait_ms = -1;
    if (window_.count() > 0) {
      // The earlier of the PDU's own deadline and the idle deadline applies. wait_ms stays -1
      // (wait forever) when no window is set.
      auto deadline = std::min(pdu_deadline_, progress_at_ + window_);
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return fail("read failed: timed out");
      // Clamped to 2^30 ms so the value fits the int that poll takes.
      wait_ms = static_cast<int>(std::min<long long>(left, 1 << 30));
    }
    pollfd pfd{fd_, POLLIN, 0};
    // A poll timeout just loops back, and the deadline check above then reports it.
    if (::poll(&pfd, 1, wait_ms) < 0 && errno != EINTR) return fail(fmt::format("read failed: {}", errno_text(errno)));
  }
  return done();
}

Status Association::send_bytes(std::span<const std::uint8_t> bytes) { return send_two(bytes, {}); }

Status Association::send_two(std::span<const std::uint8_t> head, std::span<const std::uint8_t> tail) {
  if (fd_ < 0 || aborted_) return fail("the association is closed");
  iovec iov[2] = {{const_cast<std::uint8_t*>(head.data()), head.size()},
                  {const_cast<std::uint8_t*>(tail.data()), tail.size()}};
  int n = tail.empty() ? 1 : 2;
  iovec* v = iov;
  while (n > 0) {
    msghdr msg{};
    msg.msg_iov = v;
    msg.msg_iovlen = static_cast<std::size_t>(n);
    ssize_t w = ::sendmsg(fd_, &msg, MSG_NOSIGNAL);
    if (w < 0) {
      if (errno == EINTR) continue;
      return fail(fmt::format("write failed: {}", errno_text(errno)));
    }
    auto left = static_cast<std::size_t>(w);
    // Skips each iovec that was sent whole and moves into the one sent in part. For example, 100
    // bytes written of a 6-byte head and a 200-byte tail leave the tail at offset 94 with 106
    // bytes to go.
    while (n > 0 && left >= v->iov_len) {
      left -= v->iov_len;
      ++v;
      --n;
    }
    if (n > 0) {
      v->iov_base = static_cast<std::uint8_t*>(v->iov_base) + left;
      v->iov_len -= left;
    }
  }
  return done();
}

Result<PduHead> Association::read_pdu_head(std::uint32_t max_len) {
  if (fd_ < 0 || aborted_) return fail("the association is closed");
  // With a window set, header and body must both arrive within one window from this moment.
  pdu_deadline_ = Clock::now() + window_;
  std::uint8_t head[kPduHeader];
  if (auto s = read_exact(head, sizeof head); !s) return s.error();
  std::uint32_t len = get32(head + 2);
  // Checked before any body byte is allocated or read, so an oversized length is never buffered.
  if (len > max_len)
    return fail(fmt::format("{} of {} bytes exceeds the maximum length of {}", describe_pdu(head[0], len), len,
                            max_len));
  return PduHead{head[0], len};
}

Status Association::read_body(std::uint8_t* into, std::size_t n) { return read_exact(into, n); }

Status Association::skip_body(std::size_t n) {
  // Allocated once and reused; skipped bytes are read in 64 KiB pieces and dropped.
  if (scratch_.empty()) scratch_.resize(65536);
  while (n > 0) {
    std::size_t k = std::min(n, scratch_.size());
    if (auto s = read_exact(scratch_.data(), k); !s) return s;
    n -= k;
  }
  return done();
}

Result<RawPdu> Association::read_pdu(std::uint32_t max_len) {
  auto head = read_pdu_head(max_len);
  if (!head) return head.error();
  // The body is sized to the header's length, which max_len already bounds.
  auto body = std::make_shared<ByteVec>(head->length);
  if (auto s = read_exact(body->data(), head->length); !s) return s.error();
  return RawPdu{head->type, std::move(body)};
}

Status Association::release() {
  if (auto s = send_bytes(encode_release_rq()); !s) return s;
  for (;;) {
    auto pdu = read_pdu();
    if (!pdu) return pdu.error();
    if (pdu->type == static_cast<std::uint8_t>(PduType::ReleaseRp)) {
      ::shutdown(fd_, SHUT_RDWR);
      return done();
    }
    // A peer may still flush data of the ended exchange; anything else ends the release.
    if (pdu->type != static_cast<std::uint8_t>(PduType::PData))
      return fail(fmt::format("release answered with {}", describe_pdu(pdu->type, pdu->body->size())));
  }
}

void Association::abort(std::uint8_t source, std::uint8_t reason) {
  if (fd_ < 0 || aborted_) return;
  auto pdu = encode_abort(source, reason);
  (void)send_bytes(pdu);
  aborted_ = true;
}

void Association::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::size_t fragment_size(std::uint32_t peer_max) {
  // 0 means the peer sets no limit, so this side's own maximum is used.
  if (peer_max == 0) return kOwnMaxPdu;
  if (peer_max <= 6) return 0;
  // Even, as every fragment but an odd data set's last must be.
  return std::min<std::size_t>((peer_max - 6) & ~std::size_t{1}, kOwnMaxPdu);
}

AssociateRq associate_request(const ConnectSettings& s) {
  AssociateRq rq;
  rq.called_ae = s.called_ae;
  rq.calling_ae = s.calling_ae;
  rq.app_context = kAppContext;
  std::uint8_t id = 1;
  for (const auto& pc : s.contexts) {
    rq.contexts.push_back({id, pc.abstract_syntax, pc.transfer_syntaxes});
    // Context IDs go 1, 3, 5, as the standard wants odd IDs. The 128-context check in
    // open_association keeps the last one at 255 or below.
    id = static_cast<std::uint8_t>(id + 2);
  }
  rq.user.max_pdu = kOwnMaxPdu;
  rq.user.impl_class_uid = implementation_class_uid();
  rq.user.impl_version = implementation_version_name();
  rq.user.roles = s.roles;
  return rq;
}

ConnectResult open_association(const ConnectSettings& s) {
  auto other = [](std::string text) { return ConnectFailure{ConnectFailure::Other, std::move(text)}; };
  if (s.contexts.size() > kMaxPresentationContexts)
    return other(fmt::format("{} presentation contexts proposed, more than an association carries ({})",
                             s.contexts.size(), kMaxPresentationContexts));
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  // Forcing AF_INET6 and AI_NUMERICHOST keeps getaddrinfo from doing a name lookup for the
  // literal.
  if (s.host.find(':') != std::string::npos) {
    // Only a numeric IPv6 literal may hold ":"; a "host:port" text is never split.
    in6_addr probe;
    if (::inet_pton(AF_INET6, s.host.c_str(), &probe) != 1)
      return other(fmt::format("\"{}\" is not a host name or an IPv6 address", s.host));
    hints.ai_flags |= AI_NUMERICHOST;
    hints.ai_family = AF_INET6;
  }
  addrinfo* res = nullptr;
  std::string port = std::to_string(s.port);
  int gai = ::getaddrinfo(s.host.c_str(), port.c_str(), &hints, &res);
  if (gai != 0) return other(fmt::format("cannot resolve {}: {}", s.host, ::gai_strerror(gai)));
  int fd = -1;
  int err = 0;
  // The loop stops at the first address that connects; err keeps the reason the last attempt
  // failed.
  for (addrinfo* ai = res; ai && fd < 0; ai = ai->ai_next) fd = connect_with_timeout(ai, s.connect_timeout, err);
  ::freeaddrinfo(res);
  if (fd < 0) return other(fmt::format("connection failed: {}", err == ETIMEDOUT ? "timed out" : std::strerror(err)));

  auto assoc = std::make_unique<Association>(fd);
  // The timeouts are set before any PDU is sent, so the associate exchange itself is bounded.
  assoc->set_timeouts(s.read_timeout, s.write_timeout);

  AssociateRq rq = associate_request(s);
  if (auto st = assoc->send_bytes(encode_associate_rq(rq)); !st) return other(st.error().text);

  auto pdu = assoc->read_pdu();
  if (!pdu) return other(pdu.error().text);
  std::span<const std::uint8_t> body(*pdu->body);
  switch (static_cast<PduType>(pdu->type)) {
    case PduType::AssociateAc: {
      auto ac = parse_associate_ac(body);
      if (!ac) {
        assoc->abort();
        return other(ac.error().text);
      }
      // An absent maximum length becomes 0, which fragment_size reads as no limit.
      assoc->peer_max_pdu = ac->user.max_pdu.value_or(0);
      for (const auto& answer : ac->contexts) {
        // Result 0 means acceptance; rejected contexts are skipped without error.
        if (answer.result != 0) continue;
        for (const auto& proposed : rq.contexts) {
          if (proposed.id != answer.id) continue;
          // The acceptor picks one of the transfer syntaxes proposed for the
          // context; another one is an invalid A-ASSOCIATE-AC, aborted as such.
          if (!was_proposed(proposed, answer.transfer_syntax)) {
            assoc->abort(abort_pdu::kServiceProvider, abort_pdu::kInvalidParameter);
            return other(fmt::format("the peer accepted presentation context {} with transfer syntax {}, which was "
                                     "not proposed for it",
                                     answer.id, trim_uid(answer.transfer_syntax)));
          }
          assoc->contexts.push_back({answer.id, proposed.abstract_syntax, answer.transfer_syntax});
          break;
        }
      }
      // An association with no usable context is aborted rather than released.
      if (assoc->contexts.empty()) {
        assoc->abort();
        return ConnectFailure{ConnectFailure::NoContext, "the peer accepted none of the proposed presentation contexts"};
      }
      return assoc;
    }
    case PduType::AssociateRj: {
      auto rj = parse_associate_rj(body);
      if (!rj) return other(rj.error().text);
      // Busy marks a rejection the peer calls transient, so the same request may be retried later.
      return ConnectFailure{is_transient(*rj) ? ConnectFailure::Busy : ConnectFailure::Rejected, describe_reject(*rj)};
    }
    case PduType::Abort:
      // No abort is sent back to a peer that has already aborted.
      return other("the peer aborted the association request");
    default:
      assoc->abort();
      return other(fmt::format("unexpected {} in answer to A-ASSOCIATE-RQ", describe_pdu(pdu->type, body.size())));
  }
}

}  // namespace clv::dimse
