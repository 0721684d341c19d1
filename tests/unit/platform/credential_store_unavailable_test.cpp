// Without a reachable Secret Service every operation fails with a text, and loading settings goes on without a key.
#include "platform/linux/credential_store_secret.hpp"

#include "app/endpoints.hpp"
#include "app/news_consumer.hpp"
#include "app/settings_commands.hpp"
#include "app/settings_store.hpp"
#include "platform/linux/folders_xdg.hpp"
#include "runtime/io_pool.hpp"
#include "runtime/log.hpp"
#include "runtime/task.hpp"
#include "support/peer/test_peer.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

namespace tw::platform::linux_impl {
namespace {

namespace net = boost::asio;

// Same helper as in the keyring test: runs one coroutine to completion on its own io_context and
// returns or rethrows its result.
template <typename Awaitable>
auto run_to_end(Awaitable awaitable) {
  net::io_context io;
  auto future = net::co_spawn(io, std::move(awaitable), net::use_future);
  io.run();
  return future.get();
}

// Each test gets a session bus that cannot be reached and XDG folders under a per-process scratch
// tree. The store fails instead of talking to a keyring, and nothing is written into the user's
// real config.
class NoKeyringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A session bus address that leads nowhere: the store must fail fast, not hang.
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tickwatch-test-bus", 1);
    // The pid in the name keeps parallel test processes apart; TearDown removes the whole tree.
    scratch_ = std::filesystem::temp_directory_path() / ("tw-nokeyring-" + std::to_string(::getpid()));
    // Absolute values, so XdgFolders takes them instead of falling back to HOME.
    setenv("XDG_CONFIG_HOME", (scratch_ / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (scratch_ / "data").c_str(), 1);
  }
  void TearDown() override { std::filesystem::remove_all(scratch_); }

  void capture_log() {
    // Lines may come from other threads, such as the consumer task on the pool, so each append
    // happens under log_mutex_.
    log::install_for_tests(false, [this](std::string_view line) {
      std::lock_guard lock(log_mutex_);
      log_lines_.emplace_back(line);
    });
  }
  // Ends the capture and gives what it caught.
  std::vector<std::string> logged() {
    // Uninstalling before copying stops further appends, so the returned vector is final.
    log::uninstall_for_tests();
    std::lock_guard lock(log_mutex_);
    return log_lines_;
  }

  std::filesystem::path scratch_;
  std::mutex log_mutex_;
  std::vector<std::string> log_lines_;
};

TEST_F(NoKeyringTest, OperationsFailWithTheStoresText) {
  SecretServiceCredentialStore store("corvane-tickwatch-gui", "api-key");
  auto found = run_to_end(store.async_lookup(net::use_awaitable));
  // A missing bus is reported as failed, not no_entry, and it comes with a non-empty message.
  EXPECT_EQ(found.status, CredentialLookup::Status::failed);
  EXPECT_FALSE(found.error.empty());
  auto stored = run_to_end(store.async_store("k", net::use_awaitable));
  // A set CredentialError means the store was refused.
  EXPECT_TRUE(stored);
}

TEST_F(NoKeyringTest, LoadWarnsAndGoesOnWithoutAKey) {
  capture_log();
  auto folders = std::make_shared<XdgFolders>();
  auto credentials = std::make_shared<SecretServiceCredentialStore>("corvane-tickwatch-gui", "api-key");
  app::SettingsStore store(folders, credentials);
  // The scratch tree starts empty, so the settings folder must be made before the file is written
  // by hand.
  std::filesystem::create_directories(store.path()->parent_path());
  std::ofstream(*store.path()) << R"({"min_tier":"A","max_alerts":7,"audio_alerts":true})";
  auto settings = run_to_end(store.load_settings());
  // The capture is ended before any ASSERT can return early. Otherwise the sink, which captures
  // `this`, would stay installed after the fixture is gone.
  const auto lines = logged();
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->max_alerts, 7u);
  EXPECT_FALSE(settings->api_key);
  bool warned = false;
  for (const auto& line : lines) {
    // Only the fixed prefix is matched, because the text after it comes from the store's error and
    // varies.
    warned = warned || line.find("WARN tickwatch_gui: Failed to read API key from keyring: ") != std::string::npos;
  }
  EXPECT_TRUE(warned);
}

