// Images of one series asked for as the page's download queue does (several
// at a time, each worker asking for the next when it has its last) share the
// series' associations, at most two, while every image keeps its own answer.
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "client_support.h"
#include "dimse/commands.h"
#include "dimse/dataset.h"
#include "dimse/message.h"
#include "dimse/received_store.h"
#include "dimse/series_fetch.h"
#include "runtime/runtime.h"

using namespace clv;
using namespace clv::test;

namespace {

std::vector<FileSpec> series_files(const std::filesystem::path& dir, const std::string& name, int count,
                                   std::map<std::string, std::vector<std::uint8_t>>& bytes,
                                   std::vector<std::filesystem::path>& paths) {
  std::vector<FileSpec> specs;
  for (int i = 0; i < count; ++i) {
    FileSpec f;
    f.study_uid = uid_for(name);
    f.series_uid = uid_for(name + "-s");
    f.sop_uid = uid_for(name + "-" + std::to_string(i));
    f.instance_number = std::to_string(i + 1);
    f.rows = f.cols = 64;
    auto path = dir / (name + std::to_string(i) + ".dcm");
    bytes[f.sop_uid] = write_dicom(path, f);
    paths.push_back(path);
    specs.push_back(f);
  }
  return specs;
}

// Six workers, as the download queue runs them; `answered` is told each
// image's index as its answer comes.
std::vector<Result<ipc::Answer>> fetch_all(TestHost& host, const Json& node, const std::vector<FileSpec>& specs,
                                           const std::function<void(std::size_t)>& answered = {}) {
  std::vector<Result<ipc::Answer>> out(specs.size(), fail("not asked"));
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < 6; ++w)
    workers.emplace_back([&] {
      for (std::size_t i; (i = next++) < specs.size();) {
        ipc::Call call = make_call("dimse_image", {{"node", node},
                                                   {"studyUid", specs[i].study_uid},
                                                   {"seriesUid", specs[i].series_uid},
                                                   {"sopUid", specs[i].sop_uid}});
        call.host = &host;
        out[i] = rt::Runtime::get().block_on(dimse::dimse_image(std::move(call)));
        if (answered) answered(i);
      }
    });
  for (auto& t : workers) t.join();
  return out;
}

// Every image answered with its own data set.
void expect_every_image(const std::vector<Result<ipc::Answer>>& results, const std::vector<FileSpec>& specs,
                        std::map<std::string, std::vector<std::uint8_t>>& bytes, const std::string& how = "") {
  for (std::size_t i = 0; i < specs.size(); ++i) {
    ASSERT_TRUE(results[i].ok()) << how << " " << i << ": " << text_of(results[i]);
    EXPECT_EQ(data_set_of(bytes_answer(results[i])), data_set_of(bytes[specs[i].sop_uid])) << how << " " << i;
  }
}

// The SOP Instance UIDs a C-GET request of a scripted peer asks for.
std::vector<std::string> requested_uids(Association& a, const DimseMessage& rq) {
  auto id = decode_dataset(rq.data_set(), *lookup_transfer_syntax(a.contexts.front().transfer_syntax));
  OFString list;
  (*id)->findAndGetOFStringArray(DCM_SOPInstanceUID, list);
  std::vector<std::string> uids;
  std::string text(list.c_str());
  for (std::size_t at = 0;;) {
    auto end = text.find('\\', at);
    uids.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) return uids;
    at = end + 1;
  }
}

// A C-STORE sub-operation of a scripted peer for one file, its response read.
void send_store(Association& a, const std::vector<std::uint8_t>& file, const std::string& sop) {
  auto meta = *read_file_meta(file, *find_meta_group_end(file));
  for (const auto& c : a.contexts) {
    if (c.abstract_syntax != meta.sop_class) continue;
    auto store = build_command({uid_el(0x0002, meta.sop_class), u16_el(0x0100, 0x0001), u16_el(0x0110, 2),
                                u16_el(0x0700, 0), u16_el(0x0800, 0), uid_el(0x1000, sop)});
    auto data = data_set_of(file);
    (void)send_message(a, c.id, store, std::span<const std::uint8_t>(data));
    PdvQueue q;
    (void)receive_message(q, a);
    return;
  }
}

