/*
 * Reads and writes Secret Service items through libsecret, always through the collection behind
 * the alias "default" when creating. Each public function opens its own service connection and
 * releases every GLib object it took before returning. Most failures are recorded with
 * ADD_FAILURE, so the test fails but the caller still gets an empty or partial result;
 * lock_default_collection instead returns the reason as text. store_with_secret_tool goes around
 * libsecret entirely and runs the real secret-tool through pipes.
 */
#include "secret_items.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

namespace ruri::keyring_testing {
namespace {

// Opens a session so secrets can be carried over the bus. A null return has already been recorded
// as a test failure; otherwise the caller owns the reference and must unref it.
SecretService* service() {
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  if (!service) {
    ADD_FAILURE() << "no Secret Service: " << (error ? error->message : "");
    if (error) g_error_free(error);
  }
  return service;
}

// Keys and values are copied, and the table frees both when it is unreffed.
GHashTable* attribute_table(const Attributes& attributes) {
  GHashTable* table = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
  for (const auto& [name, value] : attributes) g_hash_table_insert(table, g_strdup(name.c_str()), g_strdup(value.c_str()));
  return table;
}

// SECRET_COLLECTION_NONE resolves the alias without loading its items. Null means the failure is
// already recorded; otherwise the caller unrefs the collection.
SecretCollection* default_collection(SecretService* service) {
  GError* error = nullptr;
  SecretCollection* collection = secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT,
                                                                  SECRET_COLLECTION_NONE, nullptr, &error);
  if (!collection) {
    ADD_FAILURE() << "no default collection: " << (error ? error->message : "");
    if (error) g_error_free(error);
  }
  return collection;
}

}  // namespace

std::vector<StoredItem> items_with(const Attributes& attributes) {
  std::vector<StoredItem> found;
  SecretService* secrets = service();
  if (!secrets) return found;
  GHashTable* table = attribute_table(attributes);
  GError* error = nullptr;
  // SECRET_SEARCH_ALL returns every match rather than one, UNLOCK unlocks locked matches, and
  // LOAD_SECRETS fetches the values so secret_item_get_secret below needs no further call.
  GList* items = secret_service_search_sync(
      secrets, nullptr, table,
      static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS), nullptr,
      &error);
  g_hash_table_unref(table);
  // The failure is recorded, and whatever list came back is still walked and freed.
  if (error) {
    ADD_FAILURE() << "search failed: " << error->message;
    g_error_free(error);
  }
  for (GList* node = items; node; node = node->next) {
    auto* item = static_cast<SecretItem*>(node->data);
    StoredItem stored;
    gchar* label = secret_item_get_label(item);
    stored.label = label ? label : "";
    g_free(label);
    GHashTable* held = secret_item_get_attributes(item);
    GHashTableIter iter;
    gpointer name, value;
    g_hash_table_iter_init(&iter, held);
    while (g_hash_table_iter_next(&iter, &name, &value)) {
      // The strings are copied into the map before the table that owns them is unreffed.
      stored.attributes[static_cast<char*>(name)] = static_cast<char*>(value);
    }
    g_hash_table_unref(held);
    // Null when no secret was loaded; secret and content_type then stay empty.
    if (SecretValue* secret = secret_item_get_secret(item)) {
      gsize length = 0;
      const gchar* bytes = secret_value_get(secret, &length);
      // Assigning with the length keeps any NUL bytes in the secret.
      stored.secret.assign(bytes, length);
      stored.content_type = secret_value_get_content_type(secret);
      secret_value_unref(secret);
    }
    stored.object_path = g_dbus_proxy_get_object_path(G_DBUS_PROXY(item));
    found.push_back(std::move(stored));
  }
  g_list_free_full(items, g_object_unref);
  g_object_unref(secrets);
  return found;
}

