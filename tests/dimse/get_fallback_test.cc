// C-GET's fallback and series class memory against a peer that only delivers
// when the image's class is proposed in contexts of their own.
#include <dcmtk/dcmdata/dcdeftag.h>
#include <gtest/gtest.h>

#include "client_support.h"
#include "dimse/client.h"
#include "dimse/dataset.h"
#include "dimse/message.h"

using namespace clv;
using namespace clv::test;

namespace {

// A scripted peer that answers C-FIND with at most one pending answer naming the file's SOP class,
// and answers C-GET by storing the file only on a context that offers exactly the file's class and
// transfer syntax. It counts finds and records the context count of every C-GET association.
struct Picky {
  std::vector<std::uint8_t> file;
  bool find_names_class = true;
  std::vector<std::size_t> context_counts;  // per C-GET association
  int finds = 0;

  ScriptedPeer::Handler handler() {
    return [this](Association& a) {
      serve_messages(a, [&](DimseMessage& msg) {
        // The meta is read on each message because a test may swap `file` between calls.
        auto meta = *read_file_meta(file, *find_meta_group_end(file));
        if (msg.command.command_field == 0x0020) {
          ++finds;
          if (find_names_class) {
            DcmDataset ds;
            ds.putAndInsertString(DCM_SOPClassUID, meta.sop_class.c_str());
            // The identifier is encoded in the syntax of the first accepted context, so it matches
            // what that context negotiated.
            auto id = *encode_dataset(ds, *lookup_transfer_syntax(a.contexts.front().transfer_syntax));
            auto pending = build_command({u16_el(0x0100, 0x8020), u16_el(0x0800, 0), u16_el(0x0900, 0xFF00)});
            (void)send_message(a, msg.context_id, pending, std::span<const std::uint8_t>(id));
          }
          (void)send_message(a, msg.context_id,
                             build_command({u16_el(0x0100, 0x8020), u16_el(0x0800, 0x0101), u16_el(0x0900, 0)}));
          return;
        }
        if (msg.command.command_field != 0x0010) return;
        context_counts.push_back(a.contexts.size());
        // Delivers only on a context that offers the file's class with its syntax alone.
        const AcceptedContext* ctx = nullptr;
        // An association of 38 contexts never gets the file, so the client's first, general C-GET
        // always fails and the fallback has to run.
        if (a.contexts.size() != 38)
          for (const auto& c : a.contexts)
            if (c.abstract_syntax == meta.sop_class && c.transfer_syntax == meta.transfer_syntax) ctx = &c;
        if (ctx) {
          auto data = data_set_of(file);
          auto store = build_command({uid_el(0x0002, meta.sop_class), u16_el(0x0100, 0x0001), u16_el(0x0110, 5),
                                      u16_el(0x0700, 0), u16_el(0x0800, 0), uid_el(0x1000, meta.sop_instance)});
          (void)send_message(a, ctx->id, store, std::span<const std::uint8_t>(data));
          // The C-STORE response is awaited before the final C-GET response is sent, keeping the
          // sub-operation ahead of the final status.
          PdvQueue q2;
          (void)receive_message(q2, a);
        }
        (void)send_message(a, msg.context_id,
                           build_command({u16_el(0x0100, 0x8010), u16_el(0x0800, 0x0101), u16_el(0x0900, 0)}));
      });
    };
  }
};

}  // namespace

