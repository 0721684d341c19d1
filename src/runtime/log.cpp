// Process-wide log output: formatting, the INFO filter and the one writer of standard output.
#include "runtime/log.hpp"

#include "json/utf8.hpp"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <mutex>

namespace tw::log {
namespace {

struct Output {
  std::mutex mutex;  // one whole line per write, never interleaved
  bool colours = true;
  Sink sink;         // tests only; standard output otherwise
};

std::atomic<bool> installed{false};
Output& output() {
  static Output instance;
  return instance;
}

std::string_view level_name(Level level) {
  switch (level) {
    case Level::trace: return "TRACE";
    case Level::debug: return "DEBUG";
    case Level::info: return " INFO";
    case Level::warn: return " WARN";
    case Level::error: return "ERROR";
  }
  return "ERROR";
}

std::string_view level_colour(Level level) {
  switch (level) {
    case Level::trace: return "\x1b[35m";
    case Level::debug: return "\x1b[34m";
    case Level::info: return "\x1b[32m";
    case Level::warn: return "\x1b[33m";
    case Level::error: return "\x1b[31m";
  }
  return "";
}

constexpr std::string_view dim = "\x1b[2m";
constexpr std::string_view reset = "\x1b[0m";


void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;  // a closed or missing standard output loses the line
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

long long now_unix_micros() {
  using namespace std::chrono;
  return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

namespace {

bool is_utf8(std::string_view text) { return json::is_valid_utf8(text); }

void append_without_controls(std::string& out, std::string_view text) {
  std::size_t run = 0;  // start of the bytes not yet copied
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7F) {
      ++i;
      continue;
    }
    const json::Utf8Sequence sequence = c >= 0x80 ? json::utf8_sequence(text.substr(i)) : json::Utf8Sequence{};
    // Every character but the C1 controls (U+0080 to U+009F are C2 80 to C2 9F) is kept.
    const bool c1 = sequence.valid && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F;
    if (sequence.valid && c >= 0x80 && !c1) {
      i += sequence.length;
      continue;
    }
    out.append(text.substr(run, i - run));
    if (c == '\n') {
      out.append("\\n");
    } else if (c == '\r') {
      out.append("\\r");
    } else if (c == '\t') {
      out.append("\\t");
    } else if (c1) {
      out.append(fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(text[i + 1])));
    } else {
      out.append(fmt::format("\\x{:02x}", c));  // C0, DEL, or a byte that is not UTF-8
    }
    i += c1 ? 2 : 1;
    run = i;
  }
  out.append(text.substr(run));
}

}  // namespace

bool colours_wanted(const char* no_color_value) {
  // Unset, empty and non-Unicode values all leave the colours on.
  return no_color_value == nullptr || no_color_value[0] == '\0' || !is_utf8(no_color_value);
}

bool install() {
  bool expected = false;
  if (!installed.compare_exchange_strong(expected, true)) return false;
  std::lock_guard lock(output().mutex);
  output().colours = colours_wanted(std::getenv("NO_COLOR"));
  output().sink = nullptr;
  return true;
}

void install_for_tests(bool colours, Sink sink) {
  installed = true;
  std::lock_guard lock(output().mutex);
  output().colours = colours;
  output().sink = std::move(sink);
}

void uninstall_for_tests() {
  std::lock_guard lock(output().mutex);
  output().sink = nullptr;
  installed = false;
}

std::string format_line(bool colours, long long unix_micros, Level level, std::string_view target,
                        std::string_view message) {
  std::time_t seconds = static_cast<std::time_t>(unix_micros / 1'000'000);
  long long micros = unix_micros % 1'000'000;
  if (micros < 0) {
    micros += 1'000'000;
    seconds -= 1;
  }
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  std::string time = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", utc.tm_year + 1900,
                                 utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                                 micros);
  std::string line;
  line.reserve(time.size() + target.size() + message.size() + 48);
  if (colours) {
    fmt::format_to(std::back_inserter(line), "{}{}{} {}{}{} {}{}{}{}:{} ", dim, time, reset,
                   level_colour(level), level_name(level), reset, dim, target, reset, dim, reset);
  } else {
    fmt::format_to(std::back_inserter(line), "{} {} {}: ", time, level_name(level), target);
  }
  line.append(message);
  line.push_back('\n');
  return line;
}

void write(Level level, std::string_view target, std::string_view message) {
  if (!enabled(level)) return;
  const std::string text = without_controls(message);
  Output& out = output();
  std::lock_guard lock(out.mutex);
  std::string line = format_line(out.colours, now_unix_micros(), level, target, text);
  if (out.sink) {
    out.sink(line);
  } else {
    write_all(STDOUT_FILENO, line);
  }
}

namespace {

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Where a text longer than `limit` bytes is cut: on a character boundary, so that a sequence the
// limit falls into is dropped whole, and so is a run of stray continuation bytes, but never the
// character before either.
std::size_t server_text_cut(std::string_view text, std::size_t limit) {
  if (!is_continuation(text[limit])) return limit;
  std::size_t start = limit;  // the byte that starts what the limit falls into
  while (start > 0 && is_continuation(text[start])) --start;
  if (is_continuation(text[start])) return 0;  // stray bytes from the very start
  const std::size_t length = json::utf8_sequence(text.substr(start)).length;
  // A character (or a broken lead with its valid-looking part) that ends by the limit is kept;
  // the continuation bytes after it belong to nothing.
  return start + length <= limit ? start + length : start;
}

}  // namespace

std::string escape_server_text(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return without_controls(text);
  std::string out = without_controls(text.substr(0, server_text_cut(text, limit)));
  out.append("…");
  return out;
}

std::string without_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_without_controls(out, text);
  return out;
}

}  // namespace tw::log
