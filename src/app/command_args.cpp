// Reading a command's arguments from the page's one JSON object, with the refusal texts.
#include "app/command_args.hpp"

#include "json/args.hpp"

#include <fmt/format.h>

namespace tw::app {

CommandArgs::CommandArgs(std::string command, std::optional<json::Value> object)
    : command_(std::move(command)), object_(std::move(object)) {}

// The reason goes after the colon as given. For example, key "symbol" on command
// "fetch_symbol_news" with a missing key gives "invalid args `symbol` for command
// `fetch_symbol_news`: command fetch_symbol_news missing required key symbol".
json::Error CommandArgs::refuse(std::string_view key, std::string_view reason) const {
  return json::Error{fmt::format("invalid args `{}` for command `{}`: {}", key, command_, reason)};
}

// Returns a pointer into `object_`, valid only while this CommandArgs lives. A null pointer means
// the key is absent, which only optional readers accept. A JSON null is still returned as a value,
// so each reader decides what null means.
json::Result<const json::Value*> CommandArgs::lookup(std::string_view key, bool required) const {
  // Without an argument object, every key is refused, optional ones too, because there is nothing
  // to look in.
  if (!object_) {
    return refuse(key, fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                                   command_, key));
  }
  // A payload that is not an object holds no keys.
  const json::Value* value = object_->is_object() ? object_->find(key) : nullptr;
  if (value == nullptr && required) {
    return refuse(key, fmt::format("command {} missing required key {}", command_, key));
  }
  return value;
}

json::Result<const json::Value*> CommandArgs::required_value(std::string_view key) const {
  return lookup(key, true);
}

json::Result<std::string> CommandArgs::required_string(std::string_view key) const {
  auto value = lookup(key, true);
  // Lookup errors already hold the whole refusal text, so they pass through unwrapped.
  if (!value) return std::move(value).take_error();
  auto text = json::read_string(**value);
  // The typed reader's reason is wrapped into the refusal text for this key and command.
  if (!text) return refuse(key, text.error());
  return std::move(*text);
}

json::Result<std::optional<std::string>> CommandArgs::optional_string(std::string_view key) const {
  auto value = lookup(key, false);
  if (!value) return std::move(value).take_error();
  // For optional readers an explicit JSON null counts the same as an absent key and gives an empty
  // optional.
  if (*value == nullptr || (*value)->is_null()) return std::optional<std::string>{};
  auto text = json::read_string(**value);
  if (!text) return refuse(key, text.error());
  return std::optional<std::string>(std::move(*text));
}

json::Result<std::optional<std::int64_t>> CommandArgs::optional_i64(std::string_view key) const {
  auto value = lookup(key, false);
  if (!value) return std::move(value).take_error();
  // A null or absent "limit"/"page" becomes an empty optional, and the command then picks its own
  // default.
  if (*value == nullptr || (*value)->is_null()) return std::optional<std::int64_t>{};
  auto number = json::read_i64(**value);
  if (!number) return refuse(key, number.error());
  return std::optional<std::int64_t>(*number);
}

json::Result<bool> CommandArgs::required_bool(std::string_view key) const {
  auto value = lookup(key, true);
  if (!value) return std::move(value).take_error();
  auto flag = json::read_bool(**value);
  if (!flag) return refuse(key, flag.error());
  return *flag;
}

json::Result<std::vector<std::string>> CommandArgs::required_string_array(std::string_view key) const {
  auto value = lookup(key, true);
  if (!value) return std::move(value).take_error();
  auto texts = json::read_string_array(**value);
  if (!texts) return refuse(key, texts.error());
  return std::move(*texts);
}

}  // namespace tw::app
