#include "shell/linux/session_bus.h"

#include <gio/gio.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace ruri::shell::linux_gtk {

namespace {

// The connection belongs to the whole process, so the record of it does too.
struct SessionBus {
  std::mutex mutex;
  GDBusConnection* connection = nullptr;  // a reference of our own, kept to the end
};

SessionBus& session_bus_record() {
  static SessionBus* record = new SessionBus();  // never destroyed: used on the way out
  return *record;
}

struct FlushDone {
  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;
};

}  // namespace

GDBusConnection* session_bus(GError** error) {
  GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error);
  if (!connection) return nullptr;
  SessionBus& record = session_bus_record();
  std::lock_guard<std::mutex> lock(record.mutex);
  if (!record.connection) record.connection = G_DBUS_CONNECTION(g_object_ref(connection));
  return connection;
}

bool flush_session_bus(std::chrono::milliseconds limit) {
  GDBusConnection* connection = nullptr;
  {
    SessionBus& record = session_bus_record();
    std::lock_guard<std::mutex> lock(record.mutex);
    if (!record.connection) return true;
    connection = G_DBUS_CONNECTION(g_object_ref(record.connection));
  }
  // The flush itself waits without a bound for a bus that stops reading, so
  // another thread does it and this one waits for it no longer than `limit`.
  auto done = std::make_shared<FlushDone>();
  try {
    std::thread([connection, done] {
      g_dbus_connection_flush_sync(connection, nullptr, nullptr);
      g_object_unref(connection);
      {
        std::lock_guard<std::mutex> lock(done->mutex);
        done->done = true;
      }
      done->changed.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    g_object_unref(connection);
    return false;
  }
  std::unique_lock<std::mutex> lock(done->mutex);
  return done->changed.wait_for(lock, limit, [&] { return done->done; });
}

}  // namespace ruri::shell::linux_gtk
