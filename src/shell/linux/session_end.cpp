// Session-ending signals through GLib's signal sources, which run them on the main
// loop, where every handler of the program may run.
#include "shell/session_end.h"

#include <glib-unix.h>
#include <signal.h>
#include <unistd.h>

#include <mutex>

#include "common/diagnostics.h"

namespace ruri::shell {
namespace {

class SessionEnd {
 public:
  void catch_signals() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (catching_) return;
    catching_ = true;
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(signal, &SessionEnd::on_signal, this);
  }

  void set(std::function<void()> handler) {
    std::lock_guard<std::mutex> lock(mutex_);
    handler_ = std::move(handler);
  }

  bool run() {
    std::function<void()> handler;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      handler = handler_;
    }
    if (!handler) return false;
    handler();
    return true;
  }

 private:
  static gboolean on_signal(gpointer self) {
    if (!static_cast<SessionEnd*>(self)->run()) {
      end_process(0);
    }
    return G_SOURCE_CONTINUE;  // a second signal asks again
  }

  std::mutex mutex_;
  bool catching_ = false;
  std::function<void()> handler_;
};

// Signals belong to the whole process, so their handler does too.
SessionEnd& session_end() {
  static SessionEnd* instance = new SessionEnd();  // never destroyed: signals may come at exit
  return *instance;
}

}  // namespace

void catch_session_end_signals() { session_end().catch_signals(); }
void on_session_end(std::function<void()> handler) { session_end().set(std::move(handler)); }
bool end_session() { return session_end().run(); }

}  // namespace ruri::shell
