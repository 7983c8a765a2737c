#pragma once
// The update thread: one attempt shortly after start, then one every few hours.

#include <chrono>
#include <array>
#include <string>
#include <string_view>

#include "common/result.h"
#include "shell/app_handle.h"
#include "update/updater.h"

namespace ruri::update {

// Lower-case image names of the host applications that hold back an install,
// tested in this order.
inline constexpr std::array<std::string_view, 2> HOST_APP_PROCESSES = {"afterfx.exe", "adobe premiere pro.exe"};

// Never returns.
[[noreturn]] void run_update_loop(shell::AppHandle app);

// The line the loop writes for a failed attempt, line feed included.
std::string update_failure_line(const std::string& text);

// One attempt: check, download, wait for the host applications, install.
Status check_and_install_update(const shell::AppHandle& app);
// The same attempt with the updater built from `settings`, testing for the host
// applications every `host_recheck_delay` while they run.
Status attempt_update(const shell::AppHandle& app, UpdaterSettings settings,
                      std::chrono::milliseconds host_recheck_delay);

// True when After Effects or Premiere Pro runs, or when that cannot be told.
bool host_apps_running();
// The same test over one process listing (quoted CSV rows).
bool host_apps_listed(const Result<std::string>& listing);

}  // namespace ruri::update