// Runs a scripted peer's C-GET requests through `serve` (the request and its
// UIDs), each ended with a final success response.
void serve_gets(Association& a, const std::function<void(const std::vector<std::string>&)>& serve) {
  PdvQueue q;
  for (;;) {
    auto m = receive_message(q, a);
    auto* msg = std::get_if<DimseMessage>(&m);
    if (!msg) return;
    if (msg->command.command_field != 0x0010) continue;
    serve(requested_uids(a, *msg));
    (void)send_message(a, msg->context_id,
                       build_command({u16_el(0x0100, 0x8010), u16_el(0x0800, 0x0101), u16_el(0x0900, 0)}));
  }
}

}  // namespace

TEST(SeriesFetch, ImagesOfASeriesShareTheSeriesAssociationsByMoveAndByGet) {
  TempDir dir;
  TestHost host({"main"});
  Listening rx(host);
  std::map<std::string, std::vector<std::uint8_t>> bytes;
  std::vector<std::filesystem::path> paths;
  auto specs = series_files(dir.path, "ser", 30, bytes, paths);
  QrScp qr(dir.path, rx.port, paths, /*get_profile=*/true);
  for (std::string retrieve : {"move", "get"}) {
    auto links = series_links_opened();
    auto requests = series_requests_sent();
    auto results = fetch_all(host, node_json(qr.port, "DCMQRSCP", retrieve), specs);
    expect_every_image(results, specs, bytes, retrieve);
    EXPECT_LE(series_links_opened() - links, dimse::kSeriesLanes) << retrieve;
    EXPECT_LT(series_requests_sent() - requests, specs.size() / 2) << retrieve << ": several images per request";
  }
  {
    auto& store = ReceivedStore::get();
    std::lock_guard lock(store.mutex());
    EXPECT_TRUE(store.queue().empty()) << "every image taken by the one window that asked";
  }

  // An image the node does not hold, asked for among others: the others come,
  // and it fails with the text it gets when it is asked for alone.
  auto mixed = std::vector<FileSpec>(specs.begin(), specs.begin() + 5);
  FileSpec missing = specs[0];
  missing.sop_uid = uid_for("ser-missing");
  mixed.push_back(missing);
  auto results = fetch_all(host, node_json(qr.port, "DCMQRSCP", "get"), mixed);
  for (std::size_t i = 0; i < 5; ++i) EXPECT_TRUE(results[i].ok()) << i << ": " << text_of(results[i]);
  ASSERT_FALSE(results[5].ok());
  auto alone = fetch_all(host, node_json(qr.port, "DCMQRSCP", "get"), {missing});
  EXPECT_EQ(text_of(results[5]), text_of(alone[0]));
  EXPECT_NE(text_of(alone[0]).find("PACS ส่งภาพไม่สำเร็จ (C-GET สถานะ"), std::string::npos) << text_of(alone[0]);
}

TEST(SeriesFetch, ANodeThatAnswersNoListsStillGivesEveryImage) {
  TempDir dir;
  TestHost host({"main"});
  std::map<std::string, std::vector<std::uint8_t>> bytes;
  std::vector<std::filesystem::path> paths;
  auto specs = series_files(dir.path, "nolist", 12, bytes, paths);
  std::atomic<int> lists{0};
  // Serves a C-GET of one instance; a list of them ends with success and nothing sent.
  ScriptedPeer peer([&](Association& a) {
    serve_gets(a, [&](const std::vector<std::string>& uids) {
      if (uids.size() > 1) ++lists;
      else if (bytes.count(uids.front())) send_store(a, bytes[uids.front()], uids.front());
    });
  });
  auto results = fetch_all(host, node_json(peer.port, "PEER", "get"), specs);
  expect_every_image(results, specs, bytes);
  EXPECT_GE(lists.load(), 1) << "a list was tried";
  EXPECT_LE(lists.load(), 2) << "and given up for the series";
}