// Returns nothing: each failing step is recorded with ADD_FAILURE, and the created item's
// reference is dropped at once.
void create_item(const Attributes& attributes, const std::string& label, const std::string& secret,
                 const std::string& content_type) {
  SecretService* secrets = service();
  if (!secrets) return;
  if (SecretCollection* collection = default_collection(secrets)) {
    GHashTable* table = attribute_table(attributes);
    SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), content_type.c_str());
    GError* error = nullptr;
    SecretItem* item = secret_item_create_sync(collection, nullptr, table, label.c_str(), value,
                                               SECRET_ITEM_CREATE_NONE, nullptr, &error);
    if (item) g_object_unref(item);
    if (error) {
      ADD_FAILURE() << "could not create the item: " << error->message;
      g_error_free(error);
    }
    secret_value_unref(value);
    g_hash_table_unref(table);
    g_object_unref(collection);
  }
  g_object_unref(secrets);
}

std::string store_with_secret_tool(const std::string& label, const Attributes& attributes, const std::string& secret) {
  std::vector<std::string> argv = {"secret-tool", "store", "--label=" + label};
  // The map's order puts the name/value pairs on the command line sorted by name.
  for (const auto& [name, value] : attributes) {
    argv.push_back(name);
    argv.push_back(value);
  }
  std::vector<char*> args;
  // The pointers point into argv's strings, which stay alive until the spawn is done.
  for (auto& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);
  int input[2];
  int said[2];
  // O_CLOEXEC keeps the parent's ends out of the child; the dup2 copies onto 0, 1 and 2 do not
  // carry the flag.
  if (pipe2(input, O_CLOEXEC) != 0 || pipe2(said, O_CLOEXEC) != 0) return "cannot make a pipe";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], 0);
  posix_spawn_file_actions_adddup2(&actions, said[1], 1);
  // Standard output and standard error share one pipe, so a failure message holds both.
  posix_spawn_file_actions_adddup2(&actions, said[1], 2);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), ::environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops the child's ends so that read sees end of file once secret-tool exits.
  close(input[0]);
  close(said[1]);
  if (spawned != 0) {
    close(input[1]);
    close(said[0]);
    return "cannot start secret-tool";
  }
  // The secret is short: it fits the pipe, so writing cannot wait for the reader.
  const bool written = write(input[1], secret.data(), secret.size()) == static_cast<ssize_t>(secret.size());
  // Closing the write end gives secret-tool the end of its input.
  close(input[1]);
  std::string output;
  char chunk[512];
  // Everything is read until end of file before waitpid, so the child never blocks on a full
  // output pipe.
  for (ssize_t got; (got = read(said[0], chunk, sizeof chunk)) > 0;) output.append(chunk, static_cast<size_t>(got));
  close(said[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // Checked only after waitpid, so the child is reaped even when the write failed.
  if (!written) return "cannot hand secret-tool the secret";
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "secret-tool failed: " + output;
  return {};
}

// Empty when there is no service or no default collection, both already recorded as failures.
std::string default_collection_path() {
  std::string path;
  SecretService* secrets = service();
  if (!secrets) return path;
  if (SecretCollection* collection = default_collection(secrets)) {
    path = g_dbus_proxy_get_object_path(G_DBUS_PROXY(collection));
    g_object_unref(collection);
  }
  g_object_unref(secrets);
  return path;
}

std::string lock_default_collection() {
  GError* error = nullptr;
  SecretService* secrets = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  if (!secrets) {
    std::string failure = std::string("no Secret Service: ") + (error ? error->message : "");
    if (error) g_error_free(error);
    return failure;
  }
  std::string failure;
  SecretCollection* collection = secret_collection_for_alias_sync(secrets, SECRET_COLLECTION_DEFAULT,
                                                                  SECRET_COLLECTION_NONE, nullptr, &error);
  if (!collection) {
    failure = std::string("no default collection: ") + (error ? error->message : "");
  } else {
    GList* objects = g_list_append(nullptr, collection);
    // The count of objects locked; only one was passed, so anything but 1 means it is not locked.
    const gint locked = secret_service_lock_sync(secrets, objects, nullptr, nullptr, &error);
    if (error) {
      failure = std::string("could not lock: ") + error->message;
    } else if (locked != 1) {
      failure = "the default collection was not locked";
    }
    g_list_free(objects);
    g_object_unref(collection);
  }
  // The same error slot serves both calls, since a failed look-up skips locking, so it is freed
  // once here.
  if (error) g_error_free(error);
  g_object_unref(secrets);
  return failure;
}

}  // namespace ruri::keyring_testing
