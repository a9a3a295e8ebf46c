#include "dimse/series_fetch.h"

#include <fmt/format.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

namespace clv::dimse {

namespace {

// One image waiting for its session: filled in by the session's thread.
struct Want {
  const RetrieveRequest* rq = nullptr;
  enum State { Waiting, Answered, Alone, FinishGet } state = Waiting;
  Status result = done();
  Exchange first;                    // FinishGet: the first C-GET attempt for this image
  std::optional<SeriesClass> form;   // FinishGet: the memory that attempt was made by
};

struct Session {
  std::string key;
  node::ValidNode node;
  std::deque<Want*> queue;
  // Under the lock of SeriesFetches: the series whose list brought nothing
  // (their images go alone from then on).
  std::set<std::string> lists_fail;
  // Under the lock of SeriesFetches: the threads serving the queue, each on an
  // association of its own; of them, those that wait for images and those
  // still opening their association.
  unsigned lanes = 0;
  unsigned idle = 0;
  unsigned opening = 0;
  unsigned linked = 0;  // lanes holding an association
  bool more_lanes = true;  // false once a further association could not be opened
  // Another association to the node is waiting: a lane with nothing to do
  // ends its association at once instead of keeping it for what may follow.
  bool release_idle = false;
};

// Every running session, by node. The sessions' threads and the waiting
// retrievals meet under its lock.
struct SeriesFetches {
  std::mutex mu;
  std::condition_variable changed;  // an image was queued or answered
  std::map<std::string, std::shared_ptr<Session>> sessions;
  std::size_t links = 0;
  std::size_t requests = 0;
};

SeriesFetches& fetches() {
  static auto* f = new SeriesFetches;  // never destroyed: session threads may outlive exit
  return *f;
}

std::string key_of(const RetrieveRequest& rq) {
  const auto& n = rq.node;
  return fmt::format("{}\n{}\n{}\n{}\n{}", n.is_move ? "move" : "get", n.host, n.port, n.aet, n.own_aet);
}

bool same_series(const Want& a, const Want& b) {
  return a.rq->series_uid == b.rq->series_uid && a.rq->study_uid == b.rq->study_uid;
}

struct Reply {
  Want::State state = Want::Answered;
  Status result = done();
  Exchange first;
  std::optional<SeriesClass> form;
};

Reply answered(Status s) {
  Reply r;
  r.result = std::move(s);
  return r;
}

Reply alone() {
  Reply r;
  r.state = Want::Alone;
  return r;
}

Reply finish_get(Exchange first, std::optional<SeriesClass> form) {
  Reply r;
  r.state = Want::FinishGet;
  r.first = std::move(first);
  r.form = std::move(form);
  return r;
}

void count_link() {
  auto& f = fetches();
  std::lock_guard lock(f.mu);
  ++f.links;
}

void count_request() {
  auto& f = fetches();
  std::lock_guard lock(f.mu);
  ++f.requests;
}

void close_link(RetrieveLink& link) {
  if (!link.assoc) return;
  link.close();
}

// Runs one request for the batch on the lane's association, opening it when
// there is none (once more when a kept one turns out to be gone, unless
// `once`); `on_open` is told of each association opened.
template <class Open, class Run>
Result<Exchange> on_link(RetrieveLink& link, Open open, Run run, bool once, const std::function<void()>& on_open) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    bool reused = link.assoc != nullptr;
    if (!link.assoc) {
      auto opened = open();
      if (!opened) return opened.error();
      link = std::move(*opened);
      count_link();
      on_open();
    }
    count_request();
    Exchange ex = run(link);
    if (!ex.sent && reused && !once) {
      close_link(link);
      continue;
    }
    return ex;
  }
  return fail("unreachable");
}