TEST(SeriesFetch, AnImageOfAListIsAnsweredAsSoonAsItHasCome) {
  TempDir dir;
  TestHost host({"main"});
  std::map<std::string, std::vector<std::uint8_t>> bytes;
  std::vector<std::filesystem::path> paths;
  auto specs = series_files(dir.path, "early", 12, bytes, paths);
  std::mutex mu;
  std::condition_variable cv;
  std::set<std::string> answered;
  int lists = 0, early = 0;
  // Sends the first image of a list, then holds the rest until that image's
  // answer is out (a long while at most, to tell that it never came), and
  // sends that image once more, after its taker has it.
  ScriptedPeer peer([&](Association& a) {
    serve_gets(a, [&](const std::vector<std::string>& uids) {
      for (std::size_t i = 0; i < uids.size(); ++i) {
        send_store(a, bytes[uids[i]], uids[i]);
        if (i > 0 || uids.size() == 1) continue;
        {
          std::unique_lock lock(mu);
          ++lists;
          if (cv.wait_for(lock, std::chrono::seconds(20), [&] { return answered.count(uids[0]) > 0; })) ++early;
        }
        send_store(a, bytes[uids[0]], uids[0]);
      }
    });
  });
  auto results = fetch_all(host, node_json(peer.port, "PEER", "get"), specs, [&](std::size_t i) {
    {
      std::lock_guard lock(mu);
      answered.insert(specs[i].sop_uid);
    }
    cv.notify_all();
  });
  expect_every_image(results, specs, bytes);
  {
    std::lock_guard lock(mu);
    EXPECT_GE(lists, 1) << "the images were asked for in lists";
    EXPECT_EQ(early, lists) << "each list's first image was answered before the list ended";
  }
  auto& store = ReceivedStore::get();
  std::lock_guard lock(store.mutex());
  EXPECT_TRUE(store.queue().empty()) << "an image sent twice is not left behind";
}

// Serves each C-GET list with every image. The first list sends its first
// image, then holds the rest until `release` (a long while at most, to tell
// that it never did); `seen` counts the requests, on any association.
struct HeldFirstList {
  std::mutex mu;
  std::condition_variable cv;
  int seen = 0;
  bool released = false;

  void serve(Association& a, std::map<std::string, std::vector<std::uint8_t>>& bytes,
             const std::function<bool()>& release) {
    serve_gets(a, [&](const std::vector<std::string>& uids) {
      int nth;
      {
        std::lock_guard lock(mu);
        nth = ++seen;
      }
      cv.notify_all();
      for (std::size_t i = 0; i < uids.size(); ++i) {
        send_store(a, bytes[uids[i]], uids[i]);
        if (i > 0 || nth > 1) continue;
        std::unique_lock lock(mu);
        released = cv.wait_for(lock, std::chrono::seconds(10), release);
      }
    });
  }
};

TEST(SeriesFetch, WhileOneAssociationWaitsForItsImagesASecondAsksForTheNext) {
  TempDir dir;
  TestHost host({"main"});
  std::map<std::string, std::vector<std::uint8_t>> bytes;
  std::vector<std::filesystem::path> paths;
  auto specs = series_files(dir.path, "lanes", 12, bytes, paths);
  HeldFirstList list;
  // The first list goes on once a request has come on another association:
  // its own association carries nothing else meanwhile.
  ScriptedPeer peer([&](Association& a) { list.serve(a, bytes, [&] { return list.seen > 1; }); },
                    ScriptedPeer::Serving::SideBySide);
  auto results = fetch_all(host, node_json(peer.port, "PEER", "get"), specs);
  expect_every_image(results, specs, bytes);
  std::lock_guard lock(list.mu);
  EXPECT_TRUE(list.released) << "the next images were asked for while the first list was held";
}

