// Loading and saving the settings file: fallbacks, legacy migrations, the key's move to the credential store.
#include "app/settings_store.hpp"

#include "settings_test_fakes.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace tw::app {
namespace {

using namespace test_support;

// The smallest file the tests load; a file lacking max_alerts is among the rejected cases below.
constexpr std::string_view minimal_file = R"({"min_tier":"B","max_alerts":10,"audio_alerts":false})";

class SettingsStoreTest : public ::testing::Test {
 protected:
  std::shared_ptr<ScratchFolders> folders = std::make_shared<ScratchFolders>();
  std::shared_ptr<MemoryCredentialStore> credentials = std::make_shared<MemoryCredentialStore>();
  SettingsStore store{folders, credentials};
  LogCapture log;

  // An empty result means no usable file, and the caller falls back to the built-in record.
  std::optional<RuntimeSettings> load() { return run_to_end(store.load_settings()); }
};

TEST_F(SettingsStoreTest, PathLiesInTheRoamingConfigFolder) {
  EXPECT_EQ(store.path(), folders->settings_file());
  // With no config folder available, the store has no settings path at all.
  folders->available = false;
  EXPECT_FALSE(store.path());
}

TEST_F(SettingsStoreTest, NoFileGivesNothingAndLeavesTheStoreUnread) {
  credentials->secret = "stored-key";
  EXPECT_FALSE(load());
  // Without a file the credential store is never even consulted.
  EXPECT_EQ(credentials->lookups, 0);
}

// Every unusable file falls back to the built-in record and is left exactly as it was.
TEST_F(SettingsStoreTest, UnusableFilesAreIgnoredAndKept) {
  // Each text is rejected: broken JSON, bytes before the opening brace, a duplicate key,
  // sound_volume of 256, a missing max_alerts, trailing text, an invalid byte inside a string, and
  // an empty file.
  const std::string cases[] = {
      "{not json",
      "\xEF\xBB\xBF{\"min_tier\":\"C\",\"max_alerts\":1,\"audio_alerts\":true}",
      R"({"min_tier":"C","max_alerts":1,"audio_alerts":true,"min_tier":"A"})",
      R"({"min_tier":"C","max_alerts":1,"audio_alerts":true,"sound_volume":256})",
      R"({"min_tier":"C","audio_alerts":true})",
      R"({"min_tier":"C","max_alerts":1,"audio_alerts":true,"api_key":"k"} trailing)",
      "{\"min_tier\":\"\xff\",\"max_alerts\":1,\"audio_alerts\":true}",
      "",
  };
  credentials->secret = "stored-key";
  for (const auto& text : cases) {
    write_text(folders->settings_file(), text);
    EXPECT_FALSE(load()) << text;
    // A rejected file is left byte for byte as it was, never overwritten with the fallback.
    EXPECT_EQ(read_text(folders->settings_file()), text);
  }
  // Rejection happens before any credential lookup or store.
  EXPECT_EQ(credentials->lookups, 0);
  EXPECT_EQ(credentials->stores, 0);
}

TEST_F(SettingsStoreTest, KeyComesFromTheStore) {
  write_text(folders->settings_file(), minimal_file);
  // A non-ASCII key passes through the credential store unchanged.
  credentials->secret = "clé-🔑";
  auto settings = load();
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->min_tier, "B");
  EXPECT_EQ(settings->api_key, "clé-🔑");
  EXPECT_EQ(read_text(folders->settings_file()), minimal_file) << "nothing to migrate, nothing saved";
  EXPECT_FALSE(log.any_contains("clé"));
}

TEST_F(SettingsStoreTest, KeyInTheFileMovesToTheStore) {
  write_text(folders->settings_file(), R"({"api_key":"from-file","min_tier":"C","max_alerts":1,"audio_alerts":true})");
  auto settings = load();
  ASSERT_TRUE(settings);
  EXPECT_EQ(credentials->secret, "from-file");
  EXPECT_EQ(settings->api_key, "from-file");
  const auto text = read_text(folders->settings_file());
  // The rewritten file keeps api_key as an explicit null with a space after the colon, and the key
  // text itself is gone.
  EXPECT_NE(text.find("\"api_key\": null,"), std::string::npos);
  EXPECT_EQ(text.find("from-file"), std::string::npos);
  // Moving the key triggers a save, which logs the file's path but never the key.
  EXPECT_TRUE(log.has("INFO", "Settings saved to " + folders->settings_file().string()));
  EXPECT_FALSE(log.any_contains("from-file"));
}

