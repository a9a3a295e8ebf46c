// The walk over a data set's elements that bounds nesting and lengths before
// DCMTK reads it. What it lets through, DCMTK's reader must read.
#include <gtest/gtest.h>
#include <zlib.h>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcostrmb.h>
#include <dcmtk/dcmdata/dcsequen.h>

#include "dimse/dataset.h"
#include "dimse/dataset_guard.h"
#include "dimse/find_answers.h"
#include "hostile_datasets.h"

using namespace clv;
using namespace clv::dimse;
using clv::test::DataSetWriter;
using clv::test::kUndefined;
using clv::test::nested_sequences;
using Bytes8 = std::vector<std::uint8_t>;

namespace {

struct Encoding {
  const char* name;
  DataSetEncoding enc;
  E_TransferSyntax xfer;
};
const Encoding kEncodings[] = {
    {"explicit little", {true, false}, EXS_LittleEndianExplicit},
    {"implicit little", {false, false}, EXS_LittleEndianImplicit},
    {"explicit big", {true, true}, EXS_BigEndianExplicit},
    {"implicit big", {false, true}, EXS_BigEndianImplicit},
};

struct Case {
  std::string name;
  Bytes8 bytes;
  std::string refused;  // empty: accepted, and DCMTK reads it; else a part of the text
};

std::string outcome(const Bytes8& bytes, const Encoding& e) {
  auto s = check_dataset_structure(bytes, e.enc);
  return s ? "" : s.error().text;
}

void check(const std::vector<Case>& cases, const Encoding& e) {
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(e.name) + ": " + c.name);
    std::string got = outcome(c.bytes, e);
    if (c.refused.empty()) {
      EXPECT_EQ(got, "");
      auto read = decode_dataset(c.bytes, e.xfer);
      EXPECT_TRUE(read.ok()) << (read.ok() ? "" : read.error().text);
    } else {
      EXPECT_NE(got.find(c.refused), std::string::npos) << got;
    }
  }
}

Bytes8 uid_element(DataSetEncoding enc) {
  return DataSetWriter(enc).text(0x0008, 0x0018, "UI", "1.2.3.4").bytes;
}

Bytes8 cut(Bytes8 b, std::size_t drop) {
  b.resize(b.size() - drop);
  return b;
}

}  // namespace

TEST(DataSetGuard, NestingAndLengthsInEveryEncoding) {
  for (const auto& e : kEncodings) {
    const auto enc = e.enc;
    const auto uid = uid_element(enc);
    std::vector<Case> cases = {
        {"64 levels, undefined lengths", nested_sequences(64, enc, false, uid), ""},
        {"64 levels, defined lengths", nested_sequences(64, enc, true, uid), ""},
        {"65 levels, undefined lengths", nested_sequences(65, enc, false, uid), "nest deeper than 64 levels"},
        {"65 levels, defined lengths", nested_sequences(65, enc, true, uid), "nest deeper than 64 levels"},
        {"100,000 levels", nested_sequences(100000, enc, false), "nest deeper than 64 levels"},
        {"an element of 4 GiB",
         DataSetWriter(enc).header(0x0008, 0x0008, "UT", 0xFFFFFFF0).raw(Bytes8(64, 'A')).bytes,
         "Element (0008,0008) declares 4294967280 bytes, but 64 remain"},
        {"an element longer than its item",
         DataSetWriter(enc).sequence(0x0008, 0x1140, 60).item(12).header(0x0008, 0x1150, "UI", 20).raw(Bytes8(48, '1')).bytes,
         "declares 20 bytes, but 4 remain"},
        {"an item longer than its sequence",
         DataSetWriter(enc).sequence(0x0008, 0x1140, 8).item(16).raw(Bytes8(40, 0)).bytes,
         "Item declares 16 bytes, but 0 remain"},
        {"a sequence longer than the data set", DataSetWriter(enc).sequence(0x0008, 0x1140, 1000).item(0).bytes,
         "declares 1000 bytes"},
        {"cut inside a value", cut(DataSetWriter(enc).raw(uid).text(0x0010, 0x0010, "PN", "DOE^JOHN").bytes, 3),
         "declares 8 bytes, but 5 remain"},
        {"cut inside a delimiter", cut(nested_sequences(3, enc, false, uid), 4), "ends inside an item header"},
        {"an undefined-length sequence never closed", cut(nested_sequences(2, enc, false, uid), 8),
         "Sequence from byte 0 ends without its delimiter"},
        {"an item never closed", cut(nested_sequences(1, enc, false, uid), 16),
         "Item from byte"},
        {"an item delimiter at the top", DataSetWriter(enc).raw(uid).end_item().bytes,
         "Unexpected (FFFE,E00D) in a data set"},
        {"an element where an item belongs", DataSetWriter(enc).sequence(0x0008, 0x1140).raw(uid).end_sequence().bytes,
         "Expected an item, found (0008,0018)"},
        {"an empty data set", {}, ""},
    };
    check(cases, e);
    // Left to DCMTK, which refuses it without harm: the receiver reads only up
    // to the SOP UIDs and keeps taking such objects.
    EXPECT_TRUE(check_dataset_structure(DataSetWriter(enc).raw(uid).raw({0, 0, 0, 0, 0}).bytes, enc).ok());
  }
}

