// Client TLS contexts and the per-connection setup every TLS client uses (SNI, peer and host checks).
#include "net/tls_context.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/system/system_error.hpp>

#include <openssl/err.h>
#include <openssl/x509v3.h>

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

TlsContextPtr system_client_tls_context() {
  static const TlsContextPtr shared = [] {
    auto context = new_client_context();
    context->set_default_verify_paths();
    return context;
  }();
  return shared;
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
