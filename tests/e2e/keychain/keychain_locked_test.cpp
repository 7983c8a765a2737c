// Keychain requests when the keyring's collection is locked and no prompt
// can unlock it.

#include <gtest/gtest.h>

#include <string>

#include "keyring_requests.h"
#include "private_session.h"
#include "secret_items.h"
#include "sidecar/keychain.h"

namespace ruri::keyring_testing {
namespace {

// Stores an entry, then locks the default collection before the tests.
std::string store_then_lock() {
  const auto stored = sidecar::answer_keyring_request({"1", "set", "locked-key", "locked-secret"});
  if (!stored.ok) return "cannot store the entry to lock: " + stored.error.value_or("");
  return lock_default_collection();
}

void expect_no_access(const sidecar::KeyringReply& reply) {
  EXPECT_FALSE(reply.ok);
  EXPECT_FALSE(reply.value.has_value());
  ASSERT_TRUE(reply.error.has_value());
  EXPECT_EQ(reply.error->rfind("Couldn't access platform storage: ", 0), 0u) << *reply.error;
}

TEST(KeychainLocked, StoredEntryCannotBeReadReplacedOrDeleted) {
  for (const std::string op : {"get", "set", "delete"}) {
    SCOPED_TRACE(op);
    expect_no_access(ask(op, "locked-key", "replacement"));
  }
}

TEST(KeychainLocked, NewEntryCannotBeCreated) { expect_no_access(ask("set", "new-key", "new-secret")); }

}  // namespace
}  // namespace ruri::keyring_testing

int main(int argc, char** argv) {
  return ruri::keyring_testing::run_in_private_session(argc, argv, ruri::keyring_testing::SecretStore::unlocked,
                                                       ruri::keyring_testing::store_then_lock);
}