// Fault run: no keyring on this desktop, a key typed in Settings, then a restart. The key
// survives in the settings file (the user's only) and the restarted stream still sends it.
TEST_F(NoKeyringTest, KeyTypedWithoutAKeyringIsStillUsedAfterARestart) {
  namespace fs = std::filesystem;
  // The test peer gets "-api-key typed-key" as extra arguments. Its log is searched later for a
  // handshake that carries this key.
  tw::test::TestPeer peer({.extra_args = {"-api-key", "typed-key"}});
  capture_log();
  auto folders = std::make_shared<XdgFolders>();
  // Each call builds a fresh store, so the first run and the restart share nothing but the files
  // on disk.
  auto keyring = [] { return std::make_shared<SecretServiceCredentialStore>("corvane-tickwatch-gui", "api-key"); };

  // First run: settings saved earlier (server address, no key); the user types the key.
  {
    // The block scope ends the first run: its store, channels and handles are destroyed before the
    // restart.
    auto store = std::make_shared<app::SettingsStore>(folders, keyring());
    app::RuntimeSettings earlier = app::built_in_settings();
    earlier.api_url = peer.http_base_url();
    ASSERT_FALSE(store->save_settings(earlier, false));
    auto loaded = run_to_end(store->load_settings());
    ASSERT_TRUE(loaded);
    // Capacity-1 channels whose sending ends go into the handles; the receiving ends stay in this
    // scope.
    auto alert = runtime::make_channel<app::ConsumerConfig>(1);
    auto pattern = runtime::make_channel<app::StreamConfig>(1);
    auto news = runtime::make_channel<app::StreamConfig>(1);
    app::SettingsHandles handles{std::make_shared<runtime::AsyncRwLock<app::RuntimeSettings>>(*loaded), store,
                                 alert.first, pattern.first, news.first};
    app::RuntimeSettings typed = *loaded;
    typed.api_key = "typed-key";
    // The typed key goes through update_settings with the keyring unavailable. The answer must
    // still be ok; body() explains a failure.
    auto answer = run_to_end(app::update_settings(handles, typed));
    ASSERT_TRUE(answer.ok()) << answer.body();
    // Mode 0600 on the settings file: with no keyring, the key is kept in it.
    EXPECT_EQ(fs::status(*store->path()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  }

  // Restart: the key is read back, and the stream connects with it.
  auto store = std::make_shared<app::SettingsStore>(folders, keyring());
  // The new store also reaches no keyring, so the key can only come from the settings file.
  auto settings = run_to_end(store->load_settings());
  ASSERT_TRUE(settings);
  ASSERT_EQ(settings->api_key, "typed-key");
  runtime::IoPool pool(2);
  auto shutdown = runtime::make_watch<bool>(false);
  auto control = runtime::make_channel<app::StreamConfig>(1);
  auto connected = std::make_shared<runtime::AsyncMutex<bool>>(false);
  auto control_rx = std::make_shared<std::optional<runtime::Receiver<app::StreamConfig>>>(std::move(control.second));
  // The first stream config is the websocket URL built from the loaded API base and the news path,
  // plus the loaded key.
  app::StreamConfig first{app::websocket_url_for(app::api_base_url(*settings), app::news_stream_path),
                          settings->api_key};
  app::StreamConsumerOptions options;
  auto task = runtime::spawn_task(pool.executor(), [&, first, options, shutdown_rx = shutdown.second]() {
    return app::news_consumer_task(nullptr, first, shutdown_rx, connected, std::move(**control_rx), options);
  });
  // Waits up to 20 seconds for a peer log line that contains both fragments, and returns that
  // line.
  const std::string handshake =
      peer.wait_for_log({R"("event":"handshake")", R"("api_key":"typed-key")"}, std::chrono::seconds(20));
  EXPECT_NE(handshake.find("typed-key"), std::string::npos);
  // The watch asks the consumer to stop, cancel() interrupts any pending wait, and the task must
  // then end within 20 seconds.
  shutdown.first.send(true);
  task.cancel();
  EXPECT_TRUE(task.wait_for(std::chrono::seconds(20)));

  int warnings = 0;
  // Every captured line is checked for the key. The "Keyring refused" warnings are counted along
  // the way.
  for (const auto& line : logged()) {
    EXPECT_EQ(line.find("typed-key"), std::string::npos) << "the key reached the log: " << line;
    warnings += line.find("WARN tickwatch_gui: Keyring refused the API key (") != std::string::npos ? 1 : 0;
  }
  EXPECT_EQ(warnings, 2) << "one when the key was typed, one at the restart";
}

}  // namespace
}  // namespace tw::platform::linux_impl
