// Script digests of the content security policy, and finding a document's inline scripts.
#include "script_digest.hpp"

#include <gtest/gtest.h>

namespace tw::embed {
namespace {

TEST(ScriptDigest, Sha256InBase64WithPadding) {
  EXPECT_EQ(script_digest("abc"), "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
  EXPECT_EQ(script_digest(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
}

TEST(ScriptDigest, LineEndsAreNormalisedFirst) {
  const std::string lf = script_digest("a\nb\n");
  EXPECT_EQ(script_digest("a\r\nb\r\n"), lf);
  EXPECT_EQ(script_digest("a\rb\r"), lf);
  EXPECT_EQ(script_digest("a\r\nb\r"), lf);
  EXPECT_NE(script_digest("a\n\nb\n"), lf);  // CR LF is one line end, not two
  EXPECT_EQ(script_digest("a\r\r\nb\n"), script_digest("a\n\nb\n"));
}

TEST(InlineScripts, OnlyElementsWithText) {
  const char* html =
      "<html><head><script src=\"lib.js\"></script>"
      "<SCRIPT type=\"module\" src=\"main.js\"></SCRIPT></head>"
      "<body><scripted>no</scripted><script>\n  run();\n</script>"
      "<script type=\"text/javascript\">two()</Script></body></html>";
  auto scripts = inline_scripts(html);
  ASSERT_EQ(scripts.size(), 2u);
  EXPECT_EQ(scripts[0], "\n  run();\n");
  EXPECT_EQ(scripts[1], "two()");
}

}  // namespace
}  // namespace tw::embed
