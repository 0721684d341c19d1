// The request procedure every command on the server's HTTP API follows.
#include "app/server_api.hpp"

#include "app/app_state.hpp"
#include "app/endpoints.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"

#include <algorithm>
#include <utility>
#include <vector>

namespace tw::app {
namespace asio = boost::asio;

// Only the base URL and the key come from the settings. The timeout and TLS context keep the
// ApiEndpoint defaults: `net::http_request_timeout`, and a null context, which means the system's
// roots.
asio::awaitable<ApiEndpoint> api_endpoint_of(const AppState& state) {
  ApiEndpoint endpoint;
  auto settings = co_await state.settings->read();
  endpoint.base_url = api_base_url(*settings);
  endpoint.api_key = settings->api_key;
  co_return endpoint;
}

net::HttpRequestSpec api_request(const ApiEndpoint& endpoint, boost::beast::http::verb method, std::string url) {
  net::HttpRequestSpec request;
  request.method = method;
  request.url = std::move(url);
  request.timeout = endpoint.timeout;
  request.tls = endpoint.tls;
  // An absent key and an empty key both send no header, so a key cleared in the settings stops
  // being sent on the next command.
  if (endpoint.api_key && !endpoint.api_key->empty()) with_api_key_header(request, *endpoint.api_key);
  return request;
}

// Uses an explicit stack of pointers instead of recursion. The pointers stay valid because an
// object's member vector is rebuilt before its children are pushed, and no container is resized
// after that.
void sort_object_keys(json::Value& root) {
  std::vector<json::Value*> pending{&root};
  while (!pending.empty()) {
    json::Value* value = pending.back();
    pending.pop_back();
    if (value->is_array()) {
      for (json::Value& item : value->as_array()) pending.push_back(&item);
    } else if (value->is_object()) {
      auto& members = value->as_object();
      std::stable_sort(members.begin(), members.end(),
                       [](const json::Value::Member& a, const json::Value::Member& b) { return a.first < b.first; });
      // Of a run of equal keys the last one read is the last of the run after a stable sort.
      json::Value::Object kept;
      kept.reserve(members.size());
      for (std::size_t i = 0; i < members.size(); ++i) {
        // For example, keys b, a, b′ sort stably to a, b, b′. At b the next key is equal, so b is
        // skipped and b′, the value read last, is kept.
        if (i + 1 < members.size() && members[i + 1].first == members[i].first) continue;
        kept.push_back(std::move(members[i]));
      }
      members = std::move(kept);
      // The children are pushed only after the swap, so they point into the kept vector and not
      // the moved-from one.
      for (auto& member : members) pending.push_back(&member.second);
    }
  }
}

asio::awaitable<CommandResult> fetch_server_json(ApiEndpoint endpoint, std::string url) {
  net::HttpOutcome outcome =
      co_await net::send_api_request(api_request(endpoint, boost::beast::http::verb::get, std::move(url)));
  if (!outcome.ok()) co_return CommandResult::error(outcome.error_text());
  auto value = json::parse_value(outcome.body);
  // The answer was received but is not one JSON value, so the error uses the decode-error wording
  // instead of the transport error.
  if (!value) co_return CommandResult::error(net::response_decode_error_text(value.error()));
  // Sorting the keys makes the written text independent of the order of keys the server sent.
  sort_object_keys(*value);
  co_return CommandResult::json(json::write(*value));
}

}  // namespace tw::app