TEST(SeriesFetch, ANodeThatTakesOneAssociationAtATimeStillGivesEveryImage) {
  for (auto serving : {ScriptedPeer::Serving::RefusingASecond, ScriptedPeer::Serving::AbortingASecond}) {
    std::string how = serving == ScriptedPeer::Serving::RefusingASecond ? "refused" : "aborted";
    TempDir dir;
    TestHost host({"main"});
    std::map<std::string, std::vector<std::uint8_t>> bytes;
    std::vector<std::filesystem::path> paths;
    auto specs = series_files(dir.path, "one-" + how, 12, bytes, paths);
    HeldFirstList list;
    std::unique_ptr<ScriptedPeer> peer;
    // The first list goes on once a second association has been turned away.
    peer = std::make_unique<ScriptedPeer>(
        [&](Association& a) { list.serve(a, bytes, [&] { return peer->turned_away.load() > 0; }); }, serving);
    std::thread nudge([&] {
      // The peer's turning away is no request: wake the held list to look.
      for (int i = 0; i < 200 && peer->turned_away.load() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      list.cv.notify_all();
    });
    auto results = fetch_all(host, node_json(peer->port, "PEER", "get"), specs);
    nudge.join();
    expect_every_image(results, specs, bytes, how);
    std::lock_guard lock(list.mu);
    EXPECT_TRUE(list.released) << how << ": a second association was tried while the first list was held";
    EXPECT_EQ(peer->associations.load(), 1) << how << ": every image came on the first";
  }
}

TEST(SeriesFetch, AnImageAskedForAgainWhileItsListRunsIsStillTheOneAskedFor) {
  TempDir dir;
  TestHost host({"main"});
  std::map<std::string, std::vector<std::uint8_t>> bytes;
  std::vector<std::filesystem::path> paths;
  auto specs = series_files(dir.path, "again", 1, bytes, paths);
  const auto& x = specs.front();
  std::mutex mu;
  std::condition_variable cv;
  int associations = 0, requests = 0;
  bool first_ended = false;  // the first association has been released
  auto wait_for = [&](const std::function<bool()>& done) {
    std::unique_lock lock(mu);
    cv.wait_for(lock, std::chrono::seconds(20), done);
  };
  auto count_request = [&] {
    std::lock_guard lock(mu);
    ++requests;
    cv.notify_all();
  };
  // The first association sends the image, then holds its final response
  // until the image is asked for again on another association; that request
  // is answered once the first association has ended. A C-FIND finds nothing.
  ScriptedPeer peer(
      [&](Association& a) {
        int nth;
        {
          std::lock_guard lock(mu);
          nth = ++associations;
        }
        PdvQueue q;
        for (;;) {
          auto m = receive_message(q, a);
          auto* msg = std::get_if<DimseMessage>(&m);
          if (!msg) {
            if (std::holds_alternative<PeerReleased>(m)) (void)a.send_bytes(encode_release_rp());
            break;
          }
          std::uint16_t done_field = msg->command.command_field == 0x0020 ? 0x8020 : 0x8010;
          if (msg->command.command_field == 0x0010) {
            count_request();
            if (nth == 1) {
              send_store(a, bytes[x.sop_uid], x.sop_uid);
              wait_for([&] { return requests > 1; });
            } else {
              wait_for([&] { return first_ended; });
              send_store(a, bytes[x.sop_uid], x.sop_uid);
            }
          } else if (msg->command.command_field != 0x0020) {
            continue;
          }
          (void)send_message(a, msg->context_id,
                             build_command({u16_el(0x0100, done_field), u16_el(0x0800, 0x0101), u16_el(0x0900, 0)}));
        }
        std::lock_guard lock(mu);
        if (nth == 1) first_ended = true;
        cv.notify_all();
      },
      ScriptedPeer::Serving::SideBySide);
  auto ask = [&] {
    ipc::Call call = make_call("dimse_image", {{"node", node_json(peer.port, "PEER", "get")},
                                               {"studyUid", x.study_uid},
                                               {"seriesUid", x.series_uid},
                                               {"sopUid", x.sop_uid}});
    call.host = &host;
    return rt::Runtime::get().block_on(dimse::dimse_image(std::move(call)));
  };
  // Answered as soon as it has come, while its request still runs; the
  // window has taken it, so asking again fetches it again.
  auto first = ask();
  ASSERT_TRUE(first.ok()) << text_of(first);
  auto again = ask();
  ASSERT_TRUE(again.ok()) << text_of(again);
  EXPECT_EQ(data_set_of(bytes_answer(again)), data_set_of(bytes[x.sop_uid]));
  {
    std::lock_guard lock(mu);
    EXPECT_TRUE(first_ended) << "the second request was answered after the first association ended";
  }
  EXPECT_FALSE(recall_series_class(x.series_uid)) << "no fallback was needed";
  auto& store = ReceivedStore::get();
  std::lock_guard lock(store.mutex());
  EXPECT_TRUE(store.queue().empty()) << "the image is not left behind as a pushed one";
}
