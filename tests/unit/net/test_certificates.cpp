// Test certificate authorities and server certificates made on the fly with OpenSSL.
#include "test_certificates.hpp"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>

namespace tw::net::test_support {
namespace {

// Adapts an OpenSSL free function to unique_ptr, so every key, certificate and BIO is released on
// each exit path, including the exceptions thrown by check.
template <typename T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

// Turns a failed OpenSSL step into an exception whose message names the step, e.g. "test
// certificate: ca sign".
void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

// Copies the memory BIO's whole contents out; the pointer stays owned by the BIO, so the copy must
// be made before the BIO is freed.
std::string bio_text(BIO* bio) {
  char* data = nullptr;
  long size = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(size));
}

std::string key_pem(EVP_PKEY* key) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  // The key is written unencrypted (no cipher, no passphrase), so a test can load it without a
  // password.
  check(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1, "key pem");
  return bio_text(bio.get());
}

std::string cert_pem(X509* cert) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  check(PEM_write_bio_X509(bio.get(), cert) == 1, "cert pem");
  return bio_text(bio.get());
}

void add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // Names the issuer and subject certificates, so that extensions computed from them, such as the
  // subject key identifier "hash", are derived from the right ones; for the CA both are the same
  // certificate.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  check(extension != nullptr, "extension");
  // X509_add_ext stores its own copy of the extension, which is why the one made here is freed
  // straight after.
  X509_add_ext(cert, extension, -1);
  X509_EXTENSION_free(extension);
}

CertPtr new_certificate(EVP_PKEY* key, const std::string& common_name, long serial) {
  CertPtr cert(X509_new());
  // The value 2 means X.509 version 3, the version that can carry extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Valid from one hour before now to 24 hours after, so a small clock difference cannot make the
  // certificate not yet valid.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  // A length of -1 takes the string up to its terminator, and a location of -1 appends the entry.
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name.c_str()),
                             -1, -1, 0);
  return cert;
}

KeyPtr read_key(const std::string& pem) {
  // A read-only BIO over the string's bytes; `pem` outlives it within this scope.
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  KeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  check(key != nullptr, "read key");
  return key;
}

CertPtr read_cert(const std::string& pem) {
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  CertPtr cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  check(cert != nullptr, "read cert");
  return cert;
}

}  // namespace

// Makes a fresh P-256 key and a serial-1 certificate whose issuer is its own subject. It is signed
// with its own key, and the extensions mark it as a CA allowed to sign certificates and CRLs.
KeyPair make_test_ca(const std::string& common_name) {
  KeyPtr key(EVP_EC_gen("P-256"));
  check(key != nullptr, "ca key");
  auto cert = new_certificate(key.get(), common_name, 1);
  X509_set_issuer_name(cert.get(), X509_get_subject_name(cert.get()));
  add_extension(cert.get(), cert.get(), NID_basic_constraints, "critical,CA:TRUE");
  add_extension(cert.get(), cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  add_extension(cert.get(), cert.get(), NID_subject_key_identifier, "hash");
  check(X509_sign(cert.get(), key.get(), EVP_sha256()) > 0, "ca sign");
  return {cert_pem(cert.get()), key_pem(key.get())};
}

// Reloads the CA key and certificate from PEM, makes a new P-256 key and a serial-2 certificate
// with a fixed common name, copies the issuer name from the CA's subject, and signs with the CA's
// key using SHA-256.
KeyPair make_server_certificate(const KeyPair& ca, const std::vector<std::string>& alt_names) {
  auto ca_key = read_key(ca.private_key_pem);
  auto ca_cert = read_cert(ca.certificate_pem);
  KeyPtr key(EVP_EC_gen("P-256"));
  check(key != nullptr, "server key");
  auto cert = new_certificate(key.get(), "tickwatch test server", 2);
  X509_set_issuer_name(cert.get(), X509_get_subject_name(ca_cert.get()));
  std::string names;
  for (const auto& name : alt_names) names += (names.empty() ? "" : ",") + name;
  add_extension(cert.get(), ca_cert.get(), NID_subject_alt_name, names);
  add_extension(cert.get(), ca_cert.get(), NID_basic_constraints, "CA:FALSE");
  add_extension(cert.get(), ca_cert.get(), NID_ext_key_usage, "serverAuth");
  check(X509_sign(cert.get(), ca_key.get(), EVP_sha256()) > 0, "server sign");
  return {cert_pem(cert.get()), key_pem(key.get())};
}

}  // namespace tw::net::test_support
