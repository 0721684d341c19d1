// Client TLS contexts and the per-connection setup every TLS client uses (SNI, peer and host checks).
#include "net/tls_context.hpp"

#include "net/shared_load.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/system/system_error.hpp>

#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdlib>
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

boost::asio::awaitable<TlsContextPtr> system_client_tls_context() {
  static auto* const shared = new SharedLoad<boost::asio::ssl::context>;  // never destroyed: its thread may outlive main
  // Named first: GCC 12 copies a temporary built inside a co_await operand wrongly.
  std::string key = "system";  // the environment is read by the one build
  SharedLoad<boost::asio::ssl::context>::Build build = [] { return new_system_client_tls_context(); };
  auto context = co_await shared->get(std::move(key), std::move(build));
  // Only a thread that could not be made fails it; the context is then built here.
  if (!context) co_return new_system_client_tls_context();
  co_return std::move(*context);
}

TlsContextPtr new_system_client_tls_context() {
  auto context = new_client_context();
  SSL_CTX* native = context->native_handle();
  // The system's own file and folder: OpenSSL's defaults skip them when the environment names
  // others, but the extra roots come on top of the system's, never in place of them.
  SSL_CTX_load_verify_file(native, X509_get_default_cert_file());
  SSL_CTX_load_verify_dir(native, X509_get_default_cert_dir());
  const auto extra = extra_trusted_roots();
  if (!extra.file.empty()) SSL_CTX_load_verify_file(native, extra.file.c_str());
  for (const auto& folder : extra.folders) SSL_CTX_load_verify_dir(native, folder.c_str());
  // A missing file or folder only means fewer roots.
  ERR_clear_error();
  return context;
}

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
