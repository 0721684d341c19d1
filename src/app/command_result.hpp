// What a command answers the page: a JSON value (as compact text) or an error text.
#pragma once

#include <string>
#include <utility>

namespace tw::app {

class [[nodiscard]] CommandResult {
 public:
  CommandResult() : CommandResult(true, "null") {}  // what a command without answer gives
  static CommandResult json(std::string json_text) { return {true, std::move(json_text)}; }
  static CommandResult null() { return {true, "null"}; }
  static CommandResult error(std::string text) { return {false, std::move(text)}; }

  bool ok() const { return ok_; }
  // The JSON text of the answer when ok(), the error text otherwise.
  const std::string& body() const { return body_; }

 private:
  CommandResult(bool ok, std::string body) : ok_(ok), body_(std::move(body)) {}
  bool ok_;
  std::string body_;
};

}  // namespace tw::app
