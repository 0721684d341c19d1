// The dispatcher: name matching, get_version on the spot, argument refusals before any work.
#include "app/dispatcher.hpp"
#include "app/version.hpp"
#include "app/window_commands.hpp"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>

namespace tw::app {
namespace {
namespace net = boost::asio;

// Keeps the first answer as "ok:<json>" or "err:<text>" and counts every answer, so a test can
// read the text and also check that a call was answered no more than once. A mutex guards both
// fields because answers come from inside the dispatcher's task while the test thread reads them.
class RecordingReply : public platform::CallReply {
 public:
  void resolve(std::string json_text) override { answer("ok:" + json_text); }
  void reject(std::string error_text) override { answer("err:" + error_text); }
  std::optional<std::string> answer_text() {
    std::lock_guard lock(mutex_);
    return answer_;
  }
  int answers() {
    std::lock_guard lock(mutex_);
    return count_;
  }

 private:
  void answer(std::string text) {
    std::lock_guard lock(mutex_);
    ++count_;
    // Later answers only raise the count and never replace the first text, so a second answer
    // shows up in answers() instead of hiding the first.
    if (!answer_) answer_ = std::move(text);
  }
  std::mutex mutex_;
  std::optional<std::string> answer_;
  int count_ = 0;
};

// Logs each window operation as a short text in the order it arrives, so a test can compare the
// whole sequence at once. set_always_on_top is logged as "on top" or "normal".
class RecordingWindow : public platform::WebWindow {
 public:
  std::vector<std::string> calls;

 protected:
  void set_title_impl(std::string title) override { calls.push_back("title " + title); }
  void set_always_on_top_impl(bool enabled) override { calls.push_back(enabled ? "on top" : "normal"); }
  void close_impl() override { calls.push_back("close"); }
  void open_devtools_impl() override { calls.push_back("devtools"); }
  void emit_impl(std::string event, std::string payload) override { calls.push_back(event + " " + payload); }
};

// Records the arguments it read, so tests see exactly what a command got.
std::string last_read;
// Reads limit first and then perPage, and returns the error of the first read that fails.
// last_read is written only once both reads succeed, with -1 and 50 standing for absent keys; for
// example {"limit":7} gives "7/50". An empty last_read therefore means the body never got past its
// checks.
net::awaitable<CommandResult> read_limit_and_page(CommandCall call) {
  auto limit = call.args.optional_i64("limit");
  // limit is checked before perPage, so {"limit":1,"perPage":true} is refused on perPage only
  // after limit has passed.
  if (!limit) co_return CommandResult::error(limit.error());
  auto page = call.args.optional_i64("perPage");
  if (!page) co_return CommandResult::error(page.error());
  last_read = std::to_string(limit->value_or(-1)) + "/" + std::to_string(page->value_or(50));
  co_return CommandResult::json("\"" + last_read + "\"");
}

// symbols is required and is read before limit, so {"symbols":{},"limit":"x"} is refused on
// symbols. On success the answer is the number of symbols, for example "0" for an empty array.
net::awaitable<CommandResult> read_symbols(CommandCall call) {
  auto symbols = call.args.required_string_array("symbols");
  if (!symbols) co_return CommandResult::error(symbols.error());
  auto limit = call.args.optional_i64("limit");
  if (!limit) co_return CommandResult::error(limit.error());
  co_return CommandResult::json(std::to_string(symbols->size()));
}

class DispatcherTest : public ::testing::Test {
 protected:
  // Copies the built command table and puts the two functions above in place of the bodies of
  // fetch_symbol_alerts and fetch_news_for_symbols, so argument handling can be seen without doing
  // those commands' real work. The size 23 matches command_names.
  std::array<CommandEntry, 23> table() {
    auto commands = built_commands();
    for (CommandEntry& entry : commands) {
      if (entry.name == "fetch_symbol_alerts") entry.body = read_limit_and_page;
      if (entry.name == "fetch_news_for_symbols") entry.body = read_symbols;
    }
    return commands;
  }

