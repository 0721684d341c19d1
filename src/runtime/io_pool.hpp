// The shared asynchronous runtime: one io_context run by a small pool of threads.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <cstddef>
#include <optional>
#include <thread>
#include <vector>

namespace tw::runtime {

namespace net = boost::asio;

// Threads start in the constructor and run until stop(); the destructor stops and joins them.
class IoPool {
 public:
  explicit IoPool(std::size_t threads = default_threads());
  IoPool(const IoPool&) = delete;
  IoPool& operator=(const IoPool&) = delete;
  ~IoPool();

  [[nodiscard]] net::any_io_executor executor() { return context_.get_executor(); }
  [[nodiscard]] net::io_context& context() { return context_; }

  // Lets the threads leave once no work is left (pending tasks still finish).
  void release_work();
  // Abandons pending work and joins the threads. Never call from a pool thread.
  void stop();

  // Two, or one on a single-core machine.
  static std::size_t default_threads();

 private:
  net::io_context context_;
  std::optional<net::executor_work_guard<net::io_context::executor_type>> work_;
  std::vector<std::thread> threads_;
};

}  // namespace tw::runtime
