// Credential entries in the Secret Service (libsecret): one item per entry in
// the default collection, found again by its three attributes.

#include "shell/credential_store.h"

#include <libsecret/secret.h>

#include <memory>
#include <string>

namespace ruri::shell {
namespace {

// SECRET_SCHEMA_NONE: the schema name is stored and matched too, and no
// attribute beyond these three may be searched for.
const SecretSchema kCredentialSchema = {
    "io.rorav.ruri.app.credential",
    SECRET_SCHEMA_NONE,
    {
        {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"target", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
    },
    0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

constexpr const char* kLockedText = "the collection holding the entry is locked";

struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
struct TableUnref {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
struct ValueUnref {
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};
struct ItemListFree {
  void operator()(GList* items) const { g_list_free_full(items, g_object_unref); }
};
using ServicePtr = std::unique_ptr<SecretService, ObjectUnref>;
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;
using TablePtr = std::unique_ptr<GHashTable, TableUnref>;
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;
using ItemList = std::unique_ptr<GList, ItemListFree>;

// A store that is not there, not answering or locked is out of reach; the
// rest is a failure of the store itself.
CredentialError store_error(const GError* error) {
  const std::string text = error->message ? error->message : "unknown error";
  if (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED) return no_storage_access(text);
  if (error->domain == G_DBUS_ERROR) {
    switch (error->code) {
      case G_DBUS_ERROR_SERVICE_UNKNOWN:
      case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
      case G_DBUS_ERROR_NO_SERVER:
      case G_DBUS_ERROR_DISCONNECTED:
      case G_DBUS_ERROR_NO_REPLY:
      case G_DBUS_ERROR_TIMEOUT:
      case G_DBUS_ERROR_TIMED_OUT:
        return no_storage_access(text);
      default:
        break;
    }
  }
  if (error->domain == G_IO_ERROR && error->code == G_IO_ERROR_CLOSED) return no_storage_access(text);
  return platform_failure(text);
}

// libsecret keeps the service (bus connection and session) for the life of
// the process once it has been reached.
std::variant<ServicePtr, CredentialError> connect_store() {
  GError* raw = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &raw);
  ErrorPtr error(raw);
  if (!service) return no_storage_access(error ? error->message : "the Secret Service is not available");
  return ServicePtr(service);
}

// D-Bus strings carry neither zero characters nor anything but UTF-8; a name
// cut short at a zero would address another entry.
bool carries_as_attribute(const std::string& text) {
  return text.find('\0') == std::string::npos && utf16_length(text).has_value();
}

struct Lookup {
  ServicePtr service;
  TablePtr attributes;
  ItemList items;  // every matching item, unlocked ones first
};

std::variant<Lookup, CredentialError> find_items(const CredentialEntry& entry, SecretSearchFlags flags) {
  if (!carries_as_attribute(entry.service()) || !carries_as_attribute(entry.user())) {
    return platform_failure("the name is not UTF-8 text free of zero characters");
  }
  auto connected = connect_store();
  if (auto* failure = std::get_if<CredentialError>(&connected)) return *failure;
  Lookup lookup{std::move(std::get<ServicePtr>(connected)), nullptr, nullptr};
  lookup.attributes.reset(secret_attributes_build(&kCredentialSchema, "service", entry.service().c_str(), "user",
                                                  entry.user().c_str(), "target", entry.target().c_str(), nullptr));
  GError* raw = nullptr;
  GList* items = secret_service_search_sync(lookup.service.get(), &kCredentialSchema, lookup.attributes.get(),
                                            static_cast<SecretSearchFlags>(flags | SECRET_SEARCH_ALL |
                                                                           SECRET_SEARCH_UNLOCK),
                                            nullptr, &raw);
  ErrorPtr error(raw);
  if (error) return store_error(error.get());
  lookup.items.reset(items);
  return lookup;
}

SecretItem* item_at(GList* node) { return static_cast<SecretItem*>(node->data); }

ValuePtr text_value(std::string_view secret) {
  return ValuePtr(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
}

}  // namespace

std::variant<std::string, CredentialError> CredentialEntry::read_stored() const {
  auto found = find_items(*this, SECRET_SEARCH_LOAD_SECRETS);
  if (auto* failure = std::get_if<CredentialError>(&found)) return *failure;
  GList* items = std::get<Lookup>(found).items.get();
  if (!items) return no_entry();
  SecretItem* item = item_at(items);
  if (secret_item_get_locked(item)) return no_storage_access(kLockedText);
  ValuePtr value(secret_item_get_secret(item));
  if (!value) return platform_failure("the secret of the entry could not be loaded");
  gsize length = 0;
  const gchar* bytes = secret_value_get(value.get(), &length);
  std::string secret(bytes ? bytes : "", bytes ? length : 0);
  if (!utf16_length(secret)) return bad_encoding();
  return secret;
}

std::optional<CredentialError> CredentialEntry::write_stored(std::string_view secret) const {
  auto found = find_items(*this, SECRET_SEARCH_NONE);
  if (auto* failure = std::get_if<CredentialError>(&found)) return *failure;
  Lookup& lookup = std::get<Lookup>(found);
  ValuePtr value = text_value(secret);
  if (!lookup.items) {
    GError* raw = nullptr;
    secret_service_store_sync(lookup.service.get(), &kCredentialSchema, lookup.attributes.get(),
                              SECRET_COLLECTION_DEFAULT, target().c_str(), value.get(), nullptr, &raw);
    ErrorPtr error(raw);
    if (error) return store_error(error.get());
    return std::nullopt;
  }
  // Only the secret changes: the label and any further attributes that
  // another program gave the item stay as they are. Every match gets it, so
  // that a later read cannot find an older secret.
  for (GList* node = lookup.items.get(); node; node = node->next) {
    if (secret_item_get_locked(item_at(node))) return no_storage_access(kLockedText);
    GError* raw = nullptr;
    secret_item_set_secret_sync(item_at(node), value.get(), nullptr, &raw);
    ErrorPtr error(raw);
    if (error) return store_error(error.get());
  }
  return std::nullopt;
}

std::optional<CredentialError> CredentialEntry::remove_stored() const {
  auto found = find_items(*this, SECRET_SEARCH_NONE);
  if (auto* failure = std::get_if<CredentialError>(&found)) return *failure;
  GList* items = std::get<Lookup>(found).items.get();
  if (!items) return no_entry();
  for (GList* node = items; node; node = node->next) {
    if (secret_item_get_locked(item_at(node))) return no_storage_access(kLockedText);
    GError* raw = nullptr;
    secret_item_delete_sync(item_at(node), nullptr, &raw);
    ErrorPtr error(raw);
    if (error) return store_error(error.get());
  }
  return std::nullopt;
}

}  // namespace ruri::shell
