// Credential store on the Secret Service (libsecret), driven by a GLib loop of its own.
#include "platform/linux/credential_store_secret.hpp"

#include <libsecret/secret.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <variant>

namespace tw::platform::linux_impl {
namespace {

// The name is not matched, so items written by other tools with the same two
// attributes are found as well.
const SecretSchema api_key_schema = {
    "com.corvane.TickwatchGui.Credential",
    SECRET_SCHEMA_DONT_MATCH_NAME,
    {
        {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
    },
    0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

// Takes ownership of the GError: copies its message (or a fixed text when the message is null),
// then frees it, so callers must not touch `error` afterwards.
std::string take_error_text(GError* error) {
  std::string text = error->message != nullptr ? error->message : "unknown Secret Service error";
  g_error_free(error);
  return text;
}

// Zeroes the bytes with explicit_bzero, which the compiler may not drop as a dead store, before
// clearing the string, so a secret does not linger in freed memory.
void wipe(std::string& secret) {
  if (!secret.empty()) explicit_bzero(secret.data(), secret.size());
  secret.clear();
}

}  // namespace

// Owns a private GLib main context and the thread that runs its loop. Every libsecret call and
// every completion callback runs on that thread, so `pending` and `stopping` need no lock.
struct SecretServiceCredentialStore::Worker {
  // One queued request. `worker` lets the static libsecret callbacks reach completed(). `done`
  // holds a LookupCallback for lookup and a DoneCallback for store and remove, and the destructor
  // wipes any secret still held.
  struct Operation {
    enum class Kind { lookup, store, remove };
    Worker* worker;
    Kind kind;
    std::string secret;
    std::variant<LookupCallback, DoneCallback> done;
    ~Operation() { wipe(secret); }
  };

  std::string service;
  std::string user;
  // Display label of a stored item, e.g. user "u" and service "svc" give "u.svc".
  std::string label;
  // `loop` is built from `context` in its initializer, so `context` must stay declared before
  // `loop`.
  GMainContext* context = g_main_context_new();
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  GCancellable* cancellable = g_cancellable_new();
  std::thread thread;
  // Touched only on the worker thread.
  int pending = 0;
  // Set only by the destructor's task; after that, start() fails new requests at once instead of
  // calling libsecret.
  bool stopping = false;

  // Blocks until the thread has made `context` its thread default, so libsecret's async calls made
  // on that thread dispatch their callbacks to this loop.
  Worker(std::string service_name, std::string user_name)
      : service(std::move(service_name)), user(std::move(user_name)), label(user + "." + service) {
    std::mutex started_mutex;
    std::condition_variable started_cv;
    bool started = false;
    thread = std::thread([&] {
      g_main_context_push_thread_default(context);
      {
        std::lock_guard lock(started_mutex);
        started = true;
      }
      started_cv.notify_one();
      g_main_loop_run(loop);
      g_main_context_pop_thread_default(context);
    });
    std::unique_lock lock(started_mutex);
    started_cv.wait(lock, [&] { return started; });
  }

  // Cancelling makes each in-flight call complete with an error; each completion decrements
  // `pending`, and the loop quits once it reaches zero. The GLib objects are released only after
  // join, because the thread uses them until then.
  ~Worker() {
    // Cancel what is in flight, let each cancelled call report back, then stop.
    run_on_loop([this] {
      stopping = true;
      g_cancellable_cancel(cancellable);
      quit_when_idle();
    });
    thread.join();
    g_object_unref(cancellable);
    g_main_loop_unref(loop);
    g_main_context_unref(context);
  }

  // Called both from the stop task and after every completion, so whichever happens last ends the
  // loop.
  void quit_when_idle() {
    if (stopping && pending == 0) g_main_loop_quit(loop);
  }

  // Runs `function` once on the worker thread. It is boxed on the heap for the idle source, and
  // the destroy notify deletes the box even if the source never fires. Our source reference is
  // dropped right away because the attached context holds its own.
  template <typename Function>
  void run_on_loop(Function function) {
    auto* boxed = new Function(std::move(function));
    GSource* source = g_idle_source_new();
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
          (*static_cast<Function*>(data))();
          return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<Function*>(data); });
    g_source_attach(source, context);
    g_source_unref(source);
  }

