// get_settings and update_settings: change detection, key handling, save failures, the stream messages.
#include "app/settings_commands.hpp"

#include "settings_test_fakes.hpp"

#include <gtest/gtest.h>

namespace tw::app {
namespace {

using namespace test_support;

class SettingsCommandsTest : public ::testing::Test {
 protected:
  // Recording the loaded connection as already told to the streams makes the store's baseline
  // match the live record, so only a real connection change sends any message.
  SettingsCommandsTest() { store->note_streams_told(ConnectionSettings::of(loaded())); }

  // The baseline differs from a default record only by holding a key, as if the key had already
  // been read from the credential store at start.
  static RuntimeSettings loaded() {
    RuntimeSettings settings;
    settings.api_key = "old-key";
    return settings;
  }

  // Runs update_settings to completion against the shared handles; the record is moved in because
  // the command takes it by value.
  CommandResult update(RuntimeSettings settings) { return run_to_end(update_settings(handles, std::move(settings))); }
  // Reads the live record through get_settings and parses its JSON body, so checks see what the
  // command serves; a parse failure fails the test and yields a default record.
  RuntimeSettings current() {
    auto result = run_to_end(get_settings(handles));
    auto parsed = runtime_settings_from_json(result.body());
    EXPECT_TRUE(parsed) << result.body();
    return parsed ? *parsed : RuntimeSettings{};
  }
  // Each channel holds at most one message, so an empty receive on all three means no stream was
  // told anything by the update.
  bool no_messages() {
    return !alert_rx_->try_receive() && !pattern_rx_->try_receive() && !news_rx_->try_receive();
  }

