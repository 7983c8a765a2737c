/*
 * Turns one keyring request into its reply. The credential entry for the fixed service name and
 * the request's key is opened, the op picks one of three handlers, and each credential result
 * becomes a reply that carries the request's id. A missing entry counts as success for both
 * reading and deleting, so a get of an unknown key answers ok with no value.
 */
#include "sidecar/keychain.h"

#include <variant>

#include "shell/credential_store.h"

namespace ruri::sidecar {
namespace {

using shell::CredentialEntry;
using shell::CredentialError;
using shell::CredentialFailure;

KeyringReply succeeded(const KeyringRequest& request) { return KeyringReply{request.id, true, std::nullopt, std::nullopt}; }

KeyringReply failed(const KeyringRequest& request, std::string text) {
  return KeyringReply{request.id, false, std::nullopt, std::move(text)};
}

KeyringReply answer_get(const KeyringRequest& request, const CredentialEntry& entry) {
  auto secret = entry.get_secret();
  if (auto* found = std::get_if<std::string>(&secret)) {
    return KeyringReply{request.id, true, std::move(*found), std::nullopt};
  }
  auto& error = std::get<CredentialError>(secret);
  // No entry is not an error: the reply is ok and carries no value.
  if (error.kind == CredentialFailure::no_entry) return succeeded(request);
  return failed(request, std::move(error.text));
}

KeyringReply answer_set(const KeyringRequest& request, const CredentialEntry& entry) {
  // An absent value stores the empty text.
  auto error = entry.set_secret(request.value.value_or(std::string()));
  if (!error) return succeeded(request);
  return failed(request, std::move(error->text));
}

KeyringReply answer_delete(const KeyringRequest& request, const CredentialEntry& entry) {
  auto error = entry.delete_credential();
  if (!error || error->kind == CredentialFailure::no_entry) return succeeded(request);
  return failed(request, std::move(error->text));
}

}  // namespace

KeyringReply answer_keyring_request(const KeyringRequest& request) {
  // The entry is opened (and its names checked) before the op is looked at.
  auto opened = CredentialEntry::open(KEYRING_SERVICE, request.key);
  if (auto* error = std::get_if<CredentialError>(&opened)) return failed(request, std::move(error->text));
  const auto& entry = std::get<CredentialEntry>(opened);
  if (request.op == "get") return answer_get(request, entry);
  if (request.op == "set") return answer_set(request, entry);
  if (request.op == "delete") return answer_delete(request, entry);
  // An unknown op fails only after the key opened, since an open failure returns first.
  return failed(request, "unknown shell-ipc op \"" + request.op + "\"");
}

}  // namespace ruri::sidecar