  void start(std::unique_ptr<Operation> operation) {
    run_on_loop([this, operation = std::shared_ptr<Operation>(std::move(operation))]() mutable {
      // A request that arrives during shutdown is failed here without touching `pending`, so it
      // never delays the quit.
      if (stopping) {
        finish_failed(*operation, "the credential store is shutting down");
        return;
      }
      // Matched by exactly one completed() in the callback of the call started below.
      ++pending;
      // Ownership passes to libsecret's callback through user_data.
      auto* raw = new std::shared_ptr<Operation>(std::move(operation));
      Operation& op = **raw;
      switch (op.kind) {
        case Operation::Kind::lookup:
          secret_password_lookup(&api_key_schema, cancellable, on_lookup_done, raw, "service", service.c_str(),
                                 "username", user.c_str(), nullptr);
          break;
        case Operation::Kind::store:
          secret_password_store(&api_key_schema, SECRET_COLLECTION_DEFAULT, label.c_str(), op.secret.c_str(),
                                cancellable, on_store_done, raw, "service", service.c_str(), "username",
                                user.c_str(), nullptr);
          break;
        case Operation::Kind::remove:
          secret_password_clear(&api_key_schema, cancellable, on_remove_done, raw, "service", service.c_str(),
                                "username", user.c_str(), nullptr);
          break;
      }
    });
  }

  // Picks the callback by the variant's active alternative: a lookup gets Status::failed, store
  // and remove get the text as their error.
  static void finish_failed(Operation& op, std::string text) {
    if (auto* lookup = std::get_if<LookupCallback>(&op.done)) {
      (*lookup)(CredentialLookup{CredentialLookup::Status::failed, {}, std::move(text)});
    } else {
      std::get<DoneCallback>(op.done)(std::move(text));
    }
  }

  static std::shared_ptr<Operation> take(gpointer user_data) {
    auto* raw = static_cast<std::shared_ptr<Operation>*>(user_data);
    auto operation = std::move(*raw);
    delete raw;
    return operation;
  }

  void completed() {
    --pending;
    quit_when_idle();
  }

  static void on_lookup_done(GObject*, GAsyncResult* result, gpointer user_data) {
    auto op = take(user_data);
    GError* error = nullptr;
    // The binary form returns raw bytes, so text validity is checked here. A null value with no
    // error means nothing is stored, and invalid UTF-8 is reported as failed.
    SecretValue* value = secret_password_lookup_binary_finish(result, &error);
    CredentialLookup outcome;
    if (error != nullptr) {
      outcome = {CredentialLookup::Status::failed, {}, take_error_text(error)};
    } else if (value == nullptr) {
      outcome = {CredentialLookup::Status::no_entry, {}, {}};
    } else {
      gsize length = 0;
      const gchar* bytes = secret_value_get(value, &length);
      if (g_utf8_validate(bytes, static_cast<gssize>(length), nullptr)) {
        outcome = {CredentialLookup::Status::found, std::string(bytes, length), {}};
      } else {
        outcome = {CredentialLookup::Status::failed, {}, "the stored secret is not valid UTF-8 text"};
      }
      secret_value_unref(value);
    }
    std::get<LookupCallback>(op->done)(std::move(outcome));
    // Clears whatever the moved-from string may still hold after the callback took the secret.
    wipe(outcome.secret);
    op->worker->completed();
  }

  static void on_store_done(GObject*, GAsyncResult* result, gpointer user_data) {
    auto op = take(user_data);
    GError* error = nullptr;
    CredentialError outcome;
    if (!secret_password_store_finish(result, &error)) {
      // A false result without a GError still counts as a failure, reported with a fixed text.
      outcome = error != nullptr ? take_error_text(error) : std::string("the Secret Service refused the item");
    }
    std::get<DoneCallback>(op->done)(std::move(outcome));
    op->worker->completed();
  }

  static void on_remove_done(GObject*, GAsyncResult* result, gpointer user_data) {
    auto op = take(user_data);
    GError* error = nullptr;
    CredentialError outcome;
    // FALSE without an error means there was nothing to remove.
    if (!secret_password_clear_finish(result, &error) && error != nullptr) outcome = take_error_text(error);
    std::get<DoneCallback>(op->done)(std::move(outcome));
    op->worker->completed();
  }
};

SecretServiceCredentialStore::SecretServiceCredentialStore(std::string service, std::string user)
    : worker_(std::make_unique<Worker>(std::move(service), std::move(user))) {}

SecretServiceCredentialStore::~SecretServiceCredentialStore() = default;

// Each *_impl only queues an Operation for the worker thread and returns at once; the callback
// comes later from that thread.
void SecretServiceCredentialStore::lookup_impl(LookupCallback done) {
  worker_->start(std::unique_ptr<Worker::Operation>(
      new Worker::Operation{worker_.get(), Worker::Operation::Kind::lookup, {}, std::move(done)}));
}

void SecretServiceCredentialStore::store_impl(std::string secret, DoneCallback done) {
  worker_->start(std::unique_ptr<Worker::Operation>(
      new Worker::Operation{worker_.get(), Worker::Operation::Kind::store, std::move(secret), std::move(done)}));
}

void SecretServiceCredentialStore::remove_impl(DoneCallback done) {
  worker_->start(std::unique_ptr<Worker::Operation>(
      new Worker::Operation{worker_.get(), Worker::Operation::Kind::remove, {}, std::move(done)}));
}

}  // namespace tw::platform::linux_impl