TEST_F(SettingsStoreTest, EmptyKeyInTheFileIsDroppedWithoutSaving) {
  // An empty key in the file counts as absent: the stored key is used and nothing is stored or
  // rewritten.
  const std::string text = R"({"api_key":"","min_tier":"C","max_alerts":1,"audio_alerts":true})";
  write_text(folders->settings_file(), text);
  credentials->secret = "stored";
  auto settings = load();
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->api_key, "stored");
  EXPECT_EQ(credentials->stores, 0);
  EXPECT_EQ(read_text(folders->settings_file()), text);
}

TEST_F(SettingsStoreTest, RefusedKeyStaysInTheFileAndInUse) {
  const std::string text = R"({"api_key":"from-file","min_tier":"C","max_alerts":1,"audio_alerts":true})";
  write_text(folders->settings_file(), text);
  credentials->store_error = "store locked";
  auto settings = load();
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->api_key, "from-file");
  // The refused key is kept in use from the file, and the warning quotes the store's message.
  EXPECT_EQ(read_text(folders->settings_file()), text) << "the only copy of the key is not thrown away";
  EXPECT_TRUE(log.has("WARN", "Keyring refused the API key (store locked), keeping it in the settings file"));
  EXPECT_FALSE(log.any_contains("from-file"));
}

// Pairs a forced lookup status with the warning it must produce.
struct LookupFailureCase {
  platform::CredentialLookup::Status status;
  const char* warning;
};

TEST_F(SettingsStoreTest, StoreTroubleIsLoggedAndTheKeyStaysAbsent) {
  const LookupFailureCase cases[] = {
      {platform::CredentialLookup::Status::failed, "Failed to read API key from keyring: bus gone"},
      {platform::CredentialLookup::Status::entry_failed, "Failed to create keyring entry: bus gone"},
  };
  write_text(folders->settings_file(), minimal_file);
  for (const auto& c : cases) {
    // Forcing the lookup result bypasses the stored secret; the message bus gone reappears inside
    // each warning.
    credentials->lookup_override = platform::CredentialLookup{c.status, {}, "bus gone"};
    auto settings = load();
    ASSERT_TRUE(settings);
    // A lookup failure still loads the file, leaving the key absent instead of failing the load.
    EXPECT_FALSE(settings->api_key);
    EXPECT_TRUE(log.has("WARN", c.warning)) << c.warning;
  }
}

struct LegacyUrlCase {
  const char* websocket_url;
  const char* api_url;
};

TEST(LegacyUrl, MigrationTable) {
  // Traced: a bare path gives an empty URL; ws and wss become http and https; one trailing
  // /api/ws/alerts is removed; a trailing slash or other path blocks removal; only the leading
  // scheme is swapped.
  const LegacyUrlCase cases[] = {
      {"/api/ws/alerts", ""},
      {"wss://host.example/api/ws/alerts", "https://host.example"},
      {"ws://host:9000/api/ws/alerts/api/ws/alerts", "http://host:9000"},
      {"ws://host:9000/api/ws/alerts/", "http://host:9000/api/ws/alerts/"},
      {"ws://host/other", "http://host/other"},
      {"wss://a/ws://b", "https://a/http://b"},
  };
  for (const auto& c : cases) EXPECT_EQ(api_url_from_legacy_websocket_url(c.websocket_url), c.api_url) << c.websocket_url;
}

