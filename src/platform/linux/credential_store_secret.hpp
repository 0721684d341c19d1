// Credential store on the Secret Service (libsecret), driven by a GLib loop of its own.
#pragma once

#include "platform/credential_store.hpp"

#include <memory>
#include <string>

namespace tw::platform::linux_impl {

// One Secret Service item found by the attributes `service` and `username`
// (so `secret-tool lookup service <service> username <user>` finds it too),
// labelled "<user>.<service>", holding the secret as UTF-8 text in the default
// collection.
//
// libsecret's asynchronous calls complete on the thread-default GLib context
// of the caller; running them on a private context and thread keeps the GTK
// main thread free (an unlock prompt can take as long as the user wants) and
// works in programs without a GTK loop.
class SecretServiceCredentialStore final : public CredentialStore {
 public:
  SecretServiceCredentialStore(std::string service, std::string user);
  ~SecretServiceCredentialStore() override;

 protected:
  void lookup_impl(LookupCallback done) override;
  void store_impl(std::string secret, DoneCallback done) override;
  void remove_impl(DoneCallback done) override;

 private:
  struct Worker;
  std::unique_ptr<Worker> worker_;
};

}  // namespace tw::platform::linux_impl
