// Client TLS contexts and the per-connection setup every TLS client uses (SNI, peer and host checks).
#include "net/tls_context.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/system/system_error.hpp>

#include <fmt/format.h>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <exception>
#include <string>

namespace tw::net {
namespace {

namespace ssl = boost::asio::ssl;

TlsContextPtr new_client_context() {
  auto context = std::make_shared<ssl::context>(ssl::context::tls_client);
  SSL_CTX_set_min_proto_version(context->native_handle(), TLS1_2_VERSION);
  context->set_verify_mode(ssl::verify_peer);
  return context;
}

// The system's roots plus `extra`.
TlsContextPtr new_context_trusting(const ExtraTrustedRoots& extra) {
  auto context = new_client_context();
  SSL_CTX* native = context->native_handle();
  // The system's own file and folder: OpenSSL's defaults skip them when the environment names
  // others, but the extra roots come on top of the system's, never in place of them.
  SSL_CTX_load_verify_file(native, X509_get_default_cert_file());
  SSL_CTX_load_verify_dir(native, X509_get_default_cert_dir());
  if (!extra.file.empty()) SSL_CTX_load_verify_file(native, extra.file.c_str());
  for (const auto& folder : extra.folders) SSL_CTX_load_verify_dir(native, folder.c_str());
  // A missing file or folder only means fewer roots.
  ERR_clear_error();
  return context;
}

// A read of the trusted roots runs on a thread of its own and may still be inside OpenSSL when
// the program ends (or never end, with a root file on a hung mount). OpenSSL's exit handler
// would free its tables under that thread, which then crashes in the middle of decoding a key;
// the end of the process frees them anyway. So OpenSSL registers no exit handler. This runs
// before any static object is built, so before any other use of OpenSSL could register it.
__attribute__((constructor(101))) void keep_openssl_until_the_process_ends() {
  OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
}

boost::system::error_code last_ssl_error() {
  return {static_cast<int>(ERR_get_error()), boost::asio::error::get_ssl_category()};
}

}  // namespace

ExtraTrustedRoots extra_trusted_roots() {
  ExtraTrustedRoots roots;
  if (const char* file = std::getenv("SSL_CERT_FILE")) roots.file = file;
  if (const char* folders = std::getenv("SSL_CERT_DIR")) {
    // A list, as in PATH.
    std::string_view rest(folders);
    while (!rest.empty()) {
      const auto colon = rest.find(':');
      if (colon != 0) roots.folders.emplace_back(rest.substr(0, colon));
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  return roots;
}

std::string trusted_roots_key(const ExtraTrustedRoots& roots) {
  std::string key = roots.file;
  for (const auto& folder : roots.folders) key += "\n" + folder;
  return key;
}

boost::asio::awaitable<SystemTlsWait> system_client_tls_context(std::chrono::steady_clock::time_point deadline,
                                                                runtime::WatchReceiver<bool>* stop) {
  using Load = SharedLoad<boost::asio::ssl::context>;
  static auto* const shared = new Load;  // never destroyed: its thread may outlive main
  // Named first: GCC 12 copies a temporary built inside a co_await operand wrongly.
  auto extra = extra_trusted_roots();
  std::string key = trusted_roots_key(extra);
  Load::Build build = [extra]() -> Load::Result {
    try {
      return new_context_trusting(extra);
    } catch (const std::exception& error) {
      return fmt::format("TLS setup failed: {}", error.what());
    }
  };
  co_return co_await shared->get(std::move(key), std::move(build), deadline, stop);
}

TlsContextPtr new_system_client_tls_context() { return new_context_trusting(extra_trusted_roots()); }

TlsContextPtr client_tls_context_with_roots(std::string_view pem_roots) {
  auto context = new_client_context();
  context->add_certificate_authority(boost::asio::buffer(pem_roots.data(), pem_roots.size()));
  return context;
}

boost::system::error_code prepare_tls_client(SSL* connection, std::string_view host) {
  std::string name(host);
  if (name.size() > 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
  boost::system::error_code parse_error;
  boost::asio::ip::make_address(name, parse_error);
  const bool is_address = !parse_error;

  ERR_clear_error();
  X509_VERIFY_PARAM* param = SSL_get0_param(connection);
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  if (is_address) {
    if (X509_VERIFY_PARAM_set1_ip_asc(param, name.c_str()) != 1) return last_ssl_error();
  } else {
    if (SSL_set_tlsext_host_name(connection, name.c_str()) != 1) return last_ssl_error();
    if (X509_VERIFY_PARAM_set1_host(param, name.c_str(), name.size()) != 1) return last_ssl_error();
  }
  SSL_set_verify(connection, SSL_VERIFY_PEER, nullptr);
  return {};
}

}  // namespace tw::net
