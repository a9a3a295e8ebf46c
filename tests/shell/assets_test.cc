/*
 * Tests the bundled asset lookup: mime_type_for maps a path's extension, in any case, to a content
 * type and falls back to octet-stream, and AssetTable finds an entry by exact key and returns its
 * unpacked bytes with that type. The lookup test packs a page with Brotli itself and builds a
 * one-entry table over the packed buffer.
 */
#include "shell/assets.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <string>

namespace clv::shell {
namespace {

TEST(Assets, TypesByExtension) {
  EXPECT_EQ(mime_type_for("/assets/charlswasm_decode-CEN7ucFR.wasm"), "application/wasm");
  EXPECT_EQ(mime_type_for("/index.html"), "text/html; charset=utf-8");
  EXPECT_EQ(mime_type_for("/assets/index-CmcnlKy4.js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(mime_type_for("/assets/x.CSS"), "text/css; charset=utf-8");
  EXPECT_EQ(mime_type_for("/THIRD-PARTY-NOTICES.txt"), "text/plain; charset=utf-8");
  EXPECT_EQ(mime_type_for("/pdfjs-fonts/FoxitSymbol.pfb"), "application/x-font-type1");
  EXPECT_EQ(mime_type_for("/no-extension"), "application/octet-stream");
}

TEST(Assets, LooksUpExactKeysOnly) {
  // Non-ASCII text checks that the bytes come back unchanged after unpacking.
  std::string text = "<!doctype html><title>ทดสอบ</title>";
  std::string packed(BrotliEncoderMaxCompressedSize(text.size()), '\0');
  size_t size = packed.size();
  ASSERT_TRUE(BrotliEncoderCompress(9, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const uint8_t*>(text.data()), &size,
                                    reinterpret_cast<uint8_t*>(packed.data())));
  // BrotliEncoderCompress wrote the real packed length back into size, so the entry holds the key,
  // 0, the packed length and the original length.
  AssetEntry entry{"/index.html", 0, size, text.size()};
  const AssetEntry table[] = {entry};
  AssetTable assets(table, reinterpret_cast<const unsigned char*>(packed.data()));
  auto found = assets.find("/index.html");
  ASSERT_TRUE(found);
  EXPECT_EQ(std::string(found->bytes.begin(), found->bytes.end()), text);
  EXPECT_EQ(found->mime, "text/html; charset=utf-8");
  // Near misses find nothing: another extension, no leading slash, a dot-dot segment; keys are not
  // normalized.
  EXPECT_FALSE(assets.find("/index.htm"));
  EXPECT_FALSE(assets.find("index.html"));
  EXPECT_FALSE(assets.find("/../index.html"));
}

}  // namespace
}  // namespace clv::shell
