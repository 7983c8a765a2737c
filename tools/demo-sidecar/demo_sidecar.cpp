// A stand-in for the core sidecar, for demo runs and tests: it does none of the
// real link's work. It speaks the line protocol on its standard streams:
// reports "starting" and then "unpaired" (or "connected" when the keychain
// holds a token), one host application, "pairing" with a code on the connect
// link and "connected" a few seconds later (storing a token in the keychain),
// and "paused"/"connected" on pause notifications. It ends when its standard
// input closes.

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace {

using Clock = std::chrono::steady_clock;
using json = nlohmann::ordered_json;

constexpr auto kPairingTime = std::chrono::seconds(3);
constexpr const char* kTokenKey = "session-token";

void send(const json& message) {
  std::string line = message.dump();
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

void log(const std::string& text) {
  std::string line = text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void status(const std::string& state, std::optional<std::string> detail = std::nullopt) {
  json message = {{"type", "status"}, {"state", state}};
  if (detail) message["detail"] = *detail;
  send(message);
}

std::string env_or(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value ? value : fallback;
}

class DemoSidecar {
 public:
  void start() {
    log("demo sidecar " + env_or("ZADER_ODOR_APP_VERSION", "?") + " started");
    log("host script: " + env_or("ZADER_ODOR_HOST_BUNDLE", "(not given)"));
    log("panel folder: " + env_or("ZADER_ODOR_PANEL_DIR", "(not given)"));
    status("starting");
    send({{"id", "token-get"}, {"op", "get"}, {"key", kTokenKey}});
    status("unpaired");
    send({{"type", "hosts"}, {"hosts", json::array({{{"app", "ae"}, {"versions", {"2026"}}}})}});
  }

  void handle(const std::string& line) {
    json message = json::parse(line, nullptr, false);
    if (!message.is_object()) {
      log("ignored a line that is no JSON object");
      return;
    }
    try {
      act_on(message);
    } catch (const json::exception& e) {
      log(std::string("ignored a message: ") + e.what());
    }
  }

  void act_on(const json& message) {
    if (message.contains("id")) {
      handle_reply(message);
    } else if (message.value("type", "") == "deep-link") {
      handle_link(message.value("url", ""));
    } else if (message.value("type", "") == "pause") {
      paused_ = message.value("paused", false);
      status(paused_ ? "paused" : "connected");
    }
  }

  // How long poll may wait before the pairing is due.
  int wait_milliseconds() const {
    if (!pairing_) return -1;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(pairing_done_at_ - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
  }

  void on_tick() {
    if (!pairing_ || Clock::now() < pairing_done_at_) return;
    pairing_ = false;
    paired_ = true;
    send({{"id", "token-set"}, {"op", "set"}, {"key", kTokenKey}, {"value", "demo-token"}});
    status(paused_ ? "paused" : "connected");
  }

 private:
  void handle_reply(const json& reply) {
    std::string id = reply.value("id", "");
    bool ok = reply.value("ok", false);
    if (id == "token-get" && ok && reply.contains("value") && !paired_) {
      log("found a stored token");
      paired_ = true;
      status(paused_ ? "paused" : "connected");
    } else if (!ok) {
      log("keychain request " + id + " failed: " + reply.value("error", "no error text"));
    }
  }

  void handle_link(const std::string& url) {
    log("link: " + url);
    if (url.rfind("zader-odor://connect", 0) != 0) return;
    status("pairing", "ABCD-1234");
    pairing_ = true;
    pairing_done_at_ = Clock::now() + kPairingTime;
  }

  bool paired_ = false;
  bool paused_ = false;
  bool pairing_ = false;
  Clock::time_point pairing_done_at_{};
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || std::string(argv[1]) != "tray") log("expected the single argument \"tray\"");
  DemoSidecar sidecar;
  sidecar.start();
  std::string pending;
  char block[4096];
  while (true) {
    pollfd input{STDIN_FILENO, POLLIN, 0};
    int ready = ::poll(&input, 1, sidecar.wait_milliseconds());
    if (ready > 0) {
      ssize_t got = ::read(STDIN_FILENO, block, sizeof block);
      if (got <= 0) break;
      pending.append(block, static_cast<size_t>(got));
      size_t end;
      while ((end = pending.find('\n')) != std::string::npos) {
        sidecar.handle(pending.substr(0, end));
        pending.erase(0, end + 1);
      }
    }
    sidecar.on_tick();
  }
  log("standard input closed; demo sidecar ends");
  return 0;
}
