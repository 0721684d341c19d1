// Extra trusted roots given through the environment (SSL_CERT_FILE, SSL_CERT_DIR) for a test's span.
#pragma once

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>

namespace tw::net::test_support {

// Sets one environment variable and puts back what was there before. Set it only while no
// client is connecting on another thread.
class ScopedEnvironment {
 public:
  ScopedEnvironment(std::string name, const std::string& value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) previous_ = old;
    ::setenv(name_.c_str(), value.c_str(), 1);
  }
  ~ScopedEnvironment() {
    if (previous_) {
      ::setenv(name_.c_str(), previous_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

// A fresh folder holding the PEM certificate as "<subject hash>.0", the layout SSL_CERT_DIR names.
inline std::filesystem::path hashed_root_folder(const std::string& certificate_pem) {
  BIO* in = BIO_new_mem_buf(certificate_pem.data(), static_cast<int>(certificate_pem.size()));
  X509* certificate = PEM_read_bio_X509(in, nullptr, nullptr, nullptr);
  BIO_free(in);
  if (certificate == nullptr) throw std::runtime_error("not a PEM certificate");
  char name[16];
  std::snprintf(name, sizeof name, "%08lx.0", X509_subject_name_hash(certificate));
  X509_free(certificate);
  std::string pattern = (std::filesystem::temp_directory_path() / "tw-roots.XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
  std::filesystem::path folder(pattern);
  std::ofstream(folder / name) << certificate_pem;
  return folder;
}

}  // namespace tw::net::test_support