  // Dispatches one call and runs the started task to its end.
  std::string call(std::string name, std::optional<std::string> args, bool* recognised = nullptr) {
    auto reply = std::make_shared<RecordingReply>();
    // invoke_handler returns false for an unknown name, and in that case the reply is not read.
    bool known = dispatcher.invoke_handler({name, std::move(args), reply, &window});
    if (recognised) *recognised = known;
    // restart() is needed because io_context::run() leaves the context stopped once it runs out of
    // work; without it, every call after the first would return at once and leave its task unrun.
    context.restart();
    context.run();
    // Each call must be answered at most once, whether it succeeds or is refused.
    EXPECT_LE(reply->answers(), 1);
    // "<not recognised>" stands for an unknown name, and "<no answer>" for a known command whose
    // task ended without answering.
    return known ? reply->answer_text().value_or("<no answer>") : "<not recognised>";
  }

  net::io_context context;
  // Members are initialised in declaration order, so context exists before the dispatcher takes
  // its executor.
  Dispatcher dispatcher{context.get_executor(), table()};
  RecordingWindow window;
};

TEST_F(DispatcherTest, NamesMatchExactly) {
  // Each name differs from a real command only by letter case, by surrounding whitespace, or by
  // camel case, and the empty name is included; none of them may match.
  for (const char* name : {"Get_version", "get_version ", " get_alerts", "GET_ALERTS", "", "getVersion"}) {
    EXPECT_EQ(call(name, "{}"), "<not recognised>") << name;
  }
}

TEST_F(DispatcherTest, CommandNamesInTheirOrder) {
  // The names have a fixed order: spot checks on the first, tenth, sixteenth and last positions
  // catch a reordering of the table.
  ASSERT_EQ(command_names.size(), 23u);
  EXPECT_EQ(command_names.front(), "get_alerts");
  EXPECT_EQ(command_names[9], "update_settings");
  EXPECT_EQ(command_names[15], "fetch_recent_alerts");
  EXPECT_EQ(command_names.back(), "get_version");
}

TEST_F(DispatcherTest, GetVersionIsAnsweredBeforeReturningWhateverTheArguments) {
  auto reply = std::make_shared<RecordingReply>();
  // get_version is answered inside invoke_handler itself, before the context runs, and the
  // arguments are not looked at even when they hold a nested array.
  EXPECT_TRUE(dispatcher.invoke_handler({"get_version", std::string(R"({"x":[1,2]})"), reply, &window}));
  EXPECT_EQ(reply->answer_text(), "ok:\"" + build_version_text() + "\"");  // no task had to run
  // The same answer comes with no JSON arguments at all.
  EXPECT_EQ(call("get_version", std::nullopt), "ok:\"" + build_version_text() + "\"");
  EXPECT_TRUE(build_version_text().starts_with("0.9.283 ("));
}

TEST_F(DispatcherTest, ArgumentRefusals) {
  struct Case {
    const char* command;
    std::optional<std::string> args;
    const char* expected;
  };
  // Each refusal reads "invalid args `<key>` for command `<name>`: " followed by the reason.
  // std::nullopt stands for a call sent as a bytes payload rather than JSON.
  const Case cases[] = {
      {"set_always_on_top", "{}",
       "err:invalid args `enabled` for command `set_always_on_top`: command set_always_on_top missing required key enabled"},
      {"set_always_on_top", R"({"enabled":"yes"})",
       "err:invalid args `enabled` for command `set_always_on_top`: invalid type: string \"yes\", expected a boolean"},
      {"set_always_on_top", R"({"enabled":null})",
       "err:invalid args `enabled` for command `set_always_on_top`: invalid type: null, expected a boolean"},
      {"set_always_on_top", std::nullopt,
       "err:invalid args `enabled` for command `set_always_on_top`: command set_always_on_top expected a value for key "
       "enabled but the IPC call used a bytes payload"},
      {"open_tradingview", R"({"symbol":5})",
       "err:invalid args `symbol` for command `open_tradingview`: invalid type: integer `5`, expected a string"},
      {"fetch_symbol_alerts", R"({"limit":"10"})",
       "err:invalid args `limit` for command `fetch_symbol_alerts`: invalid type: string \"10\", expected i64"},
      {"fetch_symbol_alerts", R"({"limit":10.5})",
       "err:invalid args `limit` for command `fetch_symbol_alerts`: invalid type: floating point `10.5`, expected i64"},
      {"fetch_symbol_alerts", R"({"limit":1,"perPage":true})",
       "err:invalid args `perPage` for command `fetch_symbol_alerts`: invalid type: boolean `true`, expected i64"},
      {"fetch_news_for_symbols", R"({"limit":5})",
       "err:invalid args `symbols` for command `fetch_news_for_symbols`: command fetch_news_for_symbols missing "
       "required key symbols"},
      {"fetch_news_for_symbols", R"({"symbols":{},"limit":"x"})",
       "err:invalid args `symbols` for command `fetch_news_for_symbols`: invalid type: map, expected a sequence"},
  };
  for (const Case& c : cases) {
    // last_read is cleared on every case, so a value left over from an earlier case cannot hide
    // body code that ran.
    last_read.clear();
    EXPECT_EQ(call(c.command, c.args), c.expected) << c.command << " " << c.args.value_or("<bytes>");
    EXPECT_EQ(last_read, "");  // nothing of the command's work ran
  }
  // None of the refused set_always_on_top calls reached the window.
  EXPECT_TRUE(window.calls.empty());
}

TEST_F(DispatcherTest, OptionalArguments) {
  // Absent keys and null keys both give the defaults -1 and 50.
  EXPECT_EQ(call("fetch_symbol_alerts", "{}"), "ok:\"-1/50\"");
  EXPECT_EQ(call("fetch_symbol_alerts", R"({"limit":null,"perPage":null})"), "ok:\"-1/50\"");
  // Only the camel-case key perPage is read, so per_page leaves the default of 50 in place.
  EXPECT_EQ(call("fetch_symbol_alerts", R"({"limit":7,"per_page":20})"), "ok:\"7/50\"");  // snake_case key ignored
  // A negative limit is passed through unchanged.
  EXPECT_EQ(call("fetch_symbol_alerts", R"({"limit":-3,"perPage":20})"), "ok:\"-3/20\"");
  // An empty symbols array is accepted and yields a count of 0.
  EXPECT_EQ(call("fetch_news_for_symbols", R"({"symbols":[]})"), "ok:0");
  // Arguments that are not a JSON object count as having no keys, so the optional reads succeed
  // with their defaults.
  EXPECT_EQ(call("fetch_symbol_alerts", "[1,2]"), "ok:\"-1/50\"");  // not an object: no keys
}

TEST_F(DispatcherTest, WindowCommands) {
  // Repeating the same setting reaches the window each time; nothing compares it with the current
  // state.
  EXPECT_EQ(call("set_always_on_top", R"({"enabled":true})"), "ok:null");
  EXPECT_EQ(call("set_always_on_top", R"({"enabled":true})"), "ok:null");
  EXPECT_EQ(call("set_always_on_top", R"({"enabled":false})"), "ok:null");
  EXPECT_EQ(call("open_devtools", "{}"), "ok:null");
  EXPECT_EQ(call("close_window", "{}"), "ok:null");
  EXPECT_EQ(window.calls, (std::vector<std::string>{"on top", "on top", "normal", "devtools", "close"}));
}

// Every table entry without a body, other than get_version (which the dispatcher answers itself),
// must be reported as unknown by a dispatcher built from the unmodified table.
TEST_F(DispatcherTest, UnbuiltCommandsAreNotRecognised) {
  auto commands = built_commands();
  for (const CommandEntry& entry : commands) {
    if (entry.body == nullptr && entry.name != "get_version") {
      bool recognised = true;
      Dispatcher bare{context.get_executor(), commands};
      auto reply = std::make_shared<RecordingReply>();
      recognised = bare.invoke_handler({std::string(entry.name), "{}", reply, &window});
      EXPECT_FALSE(recognised) << entry.name;
    }
  }
}

// Letters, digits, '.', '~', '_' and '-' stay as they are; space, '&', '"', '/' and '?' are
// percent-encoded; a multi-byte character becomes one escape per byte. An empty symbol leaves the
// parameter empty.
TEST(ChartPage, SymbolIsPercentEncoded) {
  EXPECT_EQ(chart_page_address("AAPL"), "https://www.tradingview.com/chart/?symbol=AAPL");
  EXPECT_EQ(chart_page_address("BRK.B"), "https://www.tradingview.com/chart/?symbol=BRK.B");
  EXPECT_EQ(chart_page_address(""), "https://www.tradingview.com/chart/?symbol=");
  EXPECT_EQ(chart_page_address("A B&\"~_-"), "https://www.tradingview.com/chart/?symbol=A%20B%26%22~_-");
  EXPECT_EQ(chart_page_address("é/?"), "https://www.tradingview.com/chart/?symbol=%C3%A9%2F%3F");
}

}  // namespace
}  // namespace tw::app
