// Keychain requests when the credential store cannot be reached: a private
// bus with no Secret Service on it.

#include <gtest/gtest.h>

#include <string>

#include "keyring_requests.h"
#include "private_session.h"

namespace ruri::keyring_testing {
namespace {

// With no Secret Service on the bus, each op must fail with the no-access prefix followed by some
// detail. The detail must never repeat the key or the secret, both of which contain "unreachable".
TEST(KeychainWithoutStore, EveryOpFailsWithNoAccess) {
  for (const std::string op : {"get", "set", "delete"}) {
    SCOPED_TRACE(op);
    const auto reply = ask(op, "unreachable-key", "unreachable-secret");
    EXPECT_FALSE(reply.ok);
    EXPECT_FALSE(reply.value.has_value());
    ASSERT_TRUE(reply.error.has_value());
    EXPECT_EQ(reply.error->rfind("Couldn't access platform storage: ", 0), 0u) << *reply.error;
    EXPECT_GT(reply.error->size(), std::string("Couldn't access platform storage: ").size());
    EXPECT_EQ(reply.error->find("unreachable"), std::string::npos) << *reply.error;
  }
}

// The length and op checks are answered before the store is contacted, so even without a store
// they give their own errors instead of no-access.
TEST(KeychainWithoutStore, NameAndOpChecksNeedNoStore) {
  EXPECT_EQ(shown(ask("get", std::string(514, 'k'))),
            shown(reply_error("Value of 'user' is longer than the platform limit of 513 chars")));
  EXPECT_EQ(shown(ask("Get", "key")), shown(reply_error("unknown shell-ipc op \"Get\"")));
  EXPECT_EQ(shown(ask("set", "key", std::string(1281, 'a'))),
            shown(reply_error("Value of 'password encoded as UTF-16' is longer than the platform limit of 2560 chars")));
}

}  // namespace
}  // namespace ruri::keyring_testing

int main(int argc, char** argv) {
  return ruri::keyring_testing::run_in_private_session(argc, argv, ruri::keyring_testing::SecretStore::none);
}
