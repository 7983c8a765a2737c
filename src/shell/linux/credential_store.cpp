// Credential entries in the Secret Service (libsecret): one item per entry in
// the default collection, found again by its three attributes.

// Object-path calls are marked unstable but have not changed in years.
#define SECRET_API_SUBJECT_TO_CHANGE

#include "shell/credential_store.h"

#include <memory>
#include <string>

#include "shell/linux/credential_schema.h"

namespace ruri::shell {
namespace {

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

struct PathsFree {
  void operator()(gchar** paths) const { g_strfreev(paths); }
};
using PathList = std::unique_ptr<gchar*, PathsFree>;

// The store reached, and the attributes that address the entry in it.
struct Lookup {
  ServicePtr service;
  TablePtr attributes;
};

std::variant<Lookup, CredentialError> reach_entry(const CredentialEntry& entry) {
  if (!carries_as_attribute(entry.service()) || !carries_as_attribute(entry.user())) {
    return platform_failure("the name is not UTF-8 text free of zero characters");
  }
  auto connected = connect_store();
  if (auto* failure = std::get_if<CredentialError>(&connected)) return *failure;
  return Lookup{std::move(std::get<ServicePtr>(connected)),
                TablePtr(secret_attributes_build(&kCredentialSchema, "service", entry.service().c_str(), "user",
                                                 entry.user().c_str(), "target", entry.target().c_str(), nullptr))};
}

// Every matching item, unlocked ones first; locked ones are offered for
// unlocking first.
std::variant<ItemList, CredentialError> find_items(const Lookup& lookup) {
  GError* raw = nullptr;
  GList* items = secret_service_search_sync(lookup.service.get(), &kCredentialSchema, lookup.attributes.get(),
                                            static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK),
                                            nullptr, &raw);
  ErrorPtr error(raw);
  if (error) return store_error(error.get());
  return ItemList(items);
}

SecretItem* item_at(GList* node) { return static_cast<SecretItem*>(node->data); }

ValuePtr text_value(std::string_view secret) {
  return ValuePtr(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
}

bool is_gone(const GError* error) {
  return (error->domain == G_DBUS_ERROR &&
          (error->code == G_DBUS_ERROR_UNKNOWN_METHOD || error->code == G_DBUS_ERROR_UNKNOWN_OBJECT)) ||
         (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_NO_SUCH_OBJECT);
}

// The item's own GetSecret, on the service's connection and through the
// session libsecret opened with it (so the secret stays encrypted on the bus
// as in every other call). libsecret's calls that read a secret keep each
// reply they decode, about 1.3 KB a read in 0.20.5; this way keeps nothing.
std::variant<ValuePtr, CredentialError> read_secret_at(SecretService* service, const char* path) {
  GError* raw = nullptr;
  if (!secret_service_get_session_dbus_path(service) && !secret_service_ensure_session_sync(service, nullptr, &raw)) {
    ErrorPtr error(raw);
    return store_error(error.get());
  }
  // Registered before a reply can carry one of the service's error names.
  (void)SECRET_ERROR;
  GDBusProxy* proxy = G_DBUS_PROXY(service);
  GVariant* reply = g_dbus_connection_call_sync(
      g_dbus_proxy_get_connection(proxy), g_dbus_proxy_get_name(proxy), path, "org.freedesktop.Secret.Item",
      "GetSecret", g_variant_new("(o)", secret_service_get_session_dbus_path(service)), G_VARIANT_TYPE("((oayays))"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &raw);
  ErrorPtr error(raw);
  if (error) {
    if (is_gone(error.get())) return no_entry();  // deleted since the search
    g_dbus_error_strip_remote_error(error.get());
    return store_error(error.get());
  }
  GVariant* secret = g_variant_get_child_value(reply, 0);
  ValuePtr value(secret_service_decode_dbus_secret(service, secret));
  g_variant_unref(secret);
  g_variant_unref(reply);
  if (!value) return platform_failure("the secret could not be decoded");
  return value;
}

}  // namespace

// Reading is the frequent operation: it goes by object paths, without an
// item object (and its property round trip) for every match.
std::variant<std::string, CredentialError> CredentialEntry::read_stored() const {
  auto reached = reach_entry(*this);
  if (auto* failure = std::get_if<CredentialError>(&reached)) return *failure;
  const Lookup& lookup = std::get<Lookup>(reached);
  GError* raw = nullptr;
  gchar** unlocked_paths = nullptr;
  gchar** locked_paths = nullptr;
  secret_service_search_for_dbus_paths_sync(lookup.service.get(), &kCredentialSchema, lookup.attributes.get(), nullptr,
                                            &unlocked_paths, &locked_paths, &raw);
  PathList unlocked(unlocked_paths);
  PathList locked(locked_paths);
  ErrorPtr error(raw);
  if (error) return store_error(error.get());
  if (!unlocked || !unlocked.get()[0]) {
    if (!locked || !locked.get()[0]) return no_entry();
    gchar** opened_paths = nullptr;
    secret_service_unlock_dbus_paths_sync(lookup.service.get(), const_cast<const gchar**>(locked.get()), nullptr,
                                          &opened_paths, &raw);
    unlocked.reset(opened_paths);
    error.reset(raw);
    if (error) return store_error(error.get());
    if (!unlocked || !unlocked.get()[0]) return no_storage_access(kLockedText);
  }
  auto read = read_secret_at(lookup.service.get(), unlocked.get()[0]);
  if (auto* failure = std::get_if<CredentialError>(&read)) return *failure;
  const ValuePtr& value = std::get<ValuePtr>(read);
  gsize length = 0;
  const gchar* bytes = secret_value_get(value.get(), &length);
  std::string secret(bytes ? bytes : "", bytes ? length : 0);
  if (!utf16_length(secret)) return bad_encoding();
  return secret;
}

std::optional<CredentialError> CredentialEntry::write_stored(std::string_view secret) const {
  auto reached = reach_entry(*this);
  if (auto* failure = std::get_if<CredentialError>(&reached)) return *failure;
  const Lookup& lookup = std::get<Lookup>(reached);
  auto found = find_items(lookup);
  if (auto* failure = std::get_if<CredentialError>(&found)) return *failure;
  const ItemList& items = std::get<ItemList>(found);
  ValuePtr value = text_value(secret);
  if (!items) {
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
  for (GList* node = items.get(); node; node = node->next) {
    if (secret_item_get_locked(item_at(node))) return no_storage_access(kLockedText);
    GError* raw = nullptr;
    secret_item_set_secret_sync(item_at(node), value.get(), nullptr, &raw);
    ErrorPtr error(raw);
    if (error) return store_error(error.get());
  }
  return std::nullopt;
}

std::optional<CredentialError> CredentialEntry::remove_stored() const {
  auto reached = reach_entry(*this);
  if (auto* failure = std::get_if<CredentialError>(&reached)) return *failure;
  auto found = find_items(std::get<Lookup>(reached));
  if (auto* failure = std::get_if<CredentialError>(&found)) return *failure;
  GList* items = std::get<ItemList>(found).get();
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