// Runs a batch of images of one series. `on_stored`: as for get_exchange;
// `on_open`: as for on_link. While another lane holds an association
// (`spare`), a batch that the node never answered, or that finds this lane
// without an association, is handed back (nothing) for that lane: a node may
// take one association and turn the next away. `lists_fail`: the series'
// lists bring nothing (in), or this one brought nothing (out).
std::optional<std::vector<Reply>> run_batch(Session& s, RetrieveLink& link, const std::vector<Want*>& batch,
                                            const std::function<void(std::size_t)>& on_stored,
                                            const std::function<void()>& on_open, bool spare, bool& lists_fail) {
  if (spare && !link.assoc) return std::nullopt;
  // Copied: an image answered early takes its request with it.
  const std::string study = batch.front()->rq->study_uid;
  const std::string series = batch.front()->rq->series_uid;
  std::vector<std::string> uids;
  for (auto* w : batch) uids.push_back(w->rq->sop_uid);
  std::vector<Reply> replies(batch.size());
  auto all = [&](Reply r) {
    for (auto& x : replies) x = r;
  };
  if (lists_fail && batch.size() > 1) {
    all(alone());
    return replies;
  }
  std::optional<SeriesClass> form;
  Result<Exchange> ex = fail("");
  if (s.node.is_move) {
    if (auto c = check_move_destination(s.node); !c) {
      all(answered(c));
      return replies;
    }
    ex = on_link(
        link, [&] { return open_move_link(s.node); },
        [&](RetrieveLink& l) { return move_exchange(l, s.node, study, series, uids); }, spare, on_open);
  } else {
    form = recall_series_class(series);
    // Another series, or another image's fallback, may want other storage
    // contexts than the association was opened with.
    if (link.assoc && link.form != form) close_link(link);
    if (spare && !link.assoc) return std::nullopt;
    ex = on_link(
        link, [&] { return open_get_link(s.node, form); },
        [&](RetrieveLink& l) { return get_exchange(l, study, series, uids, on_stored); }, spare, on_open);
  }

  if (!ex) {
    // The association could not be opened: alone, each image meets the same.
    if (batch.size() > 1 || !s.node.is_move) {
      Exchange failed;
      failed.failure = ex.error().text;
      failed.delivered = {false};
      if (batch.size() == 1) replies[0] = finish_get(failed, form);
      else all(alone());
    } else {
      replies[0] = answered(ex.error());
    }
    return replies;
  }
  if (spare && !ex->answered) {
    close_link(link);
    return std::nullopt;
  }
  bool everything = !ex->failure;
  for (bool d : ex->delivered) everything = everything && d;
  // Kept only while everything asked for comes; otherwise released as after one image.
  if (!everything) close_link(link);
  if (!link.assoc) link = RetrieveLink{};

  if (batch.size() == 1) {
    if (s.node.is_move) replies[0] = answered(ex->failure ? Status(fail(*ex->failure)) : done());
    else replies[0] = finish_get(*ex, form);
    return replies;
  }
  bool any = false;
  for (std::size_t i = 0; i < batch.size(); ++i) {
    if (ex->delivered[i]) {
      replies[i] = answered(done());
      any = true;
    } else {
      replies[i] = alone();
    }
  }
  if (!any) lists_fail = true;
  return replies;
}

// run_batch on the lane's thread: a throw fails the batch's images with its
// text and lets the association go, and the lane goes on.
std::optional<std::vector<Reply>> guarded_batch(Session& s, RetrieveLink& link, const std::vector<Want*>& batch,
                                                const std::function<void(std::size_t)>& on_stored,
                                                const std::function<void()>& on_open, bool spare, bool& lists_fail) {
  std::string text;
  try {
    return run_batch(s, link, batch, on_stored, on_open, spare, lists_fail);
  } catch (const std::exception& e) {
    text = fmt::format("เกิดข้อผิดพลาดภายในโปรแกรม (dimse_image): {}", e.what());
  } catch (...) {
    text = "เกิดข้อผิดพลาดภายในโปรแกรม (dimse_image): unknown exception";
  }
  if (link.assoc) link.assoc->close();
  link = RetrieveLink{};
  return std::vector<Reply>(batch.size(), answered(fail(text)));
}