TEST(DataSetGuard, ValuesAndFragmentsAreNotLookedInto) {
  const Encoding& el = kEncodings[0];
  const Encoding& il = kEncodings[1];
  const DataSetEncoding implicit_little{false, false};
  const auto deep_defined = nested_sequences(100, implicit_little, true);
  // Encapsulated Pixel Data: an empty offset table, then fragments of any bytes.
  auto encapsulated = [&](const Bytes8& fragment, std::uint32_t length) {
    return DataSetWriter(el.enc).header(0x7FE0, 0x0010, "OB", kUndefined).item(0).item(length).raw(fragment)
        .end_sequence().bytes;
  };
  auto value = [](DataSetEncoding enc, std::uint16_t g, std::uint16_t e, const char* vr, const Bytes8& v) {
    return DataSetWriter(enc).header(g, e, vr, static_cast<std::uint32_t>(v.size())).raw(v).bytes;
  };
  auto as_item = [&](const Bytes8& content) {
    return DataSetWriter(implicit_little).item(static_cast<std::uint32_t>(content.size())).raw(content).bytes;
  };
  Bytes8 item_like = {0xFE, 0xFF, 0x00, 0xE0, 0x10, 0x00, 0x00, 0x00, 1, 2, 3, 4};
  check({{"fragments holding a deep nest", encapsulated(deep_defined, static_cast<std::uint32_t>(deep_defined.size())), ""},
         {"a fragment of undefined length", encapsulated({}, kUndefined), "Fragment of undefined length"},
         {"an OB value holding a deep nest", value(el.enc, 0x0009, 0x1010, "OB", deep_defined), ""},
         {"an undefined-length UN holding implicit VR, 3 deep",
          DataSetWriter(el.enc).header(0x0009, 0x1010, "UN", kUndefined).item()
              .raw(nested_sequences(2, implicit_little, false)).end_item().end_sequence().bytes, ""},
         {"an undefined-length UN holding implicit VR, 65 deep",
          DataSetWriter(el.enc).header(0x0009, 0x1010, "UN", kUndefined).item()
              .raw(nested_sequences(64, implicit_little, false)).end_item().end_sequence().bytes,
          "nest deeper than 64 levels"}},
        el);
  check({{"a private value holding a deep nest", value(il.enc, 0x0009, 0x1010, "UN", as_item(deep_defined)),
          "nest deeper than 64 levels"},
         {"a private value holding one item", value(il.enc, 0x0009, 0x1010, "UN", as_item(nested_sequences(1, implicit_little, true))), ""},
         // A lookup table the dictionary knows as OW: its words are not items whatever they look like.
         {"a known OW value beginning like an item", value(il.enc, 0x0028, 0x1201, "OW", item_like), ""},
         {"native Pixel Data beginning like an item", value(il.enc, 0x7FE0, 0x0010, "OW", item_like), ""}},
        il);
}

// Found by fuzzing what DCMTK reads of a C-FIND answer and a received object.
TEST(DataSetGuard, WhatDcmtkReadsDifferentlyIsRefused) {
  const Encoding& el = kEncodings[0];
  const Encoding& il = kEncodings[1];
  // A sequence of 7 bytes: DCMTK reads an 8-byte item header from it, one
  // byte past its end, and reads on from there out of step with a walk that
  // took the 7 bytes for a value: the walk's empty (0900,1000) and 4-byte
  // (00F0,0000) are, one byte on, a (0009,0010) declaring 0xF0000000 bytes,
  // which DCMTK reserves.
  Bytes8 short_sequence = DataSetWriter(il.enc).header(0x0008, 0x1115, "SQ", 7).bytes;
  for (std::uint8_t b : {0xFE, 0xFF, 0x00, 0xE0, 0x10, 0x00, 0x00, 0x00, 0x09, 0x00, 0x10, 0x00, 0x00, 0x00,
                         0x00, 0xF0, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x41, 0x41, 0x41, 0x41})
    short_sequence.push_back(b);
  // A dictionary sequence whose value holds no items is not one DCMTK can read either.
  Bytes8 not_items = DataSetWriter(il.enc).header(0x0008, 0x1115, "SQ", 8).raw(Bytes8(8, 'A')).bytes;
  check({{"a sequence shorter than an item header", short_sequence, "ends inside an item header"},
         {"a sequence holding no item", not_items, "Expected an item"}},
        il);
  // A Directory Record Type longer than a code string: DCMTK throws on 33 bytes.
  auto record = [&](const Encoding& e, std::size_t n) {
    DataSetWriter r(e.enc);
    r.text(0x0004, 0x1430, "CS", std::string(n, 'A'));
    return DataSetWriter(e.enc).sequence(0x0004, 0x1220, static_cast<std::uint32_t>(r.bytes.size() + 8))
        .item(static_cast<std::uint32_t>(r.bytes.size())).raw(r.bytes).bytes;
  };
  for (const auto& e : {el, il})
    check({{"a record type of 16 bytes", record(e, 16), ""},
           {"a record type of 34 bytes", record(e, 34), "Directory Record Type (0004,1430) of 34 bytes"}},
          e);
}

