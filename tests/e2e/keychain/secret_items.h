#pragma once
// Items of the Secret Service as any other program sees them, through
// libsecret without a schema: for setting up and checking what is stored.

#include <map>
#include <string>
#include <vector>

namespace ruri::keyring_testing {

using Attributes = std::map<std::string, std::string>;

struct StoredItem {
  std::string label;
  Attributes attributes;
  std::string secret;
  std::string content_type;
  std::string object_path;
};

// Every item whose attributes include `attributes`, secrets loaded.
std::vector<StoredItem> items_with(const Attributes& attributes);

// Creates an item in the default collection exactly as given.
void create_item(const Attributes& attributes, const std::string& label, const std::string& secret,
                 const std::string& content_type = "text/plain");

// Stores an item the way another program would: the real `secret-tool store`
// with that label and those attributes, the secret on its standard input.
// Empty when it succeeded; otherwise what it said.
std::string store_with_secret_tool(const std::string& label, const Attributes& attributes, const std::string& secret);

// The object path of the collection behind the alias "default".
std::string default_collection_path();

// Empty when the collection behind "default" is locked now; otherwise why not.
std::string lock_default_collection();

}  // namespace ruri::keyring_testing