// A lane leaves its session; the last one takes the session out of the map.
// The caller holds the lock.
void leave(SeriesFetches& f, const std::shared_ptr<Session>& s) {
  if (--s->lanes > 0) return;
  auto it = f.sessions.find(s->key);
  if (it != f.sessions.end() && it->second == s) f.sessions.erase(it);
}

// The C-GET association of a further lane, opened before it takes any image
// (with the contexts of the series first in the queue), so that a node slow
// to answer or refusing it holds no image up.
Result<RetrieveLink> open_lane(const Session& s, const std::string& series) {
  return open_get_link(s.node, recall_series_class(series), false);
}

void drive(std::shared_ptr<Session> s, std::string extra_for);

// Another lane for a session whose lanes are all busy while images wait.
// The caller holds the lock.
void add_lane(const std::shared_ptr<Session>& s) {
  // Only once a lane holds an association: two opened at once could both be
  // turned away by a node that takes one.
  if (s->node.is_move || s->idle > 0 || s->linked == 0 || s->lanes >= kSeriesLanes || !s->more_lanes ||
      s->queue.empty())
    return;
  ++s->lanes;
  ++s->opening;
  try {
    std::thread(drive, s, s->queue.front()->rq->series_uid).detach();
  } catch (...) {
    --s->lanes;  // the lanes there are serve the queue
    --s->opening;
  }
}

// One lane of a session: takes what is queued whenever its association is
// free, the images of one series at a time, whatever series comes next. The
// first lane opens its association with its first request; a further one
// (`extra_for` names the series first in the queue when it was added) opens
// it before it takes any image, and counts as idle only then.
void drive(std::shared_ptr<Session> s, std::string extra_for) {
  bool extra = !extra_for.empty();
  auto& f = fetches();
  RetrieveLink link;
  bool counted = false;  // this lane is among the session's linked ones
  // Brings the session's count of linked lanes up to this lane's association.
  // The caller holds the lock.
  auto note_link = [&] {
    bool now = link.assoc != nullptr;
    if (now == counted) return;
    counted = now;
    if (now) ++s->linked;
    else --s->linked;
  };
  auto on_open = [&] {
    std::lock_guard lock(f.mu);
    note_link();
    add_lane(s);  // images may have been queued while it opened
  };
  if (extra) {
    auto opened = open_lane(*s, extra_for);
    std::lock_guard lock(f.mu);
    --s->opening;
    if (opened) {
      link = std::move(*opened);
      ++f.links;
      note_link();
    } else {
      s->more_lanes = false;
      if (s->lanes > 1) {
        leave(f, s);
        return;
      }
    }
    ++s->idle;
  }
  for (;;) {
    std::vector<Want*> batch;
    bool spare = false;
    std::string series;
    bool lists_fail = false;
    {
      std::unique_lock lock(f.mu);
      // While another lane is busy, a request waits for a few images: each
      // costs the node a look-up, and the busy lane takes what is left.
      f.changed.wait_for(lock, kSeriesLinger, [&] {
        bool others_busy = s->lanes > s->idle + s->opening;
        return s->release_idle || s->queue.size() >= (others_busy ? kOverlapBatch : 1);
      });
      --s->idle;
      if (s->queue.empty()) {
        leave(f, s);
        break;
      }
      // The first image's series; the rest of the queue keeps its order.
      for (auto it = s->queue.begin(); it != s->queue.end() && batch.size() < kMaxImagesPerRequest;) {
        if (batch.empty() || same_series(*batch.front(), **it)) {
          batch.push_back(*it);
          it = s->queue.erase(it);
        } else {
          ++it;
        }
      }
      spare = s->linked > (counted ? 1u : 0u);
      series = batch.front()->rq->series_uid;
      lists_fail = s->lists_fail.count(series) > 0;
    }
    // An image that has come is answered at once: its worker asks for the
    // next one while the rest of the batch arrives, and the next request
    // carries it. Its Want is gone once answered.
    std::vector<bool> answered_early(batch.size(), false);
    auto on_stored = [&](std::size_t i) {
      {
        std::lock_guard lock(f.mu);
        batch[i]->state = Want::Answered;
        batch[i]->result = done();
        answered_early[i] = true;
      }
      f.changed.notify_all();
    };
    auto replies = guarded_batch(*s, link, batch, on_stored, on_open, spare, lists_fail);
    std::lock_guard lock(f.mu);
    note_link();
    if (lists_fail) s->lists_fail.insert(series);
    if (!replies) {
      // Handed back: the lane that holds an association takes them, and
      // the series stays on the lanes it has.
      for (auto it = batch.rbegin(); it != batch.rend(); ++it) s->queue.push_front(*it);
      s->more_lanes = false;
      f.changed.notify_all();
      if (s->lanes > 1) {
        leave(f, s);
        break;
      }
      ++s->idle;
      continue;
    }
    for (std::size_t i = 0; i < batch.size(); ++i) {
      if (answered_early[i]) continue;
      batch[i]->result = std::move((*replies)[i].result);
      batch[i]->first = std::move((*replies)[i].first);
      batch[i]->form = std::move((*replies)[i].form);
      batch[i]->state = (*replies)[i].state;
    }
    ++s->idle;
    f.changed.notify_all();
  }
  close_link(link);
  std::lock_guard lock(f.mu);
  note_link();
  f.changed.notify_all();  // an association ended: a query may be waiting for it
}

}  // namespace

