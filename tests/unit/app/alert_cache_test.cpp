// The alert cache: loading the file, whole atomic writes, the writer's timing and the race with a clear.
#include "app/alert_cache.hpp"

#include "runtime/io_pool.hpp"
#include "runtime/task.hpp"
#include "settings_test_fakes.hpp"
#include "support/time_limits.hpp"

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace tw::app {
namespace {

using namespace std::chrono_literals;
using test_support::LogCapture;
using test_support::read_text;
using test_support::run_to_end;
using test_support::write_text;
namespace fs = std::filesystem;

// Every field but the symbol is fixed, so rows are told apart by symbol alone.
model::AlertRow make_alert(const std::string& symbol) {
  model::AlertRow row;
  row.timestamp = json::to_local(json::DateTime{1714568400, 0, 0});
  row.symbol = symbol;
  row.alert_type_display = "HOD Break";
  row.price = 2.5;
  row.volume = 1000;
  row.volume_display = "1K";
  row.tier_display = "A";
  row.details = "test";
  return row;
}

AlertList alerts_named(const std::vector<std::string>& symbols) {
  AlertList list;
  for (const auto& symbol : symbols) list.push_back(make_alert(symbol));
  return list;
}

// S0 comes first, so in memory order, oldest first, S0 is the oldest and S{count-1} the newest.
AlertList numbered_alerts(int count) {
  AlertList list;
  for (int i = 0; i < count; ++i) list.push_back(make_alert("S" + std::to_string(i)));
  return list;
}

// A template, so it works both on AlertList and on rows parsed back from a file.
template <typename List>
std::vector<std::string> symbols_of(const List& rows) {
  std::vector<std::string> symbols;
  for (const auto& row : rows) symbols.push_back(row.symbol);
  return symbols;
}

std::vector<std::string> symbols_in_file(const fs::path& path) {
  auto rows = model::alert_rows_from_text(read_text(path));
  // A parse failure fails the test and yields an empty list, so the caller's comparison fails too.
  EXPECT_TRUE(rows) << rows.error();
  return rows ? symbols_of(*rows) : std::vector<std::string>{};
}

class ScratchDir {
 public:
  ScratchDir() {
    std::random_device random;
    // A random suffix keeps concurrent test runs apart.
    root_ = fs::temp_directory_path() / ("tw-cache-" + std::to_string(random()));
    fs::create_directories(root_);
  }
  ~ScratchDir() {
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing when removal fails.
    fs::remove_all(root_, ignored);
  }
  const fs::path& root() const { return root_; }
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(root_)) names.push_back(entry.path().filename().string());
    return names;
  }

 private:
  fs::path root_;
};

