// Test certificate authorities and server certificates made on the fly with OpenSSL.
#pragma once

#include <string>
#include <vector>

namespace tw::net::test_support {

struct KeyPair {
  std::string certificate_pem;
  std::string private_key_pem;
};

// A self-signed certificate authority.
[[nodiscard]] KeyPair make_test_ca(const std::string& common_name);

// A server certificate signed by `ca`, naming the given subject alternative names
// ("IP:127.0.0.1", "DNS:localhost", ...).
[[nodiscard]] KeyPair make_server_certificate(const KeyPair& ca, const std::vector<std::string>& alt_names);

}  // namespace tw::net::test_support
