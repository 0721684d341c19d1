// The commands that act on the calling window or open the outside chart page.
#include "app/window_commands.hpp"

#include "platform/launcher.hpp"
#include "runtime/log.hpp"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <memory>
#include <optional>

namespace tw::app {
namespace net = boost::asio;

// Works byte by byte, so each byte of a multi-byte UTF-8 character gets its own escape. Reading
// through unsigned char keeps bytes above 0x7F positive, so both nibbles index 0..15. The reserve
// covers the worst case, where every byte is escaped. Example: "BTC/USD" gives "BTC%2FUSD", since
// '/' is 0x2F.
std::string percent_encode(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (unsigned char c : text) {
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      // The high nibble comes first, then the low one: 0x2F gives '2' then 'F'.
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 0x0F]);
    }
  }
  return out;
}

// Example: "NASDAQ:AAPL" gives chart_page_base + "/chart/?symbol=NASDAQ%3AAAPL". The symbol is not
// checked here, so an empty one yields "symbol=" with nothing after it.
std::string chart_page_address(std::string_view symbol) {
  return std::string(chart_page_base) + "/chart/?symbol=" + percent_encode(symbol);
}

namespace {

// The launcher reports from the GUI thread; the answer continues on the command's executor.
net::awaitable<std::optional<std::string>> launch(std::string uri) {
  // Named before the co_await: g++ 12 destroys a capturing lambda built inside a co_await's
  // operands twice, which freed `uri` twice on every launch.
  auto initiation = [uri = std::move(uri)](auto handler) mutable {
    // The completion handler is moved into a shared pointer, and the callbacks capture that
    // pointer rather than the handler itself. The one handler stays alive until the posted call
    // has run it.
    auto shared = std::make_shared<decltype(handler)>(std::move(handler));
    platform::open_uri(std::move(uri), [shared](std::optional<std::string> error) {
      auto executor = net::get_associated_executor(*shared);
      // Posting to the handler's associated executor resumes the awaiting coroutine there, not on
      // the launcher's thread.
      net::post(executor, [shared, error = std::move(error)]() mutable { (*shared)(std::move(error)); });
    });
  };
  // Empty on success, otherwise the launcher's error text.
  std::optional<std::string> failure =
      co_await net::async_initiate<const net::use_awaitable_t<>&, void(std::optional<std::string>)>(
          std::move(initiation), net::use_awaitable);
  co_return failure;
}

}  // namespace

// A missing or non-boolean "enabled" gives an error result. Without a window, the call does
// nothing and still answers null.
net::awaitable<CommandResult> set_always_on_top(CommandCall call) {
  auto enabled = call.args.required_bool("enabled");
  if (!enabled) co_return CommandResult::error(enabled.error());
  if (call.window) call.window->set_always_on_top(*enabled);
  co_return CommandResult::null();
}

net::awaitable<CommandResult> close_window(CommandCall call) {
  if (call.window) call.window->close();
  co_return CommandResult::null();
}

net::awaitable<CommandResult> open_devtools(CommandCall call) {
  log::info(log::gui_target, "open_devtools command called");
  if (call.window) call.window->open_devtools();
  log::info(log::gui_target, "devtools opened");
  co_return CommandResult::null();
}

// The argument is checked before anything is launched. A launch failure's text becomes the
// command's error.
net::awaitable<CommandResult> open_tradingview(CommandCall call) {
  auto symbol = call.args.required_string("symbol");
  if (!symbol) co_return CommandResult::error(symbol.error());
  std::optional<std::string> failure = co_await launch(chart_page_address(*symbol));
  if (failure) co_return CommandResult::error(*failure);
  co_return CommandResult::null();
}

}  // namespace tw::app
