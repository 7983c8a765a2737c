#pragma once
// A session bus of the test process's own, optionally with a real
// gnome-keyring-daemon on it, and temporary HOME and XDG folders, so that
// nothing touches the machine's keyring and tests can run in parallel.
// Set up before the first test, before anything in the process talks to
// D-Bus; the daemons and everything they start end with the session.

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace ruri::keyring_testing {

enum class SecretStore {
  none,      // a bus on which no Secret Service runs (and none can be started on demand)
  unlocked,  // gnome-keyring-daemon with its login collection unlocked as default
};

class PrivateSession {
 public:
  explicit PrivateSession(SecretStore store) : store_(store) {}
  ~PrivateSession() { stop(); }
  PrivateSession(const PrivateSession&) = delete;
  PrivateSession& operator=(const PrivateSession&) = delete;

  // Empty when the session is up; otherwise why it is not.
  std::string start();
  // Ends the daemons and every other process started meanwhile.
  void stop();

  const std::string& root() const { return root_; }

 private:
  std::string start_bus();
  std::string start_keyring();

  SecretStore store_;
  std::string root_;
  pid_t bus_ = -1;
  pid_t keyring_ = -1;
};

// Starts a program of the tests' own on the session's bus (argv, searched for
// in PATH) and waits until it prints the line "ready". It ends with the
// session. Empty when it is ready; otherwise why not.
std::string start_on_bus(const std::vector<std::string>& argv);

// The main of a keychain test program: the tests run only in a session that
// is up, after `prepare` (which returns why it failed, or nothing). A session
// or a preparation that fails fails the program, and so every test in it.
int run_in_private_session(int argc, char** argv, SecretStore store,
                           const std::function<std::string()>& prepare = {});

}  // namespace ruri::keyring_testing
