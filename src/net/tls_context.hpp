// Client TLS contexts and the per-connection setup every TLS client uses (SNI, peer and host checks).
#pragma once

#include "net/shared_load.hpp"
#include "runtime/watch.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/result.hpp>

#include <openssl/ssl.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tw::net {

using TlsContextPtr = std::shared_ptr<boost::asio::ssl::context>;

// Extra roots named by the environment, the way OpenSSL reads them: a PEM file (SSL_CERT_FILE)
// and folders of PEM files named by subject hash (SSL_CERT_DIR, separated by colons); empty when
// not set. Every client (HTTP, WebSocket, QUIC) trusts the system's roots plus these.
struct ExtraTrustedRoots {
  std::string file;
  std::vector<std::string> folders;
};
[[nodiscard]] ExtraTrustedRoots extra_trusted_roots();
// Tells sets of extra roots apart: a bundle of roots read for one is kept under it.
[[nodiscard]] std::string trusted_roots_key(const ExtraTrustedRoots& roots);

// TLS 1.2 or newer, peer verification on, trusting the system's root certificates and the
// extra roots above. Built once for each set of extra roots, on a thread of its own (reading
// the roots is too slow for a runtime thread, and never ends when a root file hangs), and
// shared: a context only hands out settings, connections are never shared.
// Waits at most until `deadline`, the deadline of the caller's own step, and, when `stop` is
// given, until it changes (tried first; as WatchReceiver::poll_change). The context, or why
// none could be made ("TLS setup failed: ..."), is the variant's second form. Cancellable.
using TlsContextResult = boost::system::result<TlsContextPtr, std::string>;
using SystemTlsWait = std::variant<bool, TlsContextResult, LoadTimedOut>;
[[nodiscard]] boost::asio::awaitable<SystemTlsWait> system_client_tls_context(
    std::chrono::steady_clock::time_point deadline, runtime::WatchReceiver<bool>* stop = nullptr);

// A new context like the shared one, reading the environment now. Throws
// boost::system::system_error when OpenSSL cannot make a context.
[[nodiscard]] TlsContextPtr new_system_client_tls_context();

// The same, trusting exactly the PEM certificates given (and not the system's).
// Throws boost::system::system_error when the PEM text holds no usable certificate.
[[nodiscard]] TlsContextPtr client_tls_context_with_roots(std::string_view pem_roots);

// Prepares one connection to `host` before its handshake: sends the name as SNI
// (skipped for an IP address, which SNI cannot carry), verifies the peer and
// checks that its certificate names `host` (a DNS name or an IP address).
[[nodiscard]] boost::system::error_code prepare_tls_client(SSL* connection, std::string_view host);

}  // namespace tw::net