TEST_F(SettingsStoreTest, LegacyUrlMigratesInMemoryOnly) {
  const std::string text = R"({"websocket_url":"wss://h.example/api/ws/alerts","min_tier":"C","max_alerts":1,"audio_alerts":true})";
  write_text(folders->settings_file(), text);
  auto settings = load();
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->api_url, "https://h.example");
  EXPECT_EQ(settings->websocket_url, "wss://h.example/api/ws/alerts");
  EXPECT_TRUE(log.has("INFO", "Migrating legacy websocket_url to api_url: https://h.example"));
  // The migrated api_url lives only in memory; the file is not rewritten.
  EXPECT_EQ(read_text(folders->settings_file()), text);

  write_text(folders->settings_file(),
             R"({"websocket_url":"ws://x/api/ws/alerts","api_url":"","min_tier":"C","max_alerts":1,"audio_alerts":true})");
  auto kept = load();
  ASSERT_TRUE(kept);
  // The presence of api_url, even empty, stops migration.
  EXPECT_EQ(kept->api_url, "") << "a present api_url, even empty, is not migrated";
}

TEST_F(SettingsStoreTest, SaveCreatesFoldersAndIsRepeatable) {
  RuntimeSettings settings;
  settings.api_key = "never-on-disk";
  settings.api_url = "http://127.0.0.1:8080";
  // An empty result means success; the key is not written because keep_key is false.
  ASSERT_FALSE(store.save_settings(settings, false));
  const auto first = read_text(folders->settings_file());
  // A second save of the same record writes identical text.
  ASSERT_FALSE(store.save_settings(settings, false));
  EXPECT_EQ(read_text(folders->settings_file()), first);
  EXPECT_EQ(first.find("never-on-disk"), std::string::npos);
  // The file ends at the closing brace, with no trailing newline.
  EXPECT_EQ(first.back(), '}');
  std::size_t entries = 0;
  // Only the settings file remains in the config folder after both saves.
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folders->config_dir())) ++entries;
  EXPECT_EQ(entries, 1u) << "no temporary file is left behind";
}

// Whatever mode an older file had, a save leaves it readable by the user only; the key is
// written only when asked.
TEST_F(SettingsStoreTest, SavedFileIsTheUsersOnly) {
  namespace fs = std::filesystem;
  RuntimeSettings settings;
  settings.api_key = "secret-key";
  for (bool keep_key : {false, true}) {
    write_text(folders->settings_file(), "{}");
    // Group and others can read before the save, so the check proves the save tightens the mode.
    fs::permissions(folders->settings_file(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                                  fs::perms::others_read);
    ASSERT_FALSE(store.save_settings(settings, keep_key));
    EXPECT_EQ(fs::status(folders->settings_file()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    auto saved = runtime_settings_from_json(read_text(folders->settings_file()));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->api_key, keep_key ? std::optional<std::string>("secret-key") : std::nullopt);
  }
}

TEST_F(SettingsStoreTest, SaveFailuresAreReported) {
  folders->available = false;
  // Without a config folder the save fails with this fixed message and nothing is written.
  EXPECT_EQ(store.save_settings(built_in_settings(), false), "Could not determine config directory");
  folders->available = true;
  // A plain file where a folder must go: the folder cannot be made, whoever runs the test.
  write_text(folders->root() / "config-home" / "corvane", "in the way");
  auto error = store.save_settings(built_in_settings(), false);
  ASSERT_TRUE(error);
  EXPECT_NE(error->find("(os error"), std::string::npos) << *error;
}

TEST_F(SettingsStoreTest, OverlappingSavesLeaveOneWholeRecord) {
  // Distinct max_alerts values and fillers of differing length and letter mean any torn or mixed
  // write either fails to parse or mismatches its record.
  std::vector<RuntimeSettings> records(6);
  for (std::size_t i = 0; i < records.size(); ++i) {
    records[i].max_alerts = i;
    records[i].float_color_scheme = std::string(2000 * (i + 1), static_cast<char>('a' + i));
  }
  std::vector<std::thread> savers;
  for (const auto& record : records) {
    // Each thread captures its own copy of the record and saves it twenty times while the others
    // do the same.
    savers.emplace_back([&, record] {
      for (int round = 0; round < 20; ++round) ASSERT_FALSE(store.save_settings(record, false));
    });
  }
  for (auto& saver : savers) saver.join();
  auto saved = runtime_settings_from_json(read_text(folders->settings_file()));
  ASSERT_TRUE(saved) << saved.error();
  // The saved max_alerts picks the record it must equal, so a match proves the file holds one
  // whole save.
  EXPECT_EQ(*saved, records.at(saved->max_alerts));
}

}  // namespace
}  // namespace tw::app