namespace {

// `depth` nested Referenced Series Sequences built with DCMTK, each item with an element.
std::unique_ptr<DcmDataset> dcmtk_nest(int depth) {
  auto ds = std::make_unique<DcmDataset>();
  DcmItem* at = ds.get();
  for (int i = 0; i < depth; ++i) {
    DcmItem* next = nullptr;
    at->findOrCreateSequenceItem(DCM_ReferencedSeriesSequence, next, 0);
    next->putAndInsertString(DCM_SeriesInstanceUID, ("1.2." + std::to_string(i)).c_str());
    at = next;
  }
  ds->putAndInsertString(DCM_SOPInstanceUID, "1.2.3");
  return ds;
}

Bytes8 dcmtk_write(DcmDataset& ds, E_TransferSyntax xfer, E_EncodingType lengths) {
  Bytes8 out(16 << 20);
  DcmOutputBufferStream stream(out.data(), out.size());
  ds.transferInit();
  OFCondition c = ds.write(stream, xfer, lengths, nullptr);
  ds.transferEnd();
  EXPECT_TRUE(c.good()) << c.text();
  void* p = nullptr;
  offile_off_t n = 0;
  stream.flushBuffer(p, n);
  out.resize(static_cast<std::size_t>(n));
  return out;
}

Bytes8 raw_deflate(const Bytes8& in) {
  z_stream z{};
  deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  Bytes8 out(deflateBound(&z, in.size()));
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

}  // namespace

TEST(DataSetGuard, DcmtksOwnEncodingsPassUpToTheLimit) {
  for (int depth : {64, 65}) {
    auto ds = dcmtk_nest(depth);
    for (const auto& e : kEncodings) {
      for (E_EncodingType lengths : {EET_ExplicitLength, EET_UndefinedLength}) {
        SCOPED_TRACE(std::string(e.name) + (lengths == EET_ExplicitLength ? ", defined" : ", undefined") +
                     " lengths, depth " + std::to_string(depth));
        auto bytes = dcmtk_write(*ds, e.xfer, lengths);
        EXPECT_EQ(check_dataset_structure(bytes, e.xfer).ok(), depth == 64);
        if (e.xfer == EXS_LittleEndianExplicit)
          EXPECT_EQ(check_dataset_structure(raw_deflate(bytes), EXS_DeflatedLittleEndianExplicit).ok(), depth == 64);
      }
    }
  }
  EXPECT_FALSE(check_dataset_structure(Bytes8{1, 2, 3, 4, 5, 6, 7, 8, 9}, EXS_DeflatedLittleEndianExplicit).ok());
}

// A deflated C-FIND answer is inflated only as far as an answer may hold: 64
// MiB of zeros deflate to some 64 KB, and the answer is refused once 16 MiB
// are out, the same bytes passing under a limit they fit in.
TEST(DataSetGuard, ADeflatedAnswerIsInflatedOnlyToItsLimit) {
  DcmDataset ds;
  ds.putAndInsertString(DCM_PatientName, "DOE^JOHN");
  ds.putAndInsertUint8Array(DCM_EncapsulatedDocument, Bytes8(std::size_t{64} << 20, 0).data(), 64u << 20);
  auto plain = encode_dataset(ds, EXS_LittleEndianExplicit);
  ASSERT_TRUE(plain.ok());
  auto deflated = raw_deflate(*plain);
  ASSERT_LT(deflated.size(), std::size_t{1} << 20);

  auto refused = read_find_answer(deflated, EXS_DeflatedLittleEndianExplicit, {{0x0010, 0x0010, "PN", ""}});
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().text.find(std::to_string(kMaxAnswerDataSet)), std::string::npos) << refused.error().text;
  EXPECT_TRUE(check_dataset_structure(deflated, EXS_DeflatedLittleEndianExplicit, std::size_t{128} << 20).ok());
}
