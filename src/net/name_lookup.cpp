// Host name lookups that end at a deadline, never wait for one another and never block a caller's thread.
//
// The system resolver (getaddrinfo) keeps its own behaviour (hosts file, name service switch,
// address order) but cannot be cancelled: each lookup runs on a thread of its own from a small
// pool, and its waiter stops listening at the deadline. A late answer finds nobody and is dropped.
#include "net/name_lookup.hpp"

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <charconv>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace tw::net {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// Threads are made when a lookup finds none free and leave after a quiet while; a thread whose
// lookup hangs is simply busy until the resolver gives up on its own.
class LookupPool {
 public:
  void submit(std::function<void()> job) {
    std::unique_lock lock(mutex_);
    jobs_.push_back(std::move(job));
    // A thread still starting takes a job as soon as it runs.
    if (jobs_.size() <= idle_ + starting_) {
      ready_.notify_one();
      return;
    }
    if (threads_ + starting_ >= name_lookup_threads_max) return;
    ++starting_;
    auto start = thread_start_;
    lock.unlock();
    try {
      if (start) {
        start([this] { work(); });
      } else {
        std::thread([this] { work(); }).detach();
      }
    } catch (const std::system_error&) {
      // Its slot is free again: the job waits for a running thread or the next start, and its
      // waiter for no longer than its deadline.
      lock.lock();
      --starting_;
    }
  }

  void set_thread_start(LookupThreadStart start) {
    std::lock_guard lock(mutex_);
    thread_start_ = std::move(start);
  }

 private:
  static constexpr std::chrono::seconds idle_linger{30};

  void work() {
    std::unique_lock lock(mutex_);
    --starting_;
    ++threads_;
    for (;;) {
      ++idle_;
      const bool got_job = ready_.wait_for(lock, idle_linger, [this] { return !jobs_.empty(); });
      --idle_;
      if (!got_job) {
        --threads_;
        return;
      }
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      job();
      job = nullptr;
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;
  LookupThreadStart thread_start_;  // tests only
  std::size_t threads_ = 0;   // running
  std::size_t starting_ = 0;  // asked for, not yet running
  std::size_t idle_ = 0;
};

// Never destroyed: its threads may still sit in a lookup when the program ends.
LookupPool& lookup_pool() {
  static auto* pool = new LookupPool;
  return *pool;
}

std::mutex override_mutex;
NameLookupOverride lookup_override;

NameLookupResult system_lookup(const std::string& host, const std::string& service) {
  {
    std::unique_lock lock(override_mutex);
    if (auto answer = lookup_override) {
      lock.unlock();
      if (auto result = answer(host)) return std::move(*result);
    }
  }
  asio::io_context context;
  tcp::resolver resolver(context);
  NameLookupResult result;
  const auto found = resolver.resolve(host, service, result.error);
  if (!result.error) {
    for (const auto& entry : found) result.endpoints.push_back(entry.endpoint());
  }
  return result;
}

// Where a lookup thread hands its answer over; shut once the waiter has its result or is gone,
// after which the answer is dropped on the lookup thread.
struct AnswerDrop {
  std::mutex mutex;
  std::function<void(NameLookupResult)> deliver;  // posts to the waiter's strand

  void offer(NameLookupResult result) {
    std::lock_guard lock(mutex);
    if (deliver) deliver(std::move(result));
  }
  [[nodiscard]] bool awaited() {
    std::lock_guard lock(mutex);
    return static_cast<bool>(deliver);
  }
  void shut() {
    std::function<void(NameLookupResult)> released;
    std::lock_guard lock(mutex);
    released.swap(deliver);
  }
};

// Shuts the drop when the timer's handler goes, which happens on the waiter's side only.
struct ShutOnRelease {
  std::shared_ptr<AnswerDrop> drop;
  explicit ShutOnRelease(std::shared_ptr<AnswerDrop> d) : drop(std::move(d)) {}
  ShutOnRelease(ShutOnRelease&& other) noexcept = default;
  ShutOnRelease& operator=(ShutOnRelease&&) = delete;
  ~ShutOnRelease() {
    if (drop) drop->shut();
  }
};

using Strand = asio::strand<asio::any_io_executor>;

// One waiting lookup: everything here runs on its strand.
struct Waiting {
  Waiting(Strand s, asio::any_completion_handler<void(NameLookupResult)> h, std::shared_ptr<AnswerDrop> d)
      : strand(std::move(s)), timer(strand), handler(std::move(h)), drop(std::move(d)) {}

  void finish(NameLookupResult result) {
    if (done) return;
    done = true;
    drop->shut();
    timer.cancel();
    auto executor = asio::get_associated_executor(handler, strand);
    asio::dispatch(executor, [resume = std::move(handler), result = std::move(result)]() mutable {
      std::move(resume)(std::move(result));
    });
  }

  Strand strand;
  asio::steady_timer timer;
  asio::any_completion_handler<void(NameLookupResult)> handler;
  std::shared_ptr<AnswerDrop> drop;
  bool done = false;
};

NameLookupResult failed(error_code error) {
  NameLookupResult result;
  result.error = error;
  return result;
}

std::optional<NameLookupResult> literal_address(const std::string& host, const std::string& service) {
  error_code parse_error;
  const auto address = asio::ip::make_address(host, parse_error);
  if (parse_error) return std::nullopt;
  unsigned port = 0;
  const auto [end, problem] = std::from_chars(service.data(), service.data() + service.size(), port);
  if (problem != std::errc() || end != service.data() + service.size() || port > 65535) return std::nullopt;
  NameLookupResult result;
  result.endpoints.emplace_back(address, static_cast<unsigned short>(port));
  return result;
}

}  // namespace

asio::awaitable<NameLookupResult> lookup_host(std::string host, std::string service,
                                              std::chrono::steady_clock::time_point deadline) {
  if (auto literal = literal_address(host, service)) co_return std::move(*literal);
  if (std::chrono::steady_clock::now() >= deadline) co_return failed(asio::error::timed_out);
  auto executor = co_await asio::this_coro::executor;
  auto result = co_await asio::async_initiate<decltype(asio::use_awaitable), void(NameLookupResult)>(
      [&](auto handler) {
        auto slot = asio::get_associated_cancellation_slot(handler);
        auto drop = std::make_shared<AnswerDrop>();
        auto waiting = std::make_shared<Waiting>(asio::make_strand(executor), std::move(handler), drop);
        if (slot.is_connected()) {
          slot.assign([weak = std::weak_ptr<Waiting>(waiting)](asio::cancellation_type_t) {
            if (auto alive = weak.lock()) {
              asio::dispatch(alive->strand, [alive] { alive->finish(failed(asio::error::operation_aborted)); });
            }
          });
        }
        drop->deliver = [waiting](NameLookupResult result) {
          asio::post(waiting->strand, [waiting, result = std::move(result)]() mutable {
            waiting->finish(std::move(result));
          });
        };
        waiting->timer.expires_at(deadline);
        waiting->timer.async_wait([waiting, guard = ShutOnRelease(drop)](error_code ec) {
          if (!ec) waiting->finish(failed(asio::error::timed_out));
        });
        // A job whose waiter gave up before a thread came free is dropped unrun: behind a DNS
        // server that never answers, dead lookups would otherwise hold every thread.
        lookup_pool().submit([drop, host = std::move(host), service = std::move(service)] {
          if (drop->awaited()) drop->offer(system_lookup(host, service));
        });
      },
      asio::use_awaitable);
  // Ends the caller as any cancelled wait does, so that no caller goes on to connect.
  if (result.error == asio::error::operation_aborted) throw boost::system::system_error(result.error);
  co_return result;
}

void set_lookup_thread_start_for_tests(LookupThreadStart start) {
  lookup_pool().set_thread_start(std::move(start));
}

void set_name_lookup_override_for_tests(NameLookupOverride answer) {
  std::lock_guard lock(override_mutex);
  lookup_override = std::move(answer);
}

}  // namespace tw::net