// Counts whole-file replacements of one file name: every write renames a new file into place.
// Creations are watched too, though not counted: the kernel merges identical events that
// follow each other unread, and each write's temporary file sits between two renames.
class WriteCounter {
 public:
  WriteCounter(const fs::path& folder, std::string name) : name_(std::move(name)) {
    // Non-blocking, so count reads only what is queued and returns at once. If this fails, fd_
    // stays below zero and ready() reports false.
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // The watch is on the folder, which must already exist.
    if (fd_ >= 0) ::inotify_add_watch(fd_, folder.c_str(), IN_MOVED_TO | IN_CREATE);
  }
  ~WriteCounter() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ready() const { return fd_ >= 0; }
  int count() {
    // Aligned so that event headers can be read in place.
    alignas(inotify_event) char buffer[4096];
    for (;;) {
      ssize_t n = ::read(fd_, buffer, sizeof buffer);
      // With IN_NONBLOCK an empty queue makes read return -1, which ends the drain.
      if (n <= 0) break;
      for (char* at = buffer; at < buffer + n;) {
        auto* event = reinterpret_cast<inotify_event*>(at);
        // Only IN_MOVED_TO events for this exact name count. event->name is padded with nulls, so
        // the comparison stops at the first null.
        if ((event->mask & IN_MOVED_TO) && event->len > 0 && name_ == event->name) ++count_;
        // Each record is a fixed header followed by len bytes of name.
        at += sizeof(inotify_event) + event->len;
      }
    }
    // count_ accumulates across calls, so the result is every write since construction.
    return count_;
  }
  // Waits until at least `expected` writes were seen, for at most `limit` (scaled); the count then.
  int wait_for(int expected, std::chrono::milliseconds limit = 5s) {
    // scaled stretches the limit in sanitized builds.
    const auto end = std::chrono::steady_clock::now() + tw::test::scaled(limit);
    while (count() < expected && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(2ms);
    return count();
  }

 private:
  int fd_ = -1;
  std::string name_;
  int count_ = 0;
};

// Takes the list lock from a plain thread; the writer holds it only for short copies.
runtime::AsyncMutex<AlertList>::Guard lock_now(runtime::AsyncMutex<AlertList>& list) {
  for (;;) {
    // try_lock never blocks, so this spins with yield until the lock is free.
    if (auto guard = list.try_lock()) return std::move(*guard);
    std::this_thread::yield();
  }
}

// ------------------------------------------------------------------------------------ load

class AlertCacheLoadTest : public ::testing::Test {
 protected:
  fs::path path() const { return dir.root() / "alert_cache.json"; }
  ScratchDir dir;
  LogCapture log;
};

TEST(AlertCachePath, BesideTheSettingsOrInTheWorkingDirectory) {
  // A folder gives folder/alert_cache.json; no folder gives the bare relative name.
  EXPECT_EQ(alert_cache_path(fs::path("/home/u/.config/corvane/tickwatch-gui/config")),
            fs::path("/home/u/.config/corvane/tickwatch-gui/config/alert_cache.json"));
  EXPECT_EQ(alert_cache_path(std::nullopt).string(), "alert_cache.json");
}

TEST_F(AlertCacheLoadTest, MissingFileGivesEmptyListWithoutLogLine) {
  // A missing file is the normal first start, so it logs nothing.
  EXPECT_TRUE(load_alert_cache(path()).empty());
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(AlertCacheLoadTest, EmptyArrayLoadsNothingAndSaysSo) {
  write_text(path(), "[]");
  EXPECT_TRUE(load_alert_cache(path()).empty());
  EXPECT_TRUE(log.has("INFO", "Loaded 0 cached alerts from " + path().string()));
}

// The file runs newest first; memory runs oldest first.
TEST_F(AlertCacheLoadTest, NewestFirstFileLoadsOldestFirst) {
  // Written as NEW, MID, OLD, the file's newest-first order.
  write_text(path(), model::alert_rows_to_json({make_alert("NEW"), make_alert("MID"), make_alert("OLD")}));
  auto list = load_alert_cache(path());
  EXPECT_EQ(symbols_of(list), (std::vector<std::string>{"OLD", "MID", "NEW"}));
  EXPECT_TRUE(log.has("INFO", "Loaded 3 cached alerts from " + path().string()));
  EXPECT_EQ(log.lines().size(), 1u);
}

TEST_F(AlertCacheLoadTest, RoundTripKeepsOrderAndContent) {
  AlertList list = alerts_named({"A", "B", "C"});
  list[1].country = "US";
  list[2].break_count = 3;
  write_text(path(), alert_cache_text(list));
  auto loaded = load_alert_cache(path());
  ASSERT_EQ(loaded.size(), 3u);
  // Rows are compared through their JSON, which covers every field, including the changed country
  // and break_count.
  for (std::size_t i = 0; i < list.size(); ++i) EXPECT_EQ(model::alert_row_to_json(loaded[i]), model::alert_row_to_json(list[i]));
}

// An element may be the 44 values in field order; white space and line breaks around are fine.
TEST_F(AlertCacheLoadTest, ArrayFormElementAndSurroundingWhiteSpaceAreAccepted) {
  const std::string as_array =
      R"(["2024-05-01T13:00:00Z",null,"ARR","lod_break","L","LOD Break",1.5,0.1,2.0,500,"500",1.2,"B","B","d",)"
      R"(null,null,null,null,null,null,null,null,null,null,"PASS",0.5,null,null,[],[],[],false,null,null,null,null,)"
      R"(null,null,null,null,null,null,null])";
  // The array element comes first in the file and the object second; since the file runs newest
  // first, loading reverses them to OBJ, ARR.
  write_text(path(), "\n  [" + as_array + ",\r\n" + model::alert_row_to_json(make_alert("OBJ")) + "]  \n");
  auto list = load_alert_cache(path());
  ASSERT_EQ(symbols_of(list), (std::vector<std::string>{"OBJ", "ARR"}));
  EXPECT_EQ(list[1].alert_type, model::AlertType::lod_break);
  EXPECT_EQ(list[1].tier, model::AlertTier::B);
  EXPECT_EQ(list[1].recommendation, model::Recommendation::pass);
}

TEST_F(AlertCacheLoadTest, EverythingIsLoadedWithoutCutting) {
  std::string many = "[";
  // The file lists S0 first, so S0 is the newest. Loading reverses the order, putting S149 at the
  // front and S0 at the back, and keeps all 150 although writes keep only 100.
  for (int i = 0; i < 150; ++i) many += (i ? "," : "") + model::alert_row_to_json(make_alert("S" + std::to_string(i)));
  write_text(path(), many + "]");
  auto list = load_alert_cache(path());
  ASSERT_EQ(list.size(), 150u);
  EXPECT_EQ(list.front().symbol, "S149");
  EXPECT_EQ(list.back().symbol, "S0");
}

// A control character other than the line's own end: C0, DEL or C1 (U+0080 to U+009F).
bool has_raw_control(std::string_view line) {
  // i + 1 < size leaves out the final character, the line's own end, and keeps the look-ahead at
  // line[i + 1] in range.
  for (std::size_t i = 0; i + 1 < line.size(); ++i) {
    const auto c = static_cast<unsigned char>(line[i]);
    if (c < 0x20 || c == 0x7f) return true;
    // In UTF-8, U+0080 to U+009F are 0xC2 followed by 0x80 to 0x9F. A continuation byte is at
    // least 0x80, so <= 0x9F picks out exactly that range.
    if (c == 0xc2 && static_cast<unsigned char>(line[i + 1]) <= 0x9f) return true;
  }
  return false;
}

struct CorruptCase {
  const char* name;
  std::string text;
  std::string error;  // the reader's text after "Corrupt alert cache at {path}: "
};

TEST_F(AlertCacheLoadTest, CorruptFilesLoadNothingAndNameTheFault) {
  std::string valid = model::alert_row_to_json(make_alert("OK"));
  std::string no_symbol = valid;
  // Removes the 14 characters of "symbol":"OK",: 8 for the quoted key, 1 colon, 4 for the quoted
  // value and 1 comma.
  no_symbol.replace(no_symbol.find(R"("symbol":"OK",)"), 14, "");
  std::string tier_d = valid;
  // Replaces the 10 characters of "tier":"A".
  tier_d.replace(tier_d.find(R"("tier":"A")"), 10, R"("tier":"D")");
  // Text from the file that a terminal would obey: ESC, the 8-bit CSI (U+009B) and DEL.
  std::string steering_price = valid;
  // +8 skips "price":, so price_at is the first character of the number.
  const auto price_at = steering_price.find(R"("price":)") + 8;
  // The literal is split so that \x9b does not swallow the hex digits 3 and 1 that follow it.
  steering_price.replace(price_at, steering_price.find(',', price_at) - price_at, "\"A\xc2\x9b" "31m\x7f\"");
  std::string steering_tier = valid;
  // +7 skips "tier":, and the 3 replaced characters are the quoted "A".
  const auto tier_at = steering_tier.find(R"("tier":)") + 7;
  // Here the controls are JSON escapes: the file holds only printable text, and the reader itself
  // produces the control characters.
  const std::string tier_value = R"("\u001b[31mD\u009b")";
  steering_tier.replace(tier_at, 3, tier_value);
  // Columns point just past the offending token. For the missing key that is 1 + valid.size() + 1
  // + no_symbol.size(); for the price it is price_at, plus 1 for '[', plus the 9 bytes of the
  // replaced string.
  const std::vector<CorruptCase> cases = {
      {"empty text", "", "EOF while parsing a value at line 1 column 0"},
      {"not an array", "{}", "invalid type: map, expected a sequence at line 1 column 0"},
      {"missing key", "[" + valid + "," + no_symbol + "]",
       "missing field `symbol` at line 1 column " + std::to_string(valid.size() + no_symbol.size() + 2)},
      {"unknown tier", "[" + tier_d + "]",
       "unknown variant `D`, expected one of `A`, `B`, `C` at line 1 column " +
           std::to_string(tier_d.find(R"("D")") + 4)},
      {"second value", "[] []", "trailing characters at line 1 column 4"},
      {"controls in a quoted string", "[" + steering_price + "]",
       "invalid type: string \"A\\u009b31m\\u007f\", expected f64 at line 1 column " +
           std::to_string(price_at + 10)},
      {"controls in a variant name", "[" + steering_tier + "]",
       "unknown variant `\\x1b[31mD\\u{9b}`, expected one of `A`, `B`, `C` at line 1 column " +
           std::to_string(tier_at + tier_value.size() + 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh capture for each case, so the one-line count applies to that case alone.
    LogCapture capture;
    write_text(path(), c.text);
    EXPECT_TRUE(load_alert_cache(path()).empty());
    EXPECT_TRUE(capture.has("WARN", "Corrupt alert cache at " + path().string() + ": " + c.error))
        << (capture.lines().empty() ? "no line" : capture.lines().front());
    EXPECT_EQ(capture.lines().size(), 1u);
    for (const auto& line : capture.lines()) EXPECT_FALSE(has_raw_control(line)) << line;
    // Loading never rewrites or removes a corrupt file.
    EXPECT_EQ(read_text(path()), c.text) << "a corrupt file is left as it is";
  }
}

TEST_F(AlertCacheLoadTest, UnreadableFilesLoadNothingWithTheReadError) {
  // A folder at the file's path gives a read error, not a parse error.
  fs::create_directories(path());
  EXPECT_TRUE(load_alert_cache(path()).empty());
  EXPECT_TRUE(log.has("WARN", "Failed to read alert cache " + path().string() + ": Is a directory (os error 21)"));
  fs::remove(path());

  // 0xC3 starts a two-byte sequence but 0x28 is no continuation byte. The text is therefore
  // invalid UTF-8 and fails as a read, not as corrupt JSON.
  write_text(path(), "[\"\xC3\x28\"]");
  EXPECT_TRUE(load_alert_cache(path()).empty());
  EXPECT_TRUE(log.has("WARN", "Failed to read alert cache " + path().string() + ": stream did not contain valid UTF-8"));
  EXPECT_FALSE(log.any_contains("Corrupt"));
}

// ------------------------------------------------------------------------------- the write

class AlertCacheWriteTest : public ::testing::Test {
 protected:
  // The fixture does not create the config folder, so the first write must make it.
  fs::path path() const { return dir.root() / "config" / "alert_cache.json"; }
  void write(AlertList list) {
    // write_alert_cache takes the list shared and behind the async mutex; run_to_end drives the
    // write to its end before the checks.
    auto shared = std::make_shared<runtime::AsyncMutex<AlertList>>(std::move(list));
    run_to_end(write_alert_cache(path(), shared));
  }
  ScratchDir dir;
  LogCapture log;
};

TEST_F(AlertCacheWriteTest, KeepsTheNewestHundredNewestFirst) {
  struct Case {
    int count;
    std::vector<std::string> expected_front;
    std::size_t expected_size;
  };
  // The file holds the newest 100, newest first. So 250 alerts keep S249 down to S150, the back
  // being S(250 - 100); 100 alerts keep S99 down to S0; 1 alert keeps S0.
  for (const Case& c : {Case{250, {"S249", "S248"}, 100}, Case{100, {"S99"}, 100}, Case{1, {"S0"}, 1}}) {
    write(numbered_alerts(c.count));
    auto symbols = symbols_in_file(path());
    ASSERT_EQ(symbols.size(), c.expected_size);
    EXPECT_TRUE(std::equal(c.expected_front.begin(), c.expected_front.end(), symbols.begin()));
    EXPECT_EQ(symbols.back(), "S" + std::to_string(c.count - static_cast<int>(c.expected_size)));
  }
  // A later, shorter list replaces the whole file rather than merging into it.
  write(alerts_named({"A", "B", "C"}));
  EXPECT_EQ(symbols_in_file(path()), (std::vector<std::string>{"C", "B", "A"}));
}

TEST_F(AlertCacheWriteTest, FileIsCompactWithoutLineBreak) {
  write({});
  EXPECT_EQ(read_text(path()), "[]");
  AlertList two = alerts_named({"A", "B"});
  write(two);
  // The second, newer row comes first, with no spaces and no line break.
  EXPECT_EQ(read_text(path()), "[" + model::alert_row_to_json(two[1]) + "," + model::alert_row_to_json(two[0]) + "]");
}

// The folder is made when missing, and only the cache file is left in it.
TEST_F(AlertCacheWriteTest, CreatesFolderAndLeavesNoTemporaryFile) {
  ASSERT_FALSE(fs::exists(path().parent_path()));
  write(alerts_named({"A"}));
  EXPECT_EQ(symbols_in_file(path()), std::vector<std::string>{"A"});
  write(alerts_named({"B"}));
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(path().parent_path())) names.push_back(entry.path().filename().string());
  // Each write's temporary file must be renamed or removed, leaving only the cache.
  EXPECT_EQ(names, std::vector<std::string>{"alert_cache.json"});
  EXPECT_FALSE(log.any_contains("Failed"));
}

TEST_F(AlertCacheWriteTest, FailedWriteIsLoggedAndKeepsNoTemporaryFile) {
  fs::create_directories(path());  // a folder where the file should be: the rename fails
  write(alerts_named({"A"}));
  // The rename onto the folder fails, and the failure is only logged.
  EXPECT_TRUE(log.has("WARN", "Failed to write alert cache: Is a directory (os error 21)"));
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(path().parent_path())) names.push_back(entry.path().filename().string());
  // Only the blocking folder remains: the temporary file was removed after the failure.
  EXPECT_EQ(names, std::vector<std::string>{"alert_cache.json"});

  const fs::path blocked = dir.root() / "plain-file" / "alert_cache.json";
  write_text(dir.root() / "plain-file", "x");  // a file where the folder should be
  auto shared = std::make_shared<runtime::AsyncMutex<AlertList>>(alerts_named({"A"}));
  // Here even creating the folder fails, and the existing plain file must stay as it was.
  run_to_end(write_alert_cache(blocked, shared));
  EXPECT_TRUE(log.any_contains("Failed to write alert cache: "));
  EXPECT_EQ(read_text(dir.root() / "plain-file"), "x");
}

// A write whose copy was taken before a clear must not put the cleared alerts back.
TEST_F(AlertCacheWriteTest, SnapshotTakenBeforeAClearIsNotWritten) {
  auto list = std::make_shared<runtime::AsyncMutex<AlertList>>(alerts_named({"OLD1", "OLD2"}));
  write_text(path(), alert_cache_text(alerts_named({"OLD1"})));
  // Taken before the clear, so the snapshot holds both old alerts.
  auto stale = run_to_end(take_alert_cache_snapshot(list));
  ASSERT_EQ(stale.newest_first.size(), 2u);
  {
    auto guard = list->try_lock();
    ASSERT_TRUE(guard);
    (*guard)->clear();
    // The list is cleared and the file removed under the same lock, so no snapshot can fall
    // between the two.
    clear_alert_cache(path());
  }
  EXPECT_FALSE(fs::exists(path()));
  // The older snapshot is refused as outdated, so the removed file stays gone.
  EXPECT_EQ(store_alert_cache_snapshot(path(), stale), AlertCacheStore::outdated);
  EXPECT_FALSE(fs::exists(path())) << "cleared alerts came back";

  auto fresh = run_to_end(take_alert_cache_snapshot(list));
  // A snapshot taken after the clear is current and writes the empty list.
  EXPECT_EQ(store_alert_cache_snapshot(path(), fresh), AlertCacheStore::written);
  EXPECT_EQ(read_text(path()), "[]");
}

// The same race through whole writes on other threads: after the clear, whatever the
// interleaving, the file never shows an alert from before it.
TEST_F(AlertCacheWriteTest, WritesRacingClearsNeverBringClearedAlertsBack) {
  // Three threads, so the writer really runs alongside the clearing thread.
  runtime::IoPool pool(3);
  auto list = std::make_shared<runtime::AsyncMutex<AlertList>>();
  for (int round = 0; round < 100; ++round) {
    {
      auto guard = lock_now(*list);
      *guard = alerts_named({"BEFORE" + std::to_string(round)});
    }
    // The write starts before the clear, so it may take its copy either before or after it.
    auto writer = runtime::spawn_task(pool.executor(), [path = path(), list] { return write_alert_cache(path, list); });
    {
      auto guard = lock_now(*list);
      guard->clear();
      clear_alert_cache(path());
    }
    // In either order the file ends up missing or holding "[]", because a copy from before the
    // clear must be refused.
    ASSERT_TRUE(writer.wait_for(tw::test::scaled(5s)));
    if (fs::exists(path())) {
      // An alert named BEFORE in the file would mean a stale copy was written after the clear.
      ASSERT_EQ(read_text(path()), "[]") << "round " << round;
    }
  }
}

// Without a per-user folder the bare name is used in the working directory, and logged bare.
TEST_F(AlertCacheWriteTest, BareRelativePathWritesAndLoadsInTheWorkingDirectory) {
  const fs::path previous = fs::current_path();
  // The working directory belongs to the whole process, so it is restored right after the write
  // and load, before the checks.
  fs::current_path(dir.root());
  auto list = std::make_shared<runtime::AsyncMutex<AlertList>>(alerts_named({"HERE"}));
  run_to_end(write_alert_cache(alert_cache_path(std::nullopt), list));
  auto loaded = load_alert_cache(alert_cache_path(std::nullopt));
  fs::current_path(previous);
  EXPECT_EQ(symbols_in_file(dir.root() / "alert_cache.json"), std::vector<std::string>{"HERE"});
  EXPECT_EQ(symbols_of(loaded), std::vector<std::string>{"HERE"});
  EXPECT_TRUE(log.has("INFO", "Loaded 1 cached alerts from alert_cache.json"));
}

TEST_F(AlertCacheWriteTest, ClearWithoutFileIsHarmless) {
  // Clearing a missing file must neither fail nor create anything.
  clear_alert_cache(path());
  EXPECT_FALSE(fs::exists(path()));
  write(alerts_named({"A"}));
  EXPECT_EQ(symbols_in_file(path()), std::vector<std::string>{"A"});
}

// ------------------------------------------------------------------------------ the writer

// The writer runs with a short delay so that its timing can be watched.
class AlertCacheWriterTest : public ::testing::Test {
 protected:
  // Short enough for quick tests, yet long enough to tell waits apart from it.
  static constexpr auto delay = 300ms;

  AlertCacheWriterTest() {
    // The folder must exist before the inotify watch is placed, or no write would be seen.
    fs::create_directories(path().parent_path());
    writes.emplace(path().parent_path(), "alert_cache.json");
  }
  fs::path path() const { return dir.root() / "config" / "alert_cache.json"; }

  void start() {
    // Captures this, so the fixture must outlive the task.
    task = runtime::spawn_task(pool.executor(), [this] {
      return alert_cache_writer_task(path(), shutdown_rx, notify, list, delay);
    });
  }
  void add(const std::string& symbol) {
    // The guard is a temporary, so the lock is released at the end of this statement.
    lock_now(*list)->push_back(make_alert(symbol));
  }
  void add_and_notify(const std::string& symbol) {
    add(symbol);
    notify->notify_one();
  }

  ScratchDir dir;
  LogCapture log;
  runtime::IoPool pool{2};
  std::pair<runtime::WatchSender<bool>, runtime::WatchReceiver<bool>> signal = runtime::make_watch<bool>(false);
  // The sender sits in an optional so that a test can drop it with reset().
  std::optional<runtime::WatchSender<bool>> shutdown_tx{std::move(signal.first)};
  runtime::WatchReceiver<bool> shutdown_rx = signal.second;
  std::shared_ptr<runtime::Notify> notify = std::make_shared<runtime::Notify>();
  std::shared_ptr<runtime::AsyncMutex<AlertList>> list = std::make_shared<runtime::AsyncMutex<AlertList>>();
  // An optional, emplaced in the constructor body once the folder exists.
  std::optional<WriteCounter> writes;
  runtime::Task task;
};

TEST_F(AlertCacheWriterTest, OneWakeUpGivesOneWriteAfterTheDelay) {
  ASSERT_TRUE(writes->ready());
  start();
  // Long enough for the writer to reach its wait. No write may happen before a wake-up.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(writes->count(), 0) << "no write at start";
  const auto woken = std::chrono::steady_clock::now();
  add_and_notify("A");
  EXPECT_EQ(writes->wait_for(1), 1);
  // The write may not come sooner than the delay after the wake-up; the 10 ms slack covers clock
  // granularity.
  EXPECT_GE(std::chrono::steady_clock::now() - woken, delay - 10ms);
  EXPECT_EQ(symbols_in_file(path()), std::vector<std::string>{"A"});
  // Two more delays without a wake-up must give no further write, and the writer keeps running.
  std::this_thread::sleep_for(2 * delay);
  EXPECT_EQ(writes->count(), 1);
  EXPECT_FALSE(task.ended());
}

// Wake-ups during the delay coalesce into exactly one more write, which sees the list as
// it is when that write begins.
TEST_F(AlertCacheWriterTest, BurstGivesExactlyTwoWrites) {
  ASSERT_TRUE(writes->ready());
  start();
  const auto first = std::chrono::steady_clock::now();
  add_and_notify("FIRST");
  // The burst ends within half the delay, however late a busy machine wakes this thread:
  // every alert of it was added before the write began.
  std::size_t added = 1;
  // Adds at most 49 more alerts, each with a wake-up, and stops once half the delay has passed.
  // Every one of them is thus in the list before the first write begins.
  for (int i = 0; i < 49; ++i) {
    std::this_thread::sleep_for(2ms);
    if (std::chrono::steady_clock::now() - first >= delay / 2) break;
    add_and_notify("B" + std::to_string(i));
    ++added;
  }
  ASSERT_EQ(writes->wait_for(1), 1);
  // The first write holds FIRST plus every burst alert, because the copy is taken after the delay,
  // not at the wake-up.
  EXPECT_EQ(symbols_in_file(path()).size(), added) << "the copy is taken when the write begins";
  add("LATE");  // no wake-up of its own: only the pending one carries it
  // The wake-ups that came during the delay left one more write pending, and that write picks up
  // LATE.
  EXPECT_EQ(writes->wait_for(2), 2);
  // The file runs newest first, so LATE leads.
  EXPECT_EQ(symbols_in_file(path()).front(), "LATE");
  std::this_thread::sleep_for(3 * delay);
  // The many wake-ups gave one extra write, not one each.
  EXPECT_EQ(writes->count(), 2);
}

TEST_F(AlertCacheWriterTest, ShutdownWhileWaitingGivesOneFinalWrite) {
  ASSERT_TRUE(writes->ready());
  // Added before start and without a wake-up, so only the final flush can write it.
  add("KEPT");
  start();
  // Lets the writer reach its wait before shutdown is raised.
  std::this_thread::sleep_for(50ms);
  shutdown_tx->send(true);
  ASSERT_TRUE(task.wait_for(tw::test::scaled(5s)));
  EXPECT_EQ(writes->count(), 1);
  EXPECT_EQ(symbols_in_file(path()), std::vector<std::string>{"KEPT"});
  EXPECT_TRUE(log.has("INFO", "Alert cache writer: final flush on shutdown"));
}

// Raised during the delay: the delayed write, then at once the final one.
TEST_F(AlertCacheWriterTest, ShutdownDuringTheDelayGivesDelayedThenFinalWrite) {
  ASSERT_TRUE(writes->ready());
  start();
  const auto woken = std::chrono::steady_clock::now();
  add_and_notify("A");
  std::this_thread::sleep_for(delay / 3);
  shutdown_tx->send(true);
  ASSERT_TRUE(task.wait_for(tw::test::scaled(5s)));
  // Shutdown does not cut the delay short: the first write still comes a full delay after the
  // wake-up.
  EXPECT_GE(std::chrono::steady_clock::now() - woken, delay - 10ms);
  // One delayed write, then the final one.
  EXPECT_EQ(writes->count(), 2);
  EXPECT_TRUE(log.has("INFO", "Alert cache writer: final flush on shutdown"));
}

TEST_F(AlertCacheWriterTest, GoneSenderCountsAsShutdownAndFalseDoesNot) {
  ASSERT_TRUE(writes->ready());
  start();
  // false is a change of value that does not mean shutdown.
  shutdown_tx->send(false);
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(task.ended());
  EXPECT_EQ(writes->count(), 0);
  // Dropping the only sender ends the watch. The writer treats that as shutdown and does one final
  // write of the still empty list.
  shutdown_tx.reset();
  ASSERT_TRUE(task.wait_for(tw::test::scaled(5s)));
  EXPECT_EQ(writes->count(), 1);
  EXPECT_EQ(read_text(path()), "[]");
  EXPECT_TRUE(log.has("INFO", "Alert cache writer: final flush on shutdown"));
}

// A wake-up still pending when the list is cleared writes the list as it then is.
TEST_F(AlertCacheWriterTest, PendingWakeUpAfterClearWritesTheEmptyList) {
  ASSERT_TRUE(writes->ready());
  start();
  add_and_notify("CLEARED");
  {
    // The clear comes before the delay ends, while the wake-up is still pending.
    auto guard = lock_now(*list);
    guard->clear();
    clear_alert_cache(path());
  }
  ASSERT_EQ(writes->wait_for(1), 1);
  // The pending write copies the list as it is then, empty, and writes "[]" rather than the
  // cleared alert.
  EXPECT_EQ(read_text(path()), "[]");
}

TEST_F(AlertCacheWriterTest, CancelEndsTheWriterQuietly) {
  start();
  add_and_notify("A");
  // Gives the writer time to enter its delay, so the cancel lands while it waits.
  std::this_thread::sleep_for(20ms);
  task.cancel();
  ASSERT_TRUE(task.wait_for(tw::test::scaled(5s)));
  // A cancelled writer ends without a recorded failure.
  EXPECT_FALSE(task.failure());
}

}  // namespace
}  // namespace tw::app