  std::shared_ptr<ScratchFolders> folders = std::make_shared<ScratchFolders>();
  std::shared_ptr<MemoryCredentialStore> credentials = std::make_shared<MemoryCredentialStore>();
  std::shared_ptr<SettingsStore> store = std::make_shared<SettingsStore>(folders, credentials);
  // Capacity one is enough because each test reads at most one message per stream.
  std::pair<runtime::Sender<ConsumerConfig>, runtime::Receiver<ConsumerConfig>> alert_ =
      runtime::make_channel<ConsumerConfig>(1);
  std::pair<runtime::Sender<StreamConfig>, runtime::Receiver<StreamConfig>> pattern_ =
      runtime::make_channel<StreamConfig>(1);
  std::pair<runtime::Sender<StreamConfig>, runtime::Receiver<StreamConfig>> news_ =
      runtime::make_channel<StreamConfig>(1);
  // The settings lock starts with the same record the constructor reported to the store as already
  // told.
  SettingsHandles handles{std::make_shared<runtime::AsyncRwLock<RuntimeSettings>>(loaded()), store, alert_.first,
                          pattern_.first, news_.first};
  // Senders live only in `handles`, so a dropped receiver closes its channel for them.
  std::optional<runtime::Receiver<ConsumerConfig>> alert_rx_{std::move(alert_.second)};
  std::optional<runtime::Receiver<StreamConfig>> pattern_rx_{std::move(pattern_.second)};
  std::optional<runtime::Receiver<StreamConfig>> news_rx_{std::move(news_.second)};
  // Collects every log line so tests can check what was logged and that the key never appears.
  LogCapture log;
};

TEST_F(SettingsCommandsTest, GetSettingsGivesTheRecordWithTheKey) {
  auto settings = loaded();
  settings.api_url = R"(http://h"q\x)";
  // Replacing the lock in the handles is what makes get_settings serve this record.
  handles.settings = std::make_shared<runtime::AsyncRwLock<RuntimeSettings>>(settings);
  auto result = run_to_end(get_settings(handles));
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result.body(), runtime_settings_to_json(settings));
  // The body carries the key for the page, while the log must never show it.
  EXPECT_NE(result.body().find(R"("api_key":"old-key")"), std::string::npos);
  EXPECT_TRUE(log.has("INFO", R"(get_settings called - api_url: Some("http://h\"q\\x"), protocol: ws)"));
  EXPECT_FALSE(log.any_contains("old-key"));
}

// Changes that do not touch the connection are saved without telling any stream.
TEST_F(SettingsCommandsTest, UnchangedConnectionSendsNothing) {
  // Three records that leave the connection alone: identical, page fields only, and only the
  // legacy websocket_url, which does not count as a connection change.
  auto same = loaded();
  auto page_only = loaded();
  page_only.show_squeeze = false;
  page_only.bottom_panes_height = 300;
  auto legacy_only = loaded();
  legacy_only.websocket_url = "ws://elsewhere/api/ws/alerts";
  for (const auto& settings : {same, page_only, legacy_only}) {
    auto result = update(settings);
    ASSERT_TRUE(result.ok()) << result.body();
    // A successful update answers with the JSON text null.
    EXPECT_EQ(result.body(), "null");
    EXPECT_TRUE(no_messages());
    EXPECT_EQ(current(), settings);
    auto saved = runtime_settings_from_json(read_text(folders->settings_file()));
    ASSERT_TRUE(saved);
    // The credential store accepted the key, so the saved file holds no api_key.
    EXPECT_FALSE(saved->api_key);
  }
  // An unchanged key is neither removed from nor replaced in the credential store.
  EXPECT_EQ(credentials->secret, "old-key");
  EXPECT_FALSE(log.any_contains("triggering reconnection"));
}

TEST_F(SettingsCommandsTest, SwitchToQuicTellsAllThreeStreams) {
  auto settings = loaded();
  // Switching the protocol alone is a connection change even though api_url stays at its default.
  settings.protocol = "quic";
  settings.quic_url = "quic://q.example:4433";
  ASSERT_TRUE(update(settings).ok());
  EXPECT_TRUE(log.has("INFO", "Connection settings changed, triggering reconnection (quic: quic://q.example:4433)"));
  auto alert = alert_rx_->try_receive();
  ASSERT_TRUE(alert);
  // With the default api_url, the ws URLs come from the built-in base with /api/ws/alerts,
  // /patterns and /news appended; the quic URL travels alongside the ws URL and does not replace
  // it.
  EXPECT_EQ(alert->ws_url, "wss://api.corvane-monitor.example/api/ws/alerts");
  EXPECT_EQ(alert->protocol, "quic");
  EXPECT_EQ(alert->quic_url, "quic://q.example:4433");
  EXPECT_EQ(alert->api_key, "old-key");
  auto pattern = pattern_rx_->try_receive();
  ASSERT_TRUE(pattern);
  EXPECT_EQ(pattern->url, "wss://api.corvane-monitor.example/api/ws/patterns");
  auto news = news_rx_->try_receive();
  ASSERT_TRUE(news);
  EXPECT_EQ(news->url, "wss://api.corvane-monitor.example/api/ws/news");
}

TEST_F(SettingsCommandsTest, NewApiUrlIsLoggedWithoutTheKey) {
  auto settings = loaded();
  settings.api_url = "http://127.0.0.1:8080/";
  ASSERT_TRUE(update(settings).ok());
  EXPECT_TRUE(log.has("INFO", "Connection settings changed, triggering reconnection (ws: ws://127.0.0.1:8080/api/ws/alerts)"));
  EXPECT_FALSE(log.any_contains("old-key"));
  EXPECT_EQ(alert_rx_->try_receive()->ws_url, "ws://127.0.0.1:8080/api/ws/alerts");
}

TEST_F(SettingsCommandsTest, ClearingALoadedKeyDeletesItAndReconnects) {
  auto settings = loaded();
  // An empty key means clear: the stored entry is removed exactly once and the streams get an
  // empty key rather than the old one.
  settings.api_key = "";
  ASSERT_TRUE(update(settings).ok());
  EXPECT_FALSE(credentials->secret);
  EXPECT_EQ(credentials->removes, 1);
  auto alert = alert_rx_->try_receive();
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->api_key, "");
}

TEST_F(SettingsCommandsTest, PageThatNeverSawAKeyDoesNotWipeTheStoredOne) {
  // Started without a settings file: the stored key was never read.
  handles.settings = std::make_shared<runtime::AsyncRwLock<RuntimeSettings>>(built_in_settings());
  store->note_streams_told(ConnectionSettings::of(built_in_settings()));
  credentials->secret = "kept";
  auto settings = built_in_settings();
  settings.show_tier_c = false;
  ASSERT_TRUE(update(settings).ok());
  EXPECT_EQ(credentials->secret, "kept");
  EXPECT_EQ(credentials->removes, 0);
}

TEST_F(SettingsCommandsTest, NewKeyIsStored) {
  auto settings = loaded();
  settings.api_key = "new-key";
  ASSERT_TRUE(update(settings).ok());
  EXPECT_EQ(credentials->secret, "new-key");
  EXPECT_EQ(alert_rx_->try_receive()->api_key, "new-key");
}

// Without a keyring the key stays in the settings file, readable by the user only, with one
// warning that never shows the key; the next start offers it to the store again.
TEST_F(SettingsCommandsTest, KeyTheStoreRefusesStaysInTheFileUntilTheStoreTakesIt) {
  // Setting store_error makes the fake credential store refuse every write with that message.
  credentials->store_error = "no Secret Service";
  auto settings = loaded();
  settings.api_key = "typed-key";
  ASSERT_TRUE(update(settings).ok());
  // The second update is identical in key and connection, so it checks that the key stays in the
  // file and the warning is not repeated.
  settings.show_squeeze = false;  // a later save of page settings only (a filter click)
  ASSERT_TRUE(update(settings).ok());

  auto saved = runtime_settings_from_json(read_text(folders->settings_file()));
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->api_key, "typed-key");
  // Masking with perms::all drops bits outside the permission set, leaving exactly owner read and
  // write.
  EXPECT_EQ(std::filesystem::status(folders->settings_file()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  const std::string warning =
      "WARN tickwatch_gui: Keyring refused the API key (no Secret Service), keeping it in the settings file";
  int warnings = 0;
  for (const auto& line : log.lines()) warnings += line.find(warning) != std::string::npos ? 1 : 0;
  EXPECT_EQ(warnings, 1) << "one warning, not one per save";
  EXPECT_FALSE(log.any_contains("typed-key"));

  // The next start: the store works again, takes the key, and the file no longer holds it.
  credentials->store_error.reset();
  // A second store over the same folders acts as a restart; loading offers the file's key to the
  // now working credential store and rewrites the file without it.
  SettingsStore restarted(folders, credentials);
  auto reloaded = run_to_end(restarted.load_settings());
  ASSERT_TRUE(reloaded);
  EXPECT_EQ(reloaded->api_key, "typed-key");
  EXPECT_EQ(credentials->secret, "typed-key");
  saved = runtime_settings_from_json(read_text(folders->settings_file()));
  ASSERT_TRUE(saved);
  EXPECT_FALSE(saved->api_key);
}

// A key the store takes never reaches the file, and a key the store refused leaves the file
// as soon as the store takes it again.
TEST_F(SettingsCommandsTest, KeyLeavesTheFileOnceTheStoreTakesIt) {
  credentials->store_error = "locked";
  auto settings = loaded();
  settings.api_key = "typed-key";
  ASSERT_TRUE(update(settings).ok());
  // Asserting the key reached the file first keeps the later absence check from passing trivially.
  ASSERT_NE(read_text(folders->settings_file()).find("typed-key"), std::string::npos);
  credentials->store_error.reset();
  // The same record again changes no connection, yet this save still hands the key to the store
  // and drops it from the file.
  ASSERT_TRUE(update(settings).ok());
  EXPECT_EQ(read_text(folders->settings_file()).find("typed-key"), std::string::npos);
  EXPECT_EQ(credentials->secret, "typed-key");
}

TEST_F(SettingsCommandsTest, FailedSaveKeepsTheChangeForTheNextUpdate) {
  // A plain file where the config folder must go makes the save fail with an OS error.
  write_text(folders->root() / "config-home" / "corvane", "blocks the folder");
  auto settings = loaded();
  settings.api_url = "http://new.example";
  auto failed = update(settings);
  ASSERT_FALSE(failed.ok());
  EXPECT_NE(failed.body().find("(os error"), std::string::npos) << failed.body();
  // The live record is replaced before saving, so a failed save does not roll the change back, but
  // no stream is told.
  EXPECT_EQ(current(), settings) << "the new record is in effect";
  EXPECT_TRUE(no_messages());

  // The same record again, once saving works: the streams still run the old URL.
  std::filesystem::remove(folders->root() / "config-home" / "corvane");
  ASSERT_TRUE(update(settings).ok());
  auto alert = alert_rx_->try_receive();
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->ws_url, "ws://new.example/api/ws/alerts");
}

TEST_F(SettingsCommandsTest, ClosedAlertChannelAnswersChannelClosed) {
  // The handles hold the only other end, so dropping this receiver closes the alert channel.
  alert_rx_.reset();
  auto settings = loaded();
  settings.protocol = "quic";
  auto result = update(settings);
  EXPECT_FALSE(result.ok());
  // A closed alert channel fails the command with that exact body, and the pattern and news
  // streams are never reached.
  EXPECT_EQ(result.body(), "channel closed");
  EXPECT_FALSE(pattern_rx_->try_receive()) << "the other streams are not told";
}

TEST_F(SettingsCommandsTest, ClosedPatternChannelIsIgnored) {
  // Unlike the alert channel, a closed pattern channel does not fail the update; alert and news
  // are still told.
  pattern_rx_.reset();
  auto settings = loaded();
  settings.api_url = "https://other.example";
  auto result = update(settings);
  EXPECT_TRUE(result.ok());
  EXPECT_TRUE(alert_rx_->try_receive());
  EXPECT_TRUE(news_rx_->try_receive());
}

TEST(SettingsDebugText, OptionalTextsAsTheLogShowsThem) {
  // Matches the log's form: None for no value, otherwise Some with the text quoted and its quote,
  // backslash and newline escaped.
  EXPECT_EQ(debug_optional_text(std::nullopt), "None");
  EXPECT_EQ(debug_optional_text("http://x"), R"(Some("http://x"))");
  EXPECT_EQ(debug_optional_text("a\"b\\c\n"), R"(Some("a\"b\\c\n"))");
}

}  // namespace
}  // namespace tw::app
