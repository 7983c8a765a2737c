#pragma once
// A session bus of the test process's own, optionally with a real
// gnome-keyring-daemon on it, and temporary HOME and XDG folders, so that
// nothing touches the machine's keyring and tests can run in parallel.
// Set up before the first test, before anything in the process talks to
// D-Bus; the daemons die with the process.

#include <gtest/gtest.h>
#include <sys/types.h>

#include <string>

namespace ruri::keyring_testing {

enum class SecretStore {
  none,      // a bus on which no Secret Service runs (and none can be started)
  unlocked,  // gnome-keyring-daemon with its login collection unlocked as default
};

class PrivateSession : public ::testing::Environment {
 public:
  explicit PrivateSession(SecretStore store) : store_(store) {}
  void SetUp() override;
  void TearDown() override;

  const std::string& root() const { return root_; }

 private:
  void start_bus();
  void start_keyring();

  SecretStore store_;
  std::string root_;
  pid_t bus_ = -1;
  pid_t keyring_ = -1;
};

}  // namespace ruri::keyring_testing
