// Without a reachable Secret Service every operation fails with a text, and loading settings goes on without a key.
#include "platform/linux/credential_store_secret.hpp"

#include "app/settings_store.hpp"
#include "platform/linux/folders_xdg.hpp"
#include "runtime/log.hpp"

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

template <typename Awaitable>
auto run_to_end(Awaitable awaitable) {
  net::io_context io;
  auto future = net::co_spawn(io, std::move(awaitable), net::use_future);
  io.run();
  return future.get();
}

class NoKeyringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A session bus address that leads nowhere: the store must fail fast, not hang.
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tickwatch-test-bus", 1);
    scratch_ = std::filesystem::temp_directory_path() / ("tw-nokeyring-" + std::to_string(::getpid()));
    setenv("XDG_CONFIG_HOME", (scratch_ / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (scratch_ / "data").c_str(), 1);
  }
  void TearDown() override { std::filesystem::remove_all(scratch_); }
  std::filesystem::path scratch_;
};

TEST_F(NoKeyringTest, OperationsFailWithTheStoresText) {
  SecretServiceCredentialStore store("corvane-tickwatch-gui", "api-key");
  auto found = run_to_end(store.async_lookup(net::use_awaitable));
  EXPECT_EQ(found.status, CredentialLookup::Status::failed);
  EXPECT_FALSE(found.error.empty());
  auto stored = run_to_end(store.async_store("k", net::use_awaitable));
  EXPECT_TRUE(stored);
}

TEST_F(NoKeyringTest, LoadWarnsAndGoesOnWithoutAKey) {
  std::vector<std::string> lines;
  std::mutex mutex;
  log::install_for_tests(false, [&](std::string_view line) {
    std::lock_guard lock(mutex);
    lines.emplace_back(line);
  });
  auto folders = std::make_shared<XdgFolders>();
  auto credentials = std::make_shared<SecretServiceCredentialStore>("corvane-tickwatch-gui", "api-key");
  app::SettingsStore store(folders, credentials);
  std::filesystem::create_directories(store.path()->parent_path());
  std::ofstream(*store.path()) << R"({"min_tier":"A","max_alerts":7,"audio_alerts":true})";
  auto settings = run_to_end(store.load_settings());
  log::uninstall_for_tests();
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->max_alerts, 7u);
  EXPECT_FALSE(settings->api_key);
  bool warned = false;
  for (const auto& line : lines) {
    warned = warned || line.find("WARN tickwatch_gui: Failed to read API key from keyring: ") != std::string::npos;
  }
  EXPECT_TRUE(warned);
}

}  // namespace
}  // namespace tw::platform::linux_impl
