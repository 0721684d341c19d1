// Server addresses from the settings and the API key's place in URLs and request headers.
#include "app/endpoints.hpp"

#include <gtest/gtest.h>

namespace tw::app {
namespace {

// With no setting the default server is used, but an empty api_url is returned as it is rather
// than being replaced by the default, and a trailing slash is kept.
TEST(Endpoints, BaseUrlIsTheSettingOrTheDefaultServer) {
  RuntimeSettings settings;
  EXPECT_EQ(api_base_url(settings), "https://api.corvane-monitor.example");
  settings.api_url = "";
  EXPECT_EQ(api_base_url(settings), "");
  settings.api_url = "http://10.0.0.1:8080/";
  EXPECT_EQ(api_base_url(settings), "http://10.0.0.1:8080/");
}

struct StreamUrlCase {
  const char* base;
  const char* path;
  const char* expected;
};

// https becomes wss and http becomes ws. Trailing slashes on the base are dropped before the path
// is joined, while a base path such as /base is kept. Bases that already use wss, and unknown
// schemes, keep their scheme. An empty base gives the path alone.
TEST(Endpoints, WebSocketUrlFor) {
  const StreamUrlCase cases[] = {
      {"https://api.corvane-monitor.example", "/api/ws/alerts", "wss://api.corvane-monitor.example/api/ws/alerts"},
      {"https://h.example///", "/api/ws/alerts", "wss://h.example/api/ws/alerts"},
      {"http://h.example:8080", "/api/ws/news", "ws://h.example:8080/api/ws/news"},
      {"https://h.example/base/", "/api/ws/patterns", "wss://h.example/base/api/ws/patterns"},
      {"wss://h.example", "/api/ws/alerts", "wss://h.example/api/ws/alerts"},
      {"", "/api/ws/alerts", "/api/ws/alerts"},
      {"ftp://h", "/api/ws/news", "ftp://h/api/ws/news"},
  };
  // The base is streamed on failure to show which case failed.
  for (const auto& c : cases) EXPECT_EQ(websocket_url_for(c.base, c.path), c.expected) << c.base;
}

struct KeyCase {
  const char* url;
  std::optional<std::string> key;
  std::optional<std::string> expected;
};

// The key is added after '?', or after '&' when the URL already has a query. An absent or empty
// key leaves the URL unchanged. A key holding CR, LF or NUL gives std::nullopt instead of a URL.
TEST(Endpoints, WithApiKey) {
  const KeyCase cases[] = {
      {"wss://h/api/ws/alerts", "abc123", "wss://h/api/ws/alerts?api_key=abc123"},
      {"wss://h/api/ws/alerts?x=1", "abc123", "wss://h/api/ws/alerts?x=1&api_key=abc123"},
      {"wss://h/api/ws/alerts", std::nullopt, "wss://h/api/ws/alerts"},
      {"wss://h/api/ws/alerts", "", "wss://h/api/ws/alerts"},
      // Percent-encoded, so a key cannot add parameters or end the request line.
      {"wss://h/x", "a&b=c #é+", "wss://h/x?api_key=a%26b%3Dc%20%23%C3%A9%2B"},
      {"wss://h/x", "key\r\nHost: evil", std::nullopt},
      {"wss://h/x", std::string("nul\0", 4), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(with_api_key(c.url, c.key), c.expected) << c.url;
}

// The problem text must not contain the key itself, and surrounding spaces alone are not a
// problem.
TEST(Endpoints, KeyProblemNeverRepeatsTheKey) {
  auto problem = api_key_problem("secret\nvalue");
  ASSERT_TRUE(problem);
  EXPECT_EQ(problem->find("secret"), std::string::npos);
  EXPECT_FALSE(api_key_problem("  spaces are fine  "));
}

// A valid key adds exactly one X-API-Key header. A key holding CR/LF adds no header and sets
// header_error, and that error text leaves out what followed the line break.
TEST(Endpoints, WithApiKeyHeader) {
  net::HttpRequestSpec good;
  with_api_key_header(good, "k-1");
  ASSERT_EQ(good.headers.size(), 1u);
  EXPECT_EQ(good.headers[0], (std::pair<std::string, std::string>{"X-API-Key", "k-1"}));
  EXPECT_FALSE(good.header_error);

  net::HttpRequestSpec bad;
  with_api_key_header(bad, "k\r\nX-Admin: 1");
  EXPECT_TRUE(bad.headers.empty());
  ASSERT_TRUE(bad.header_error);
  EXPECT_EQ(bad.header_error->find("X-Admin"), std::string::npos);
}

}  // namespace
}  // namespace tw::app