Status fetch_in_series(const RetrieveRequest& rq) {
  auto& f = fetches();
  Want want;
  want.rq = &rq;
  {
    std::unique_lock lock(f.mu);
    auto& s = f.sessions[key_of(rq)];
    if (!s) {
      s = std::make_shared<Session>();
      s->key = key_of(rq);
      s->node = rq.node;
      s->lanes = 1;
      s->idle = 1;  // it takes the queue as soon as it runs
      try {
        std::thread(drive, s, std::string()).detach();
      } catch (...) {
        f.sessions.erase(s->key);
        lock.unlock();
        return rq.node.is_move ? move_image(rq) : get_image(rq);
      }
    }
    s->queue.push_back(&want);
    s->release_idle = false;
    add_lane(s);
    f.changed.notify_all();
    f.changed.wait(lock, [&] { return want.state != Want::Waiting; });
  }
  switch (want.state) {
    case Want::Alone:
      return rq.node.is_move ? move_image(rq) : get_image(rq);
    case Want::FinishGet:
      return finish_get_image(rq, want.form, want.first);
    default:
      return want.result;
  }
}

bool release_idle_series_links(const node::ValidNode& node) {
  auto& f = fetches();
  std::unique_lock lock(f.mu);
  std::vector<std::shared_ptr<Session>> there;
  for (auto& [key, s] : f.sessions)
    if (s->node.host == node.host && s->node.port == node.port && s->linked > 0) there.push_back(s);
  if (there.empty()) return false;
  for (auto& s : there) s->release_idle = true;
  f.changed.notify_all();
  // Ended, or taken up by images asked for meanwhile (then it is busy anyway).
  f.changed.wait_for(lock, kSeriesLinger, [&] {
    for (auto& s : there)
      if (s->linked > 0 && s->queue.empty()) return false;
    return true;
  });
  return true;
}

std::size_t series_links_opened() {
  auto& f = fetches();
  std::lock_guard lock(f.mu);
  return f.links;
}

std::size_t series_requests_sent() {
  auto& f = fetches();
  std::lock_guard lock(f.mu);
  return f.requests;
}

}  // namespace clv::dimse
