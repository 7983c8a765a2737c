// Keychain reads against the tests' own Secret Service
// (stand_in_secret_service.py), for the answers a real keyring gives only in
// a race or when it is broken: a secret that cannot be decoded, an item
// removed between the search and the read.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "keyring_requests.h"
#include "private_session.h"
#include "sidecar/keychain.h"

namespace ruri::keyring_testing {
namespace {

TEST(KeychainStandIn, ReadsOfItemsThatAnswerOddly) {
  const std::string undecodable = "Platform failure: the secret could not be decoded";
  struct Case {
    const char* key;  // the stand-in's item, by what it answers
    sidecar::KeyringReply expected;
  };
  const std::vector<Case> cases = {
      // Shows that the stand-in's secrets are read at all.
      {"well-formed", reply_ok("the stand-in's secret")},
      {"parameters in a plain session", reply_error(undecodable)},
      {"for another session", reply_error(undecodable)},
      {"removed, unknown method", reply_ok()},
      {"removed, unknown object", reply_ok()},
      {"removed, no such object", reply_ok()},
      {"failing", reply_error("Platform failure: the stand-in fails this read")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(shown(ask("get", c.key)), shown(c.expected));
  }
}

}  // namespace
}  // namespace ruri::keyring_testing

int main(int argc, char** argv) {
  return ruri::keyring_testing::run_in_private_session(argc, argv, ruri::keyring_testing::SecretStore::none, [] {
    return ruri::keyring_testing::start_on_bus(
        {RURI_SYSTEM_PYTHON, RURI_STAND_IN_SECRET_SERVICE, std::string(ruri::sidecar::KEYRING_SERVICE)});
  });
}