TEST(GetFallback, LearnedClassIsRememberedForTheSeries) {
  TempDir dir;
  TestHost host({"main"});
  FileSpec f;
  f.study_uid = uid_for("g");
  f.series_uid = uid_for("g-s");
  f.sop_uid = uid_for("g-1");
  f.sop_class = "1.2.840.10008.5.1.4.1.1.2";  // CT, the seventh class
  Picky picky;
  picky.file = write_dicom(dir.path / "g1", f);
  ScriptedPeer peer(picky.handler());
  Json args = {{"node", node_json(peer.port, "PEER", "get")},
               {"studyUid", f.study_uid},
               {"seriesUid", f.series_uid},
               {"sopUid", f.sop_uid}};
  auto r = invoke(host, "dimse_image", args);
  ASSERT_TRUE(r.ok()) << text_of(r);
  EXPECT_EQ(data_set_of(bytes_answer(r)), data_set_of(picky.file));
  // One failed 38-context attempt is followed by one of 18 contexts, after one C-FIND has named
  // the class.
  EXPECT_EQ(picky.context_counts, (std::vector<std::size_t>{38, 1 + 17}));
  EXPECT_EQ(picky.finds, 1);
  ASSERT_TRUE(recall_series_class(f.series_uid));
  EXPECT_EQ(recall_series_class(f.series_uid)->sop_class, std::optional<std::string>(f.sop_class));
  // The next image of the series goes straight to the class that delivered.
  f.sop_uid = uid_for("g-2");
  picky.file = write_dicom(dir.path / "g2", f);
  args["sopUid"] = f.sop_uid;
  ASSERT_TRUE(invoke(host, "dimse_image", args).ok());
  // The second image skips the general attempt and the C-FIND, so four associations in all: find,
  // 38 and 18 for the first image, and 18 for the second.
  EXPECT_EQ(picky.context_counts, (std::vector<std::size_t>{38, 18, 18}));
  EXPECT_EQ(peer.associations.load(), 4);
}

TEST(GetFallback, NoClassLearnedTriesEveryGroupAndEverySyntaxThenRemembersNoClass) {
  TempDir dir;
  TestHost host({"main"});
  FileSpec f;
  f.study_uid = uid_for("h");
  f.series_uid = uid_for("h-s");
  f.sop_uid = uid_for("h-1");
  f.sop_class = "1.2.840.10008.5.1.4.1.1.9.9";  // a class in none of the groups
  Picky picky;
  picky.file = write_dicom(dir.path / "h1", f);
  picky.find_names_class = false;
  ScriptedPeer peer(picky.handler());
  Json args = {{"node", node_json(peer.port, "PEER", "get")},
               {"studyUid", f.study_uid},
               {"seriesUid", f.series_uid},
               {"sopUid", f.sop_uid}};
  // With no class named and none matching, every attempt fails and the error reports the C-GET
  // status 0x0000.
  EXPECT_EQ(text_of(invoke(host, "dimse_image", args)), "PACS ส่งภาพไม่สำเร็จ (C-GET สถานะ 0x0000)");
  // Then every class with one compressed syntax alone, syntax by syntax (15).
  std::vector<std::size_t> want = {38, 1 + 7 * 17, 1 + 7 * 17, 1 + 7 * 17, 1 + 7 * 17, 1 + 7 * 17, 1 + 2 * 17};
  want.insert(want.end(), 15, 1 + 37);
  EXPECT_EQ(picky.context_counts, want);
  // The failure is remembered too, as an entry with no class.
  ASSERT_TRUE(recall_series_class(f.series_uid));
  EXPECT_FALSE(recall_series_class(f.series_uid)->sop_class);
  picky.context_counts.clear();
  // Because the series is remembered with no class, only the general attempt is made.
  EXPECT_FALSE(invoke(host, "dimse_image", args).ok());
  EXPECT_EQ(picky.context_counts, (std::vector<std::size_t>{38})) << "only the general attempt";
}

TEST(GetFallback, MemoryIsEmptiedPastTwoThousandEntries) {
  // The loop starts at the current count because earlier tests in the same process may already
  // have stored entries; it brings the count to exactly 2001.
  for (std::size_t i = series_class_count(); i < 2001; ++i) remember_series_class("1." + std::to_string(i), {std::nullopt});
  EXPECT_EQ(series_class_count(), 2001u);
  // One entry past 2001 empties the memory before storing, leaving only the new entry.
  remember_series_class("2.1", {std::string("1.2")});
  EXPECT_EQ(series_class_count(), 1u);
}
