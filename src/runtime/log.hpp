// Process-wide log output: one line per event, "<UTC time>Z <LEVEL> <target>: <message>".
#pragma once

#include <fmt/format.h>

#include <functional>
#include <string>
#include <string_view>

namespace tw::log {

enum class Level { trace, debug, info, warn, error };

// Targets of the program's own events.
inline constexpr std::string_view gui_target = "tickwatch_gui";
inline constexpr std::string_view ws_consumer_target = "tickwatch_core::ws_consumer";
inline constexpr std::string_view quic_consumer_target = "tickwatch_core::quic_consumer";

// Installs the output once per process; colours are on unless NO_COLOR holds a non-empty
// value. Returns false when an output is already installed.
[[nodiscard]] bool install();

// Whether colours are on for a given value of NO_COLOR (null when the variable is unset).
[[nodiscard]] bool colours_wanted(const char* no_color_value);

// Explicit form for tests: colours on or off, and where finished lines go.
using Sink = std::function<void(std::string_view line)>;
void install_for_tests(bool colours, Sink sink);
void uninstall_for_tests();

// Whether an event at this level is written (fixed at INFO and above).
[[nodiscard]] constexpr bool enabled(Level level) { return level >= Level::info; }

// Formats one whole line (ending in a line feed) for the given time in microseconds since the epoch.
[[nodiscard]] std::string format_line(bool colours, long long unix_micros, Level level,
                                      std::string_view target, std::string_view message);

// Writes one event; safe from any thread, lines never interleave. The message is written
// without_controls, so one event is always one line.
void write(Level level, std::string_view target, std::string_view message);

template <typename... Args>
void info(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  write(Level::info, target, fmt::format(format, std::forward<Args>(args)...));
}
template <typename... Args>
void warn(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  write(Level::warn, target, fmt::format(format, std::forward<Args>(args)...));
}
template <typename... Args>
void error(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  write(Level::error, target, fmt::format(format, std::forward<Args>(args)...));
}
// DEBUG events are never written; the arguments are not even formatted.
template <typename... Args>
void debug(std::string_view, fmt::format_string<Args...>, Args&&...) {}

// Text with its control characters written out, so that nothing a server or a file says can
// steer the terminal: line feed, carriage return and tab as \n, \r and \t, the other C0 controls
// and DEL as \xNN, the C1 controls (U+0080 to U+009F) as \u{NN}, and a byte that is not UTF-8
// as \xNN; everything else as it is. write() applies it to every message.
[[nodiscard]] std::string without_controls(std::string_view text);

// Server text for a log line: as without_controls, and at most `limit` bytes of it kept (cut on
// a UTF-8 boundary, "…" appended when cut).
[[nodiscard]] std::string escape_server_text(std::string_view text, std::size_t limit = 200);

}  // namespace tw::log
