// The embedded page files: lookup, shared bodies, broken bodies, digests and the policy.
#include "app/app_context.hpp"
#include "app/page_files.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tw::app {
namespace {

// Compresses at quality 5 into a buffer of the worst-case size the encoder reports, then shrinks
// it to the size actually written. A failed compression fails the test through EXPECT.
std::vector<unsigned char> brotli(const std::string& text) {
  std::size_t size = BrotliEncoderMaxCompressedSize(text.size());
  std::vector<unsigned char> out(size);
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const uint8_t*>(text.data()), &size, out.data()));
  out.resize(size);
  return out;
}

class SmallTable : public ::testing::Test {
 protected:
  std::vector<unsigned char> page = brotli("<html><script>x()</script></html>");
  std::vector<unsigned char> script = brotli("console.log(1)\n");
  std::vector<unsigned char> corrupt = {0x1b, 0xff, 0x00, 0x42, 0x13};
  // Members are initialized in declaration order. So page exists before it is copied here, and
  // every vector exists before entries take its data pointer.
  std::vector<unsigned char> truncated = std::vector<unsigned char>(page.begin(), page.end() - 3);
  // Only /index.html has its own digest. shared holds the digests listed before it.
  std::string_view own_digests[1] = {"'sha256-own'"};
  std::string_view shared[2] = {"'sha256-lib'", "'sha256-main'"};
  PageFileEntry entries[5] = {
      {"/index.html", page.data(), page.size(), own_digests},
      {"/a.js", script.data(), script.size(), {}},
      {"/b.js", script.data(), script.size(), {}},
      {"/broken.svg", corrupt.data(), corrupt.size(), {}},
      {"/cut.html", truncated.data(), truncated.size(), {}},
  };
  // Declared last, after all the arrays it is built from.
  PageFileTable table{entries, shared};
};

// Each lookup decompresses again, and entries sharing a body give equal text.
TEST_F(SmallTable, LookupDecompressesEachRequest) {
  EXPECT_EQ(table.size(), 5u);
  EXPECT_EQ(table.lookup("/index.html"), "<html><script>x()</script></html>");
  EXPECT_EQ(table.lookup("/a.js"), "console.log(1)\n");
  EXPECT_EQ(table.lookup("/a.js"), table.lookup("/b.js"));
}

// Keys must match exactly, including the leading slash and letter case. A body that fails to
// decompress counts as missing, for serve_page_file too.
TEST_F(SmallTable, UnknownKeysAndBrokenBodiesGiveNothing) {
  EXPECT_EQ(table.lookup("/missing.js"), std::nullopt);
  EXPECT_EQ(table.lookup("index.html"), std::nullopt);  // keys are absolute
  EXPECT_EQ(table.lookup("/INDEX.HTML"), std::nullopt);
  EXPECT_EQ(table.lookup("/broken.svg"), std::nullopt);
  EXPECT_EQ(table.lookup("/cut.html"), std::nullopt);
  EXPECT_EQ(serve_page_file(table, "/broken.svg"), std::nullopt);
}

// Shared digests come first and the page's own last, in that order after 'self' in script-src. A
// script gets its content type but no policy.
TEST_F(SmallTable, HtmlGetsSharedThenOwnDigestsInThePolicy) {
  auto digests = table.digests_for("/index.html");
  ASSERT_EQ(digests.size(), 3u);
  EXPECT_EQ(digests[2], "'sha256-own'");

  auto response = serve_page_file(table, "/index.html");
  ASSERT_TRUE(response);
  EXPECT_EQ(response->content_type, "text/html");
  EXPECT_EQ(response->content_security_policy,
            "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
            "script-src 'self' 'sha256-lib' 'sha256-main' 'sha256-own'");

  auto script_response = serve_page_file(table, "/a.js");
  ASSERT_TRUE(script_response);
  EXPECT_EQ(script_response->content_type, "text/javascript");
  EXPECT_FALSE(script_response->content_security_policy);
}

// The type depends only on the extension; anything unknown is served as raw bytes.
TEST(ContentType, ByExtension) {
  EXPECT_EQ(content_type_for("/index.html"), "text/html");
  EXPECT_EQ(content_type_for("/main.js"), "text/javascript");
  EXPECT_EQ(content_type_for("/styles.css"), "text/css");
  EXPECT_EQ(content_type_for("/flags/us.svg"), "image/svg+xml");
  EXPECT_EQ(content_type_for("/unknown.bin"), "application/octet-stream");
}

// The table has 262 entries. Flags listed as pairs share one body and so give the same text, while
// different flags differ.
TEST(EmbeddedTable, HoldsEveryPageFileAndFlag) {
  const PageFileTable& files = embedded_page_files();
  EXPECT_EQ(files.size(), 262u);
  for (const char* key : {"/index.html", "/styles.css", "/main.js", "/lightweight-charts.js", "/flags/us.svg"}) {
    EXPECT_TRUE(files.lookup(key)) << key;
  }
  EXPECT_FALSE(files.lookup("/flags/xx.svg"));
  // Identical flags share one body.
  const std::pair<const char*, const char*> same[] = {
      {"au", "hm"}, {"cp", "fr"}, {"fr", "mf"}, {"dg", "io"}, {"ea", "es"}, {"no", "sj"}, {"um", "us"}};
  for (auto [a, b] : same) {
    EXPECT_EQ(files.lookup(std::string("/flags/") + a + ".svg"), files.lookup(std::string("/flags/") + b + ".svg"));
  }
  EXPECT_NE(files.lookup("/flags/us.svg"), files.lookup("/flags/gb.svg"));

  // The page's one inline script plus the two script files.
  EXPECT_EQ(files.digests_for("/index.html").size(), 3u);
  // The chart library must decompress to text that contains its global name.
  auto chart = files.lookup("/lightweight-charts.js");
  ASSERT_TRUE(chart);
  EXPECT_NE(chart->find("LightweightCharts"), std::string::npos);
}

// Checks the fixed identity and the main window: 1200 by 800, no smaller than 900 by 400, opening
// index.html.
TEST(AppContext, MainWindow) {
  AppContext context = app_context(embedded_page_files(), "");
  EXPECT_EQ(context.product_name, "corvane Monitor");
  EXPECT_EQ(context.release_version, "0.9.0");
  EXPECT_EQ(context.identifier, "com.corvane.tickwatch");
  EXPECT_EQ(context.main_window.application_id, "com.corvane.tickwatch");
  EXPECT_EQ(context.main_window.label, "main");
  EXPECT_EQ(context.main_window.title, "corvane Monitor");
  EXPECT_EQ(context.main_window.width, 1200);
  EXPECT_EQ(context.main_window.height, 800);
  EXPECT_EQ(context.main_window.min_width, 900);
  EXPECT_EQ(context.main_window.min_height, 400);
  EXPECT_EQ(context.main_window.start_page, "index.html");
}

}  // namespace
}  // namespace tw::app
