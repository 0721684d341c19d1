// Reading a command's arguments from the page's one JSON object, with the refusal texts.
#pragma once

#include "json/result.hpp"
#include "json/value.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::app {

// Each reader looks its key up (camelCase, exact) and gives the value or the whole refusal
// text "invalid args `{key}` for command `{command}`: {reason}".
class CommandArgs {
 public:
  // `object` is the parsed argument object; nothing for a bytes payload.
  CommandArgs(std::string command, std::optional<json::Value> object);

  json::Result<std::string> required_string(std::string_view key) const;
  json::Result<std::optional<std::string>> optional_string(std::string_view key) const;
  json::Result<std::optional<std::int64_t>> optional_i64(std::string_view key) const;
  json::Result<bool> required_bool(std::string_view key) const;
  json::Result<std::vector<std::string>> required_string_array(std::string_view key) const;
  // The raw value of a required key, for records that read themselves (settings).
  json::Result<const json::Value*> required_value(std::string_view key) const;

  // The refusal text for a reason found by a record reader.
  json::Error refuse(std::string_view key, std::string_view reason) const;

  const std::string& command() const { return command_; }

 private:
  // The value under the key; nothing when absent (or null, if `null_is_absent`).
  json::Result<const json::Value*> lookup(std::string_view key, bool required) const;

  std::string command_;
  std::optional<json::Value> object_;
};

}  // namespace tw::app
