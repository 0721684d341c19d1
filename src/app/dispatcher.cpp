// The command dispatcher: matches the page's command names and starts each command as a task.
#include "app/dispatcher.hpp"

#include "app/version.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "runtime/log.hpp"

#include <boost/asio/co_spawn.hpp>

namespace tw::app {
namespace net = boost::asio;

Dispatcher::Dispatcher(net::any_io_executor executor, std::array<CommandEntry, 23> commands)
    : executor_(std::move(executor)), commands_(commands) {}

// Runs on the GUI thread and never waits for the command. The reply is settled later from the
// executor's completion handler.
bool Dispatcher::invoke_handler(platform::PageCall call) {
  const CommandEntry* entry = nullptr;
  // Linear scan in table order; the first entry with an equal name wins.
  for (const CommandEntry& candidate : commands_) {
    if (candidate.name == call.command) {
      entry = &candidate;
      break;
    }
  }
  // False means the call was not taken and its reply was not touched.
  if (entry == nullptr) return false;

  // Checked before the null-body test, so get_version is answered at once even though its body is
  // null, and it needs no state.
  if (entry->name == "get_version") {
    call.reply->resolve(json::write(json::Value(build_version_text())));
    return true;
  }
  if (entry->body == nullptr) return false;

  // The arguments arrive as the JSON text the bridge wrote; a text that does not parse
  // holds no keys.
  std::optional<json::Value> arguments;
  // No argument text leaves `arguments` empty, so every key is refused as a bytes payload. Text
  // that fails to parse becomes a default Value instead.
  if (call.args_json) {
    auto parsed = json::parse_value(*call.args_json);
    arguments = parsed ? std::move(*parsed) : json::Value();
  }
  // The state pointer is read atomically at each call, so a call made before set_state gets a null
  // state.
  CommandCall command{state_.load(), call.window, CommandArgs(call.command, std::move(arguments))};
  // The reply is copied into the completion handler so it outlives this function.
  std::shared_ptr<platform::CallReply> reply = call.reply;
  net::co_spawn(executor_, entry->body(std::move(command)),
                [reply, name = std::string(entry->name)](std::exception_ptr failure, CommandResult result) {
                  // A thrown exception rejects the reply with its what() text, or with "command
                  // failed" for a non-std exception, and is logged under the command's name.
                  if (failure) {
                    std::string what = "command failed";
                    try {
                      std::rethrow_exception(failure);
                    } catch (const std::exception& error) {
                      what = error.what();
                    } catch (...) {
                    }
                    log::error(log::gui_target, "Command {} failed: {}", name, what);
                    reply->reject(what);
                    return;
                  }
                  // An ok result resolves with its JSON text; an error result rejects with its
                  // error text.
                  if (result.ok()) {
                    reply->resolve(result.body());
                  } else {
                    reply->reject(result.body());
                  }
                });
  return true;
}

}  // namespace tw::app
