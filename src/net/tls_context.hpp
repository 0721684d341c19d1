// Client TLS contexts and the per-connection setup every TLS client uses (SNI, peer and host checks).
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/system/error_code.hpp>

#include <openssl/ssl.h>

#include <memory>
#include <string>
#include <vector>
#include <string_view>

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

// TLS 1.2 or newer, peer verification on, trusting the system's root certificates and the
// extra roots above. Built once, on a thread of its own (reading the roots is too slow for a
// runtime thread), and shared: a context only hands out settings, connections are never shared.
// Cancellable.
[[nodiscard]] boost::asio::awaitable<TlsContextPtr> system_client_tls_context();

// A new context like the shared one, reading the environment now.
[[nodiscard]] TlsContextPtr new_system_client_tls_context();

// The same, trusting exactly the PEM certificates given (and not the system's).
// Throws boost::system::system_error when the PEM text holds no usable certificate.
[[nodiscard]] TlsContextPtr client_tls_context_with_roots(std::string_view pem_roots);

// Prepares one connection to `host` before its handshake: sends the name as SNI
// (skipped for an IP address, which SNI cannot carry), verifies the peer and
// checks that its certificate names `host` (a DNS name or an IP address).
[[nodiscard]] boost::system::error_code prepare_tls_client(SSL* connection, std::string_view host);

}  // namespace tw::net
