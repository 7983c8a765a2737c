// Child processes on POSIX: posix_spawn into a process group of its own, one
// reader thread per output stream, a writer thread for its input (PipeInput)
// and a waiter thread that reaps the child.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <type_traits>

#include "shell/child_process.h"
#include "shell/line_splitter.h"
#include "shell/linux/pipe_input.h"

extern char** environ;

namespace ruri::shell {

namespace {

constexpr size_t kReadBlock = 8192;

std::string os_error_text(int error) { return std::strerror(error); }

// Both ends close on exec; ends that land on 0, 1 or 2 (when the program runs
// with standard streams closed) are moved up so that the child's dup2 onto
// those numbers really happens.
bool make_pipe(int ends[2]) {
  if (::pipe2(ends, O_CLOEXEC) != 0) return false;
  for (int i = 0; i < 2; ++i) {
    if (ends[i] > STDERR_FILENO) continue;
    int moved = ::fcntl(ends[i], F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (moved < 0) {
      int saved = errno;
      ::close(ends[0]);
      ::close(ends[1]);
      ends[0] = ends[1] = -1;
      errno = saved;
      return false;
    }
    ::close(ends[i]);
    ends[i] = moved;
  }
  return true;
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Whether the child has been reaped; the kill waits on it.
struct ReapState {
  explicit ReapState(pid_t pid) : pid(pid) {}
  const pid_t pid;
  std::mutex mutex;
  std::condition_variable reaped_changed;
  bool reaped = false;
};

class PosixChild : public ChildControl {
 public:
  PosixChild(std::shared_ptr<ReapState> state, std::shared_ptr<PipeInput> input)
      : state_(std::move(state)), input_(std::move(input)) {}
  ~PosixChild() override { input_->finish(); }

  Status write(std::string_view bytes, WriteFailed failed) override { return input_->write(bytes, std::move(failed)); }

  std::shared_ptr<InputRoom> input_room() override { return input_; }

  Status kill() override {
    // A write stuck on a child that reads nothing must not outlive it.
    input_->abandon();
    std::unique_lock<std::mutex> lock(state_->mutex);
    // While the child is not reaped its id is still taken, so the group it
    // leads cannot be somebody else's.
    if (!state_->reaped && ::kill(-state_->pid, SIGKILL) != 0 && errno != ESRCH) {
      return make_error("failed to kill the child: " + os_error_text(errno));
    }
    state_->reaped_changed.wait(lock, [&] { return state_->reaped; });
    return {};
  }

  int64_t pid() const override { return state_->pid; }

 private:
  std::shared_ptr<ReapState> state_;
  std::shared_ptr<PipeInput> input_;
};

// Counts the output streams still being read; the end is reported after both.
struct StreamsLeft {
  std::mutex mutex;
  std::condition_variable changed;
  int left = 2;

  void one_ended() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      --left;
    }
    changed.notify_all();
  }
  void wait_for_all() {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return left == 0; });
  }
};

// Pushes each line as it completes; the bounded queue makes this wait while the
// receiver is behind, and the child then waits on its full pipe.
template <class Line>
void read_stream(int fd, const char* name, std::shared_ptr<ChildEventQueue> queue,
                 std::shared_ptr<StreamsLeft> streams) {
  const OutputStream stream =
      std::is_same_v<Line, StdoutLine> ? OutputStream::standard_output : OutputStream::standard_error;
  LineSplitter splitter(kMaxLineBytes);
  char block[kReadBlock];
  while (true) {
    ssize_t got = ::read(fd, block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      int error = errno;
      std::string rest = splitter.finish();
      if (!rest.empty()) {
        size_t weight = rest.size() + kEventWeight;
        queue->push(Line{std::move(rest)}, weight);
      }
      if (got < 0) {
        queue->push(ChildError{std::string("failed to read the child's ") + name + ": " + os_error_text(error)});
      }
      break;
    }
    splitter.feed(
        std::string_view(block, static_cast<size_t>(got)),
        [&](std::string_view line) { queue->push(Line{std::string(line)}, line.size() + kEventWeight); },
        [&] { queue->push(LineDropped{stream}, kEventWeight); });
  }
  ::close(fd);
  streams->one_ended();
}

Terminated termination_of(int status) {
  Terminated terminated;
  if (WIFEXITED(status)) terminated.code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) terminated.signal = WTERMSIG(status);
  return terminated;
}

// Waits for the child to end, reaps it, waits for both readers to finish, then
// reports the end and closes the stream.
void watch_child(std::shared_ptr<ReapState> state, std::shared_ptr<StreamsLeft> streams,
                 std::shared_ptr<ChildEventQueue> queue) {
  Terminated terminated;
  siginfo_t info{};
  int waited;
  do {
    // WNOWAIT keeps the child's id taken until the reap below, under the lock.
    waited = ::waitid(P_PID, static_cast<id_t>(state->pid), &info, WEXITED | WNOWAIT);
  } while (waited != 0 && errno == EINTR);
  {
    std::lock_guard<std::mutex> lock(state->mutex);
    int status = 0;
    pid_t reaped;
    do {
      reaped = ::waitpid(state->pid, &status, 0);
    } while (reaped < 0 && errno == EINTR);
    if (reaped == state->pid) {
      terminated = termination_of(status);
    } else {
      queue->push(ChildError{"failed to wait for the child: " + os_error_text(errno)});
    }
    state->reaped = true;
  }
  state->reaped_changed.notify_all();
  streams->wait_for_all();
  queue->push(terminated);
  queue->close();
}

std::vector<std::string> child_environment(const SidecarCommand& command) {
  std::vector<std::string> entries;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view text(*entry);
    std::string_view name = text.substr(0, text.find('='));
    bool replaced = false;
    for (const auto& added : command.added_env()) replaced = replaced || added.first == name;
    if (!replaced) entries.emplace_back(text);
  }
  for (const auto& [name, value] : command.added_env()) entries.push_back(name + "=" + value);
  return entries;
}

std::vector<char*> pointers_to(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Starts the process; on success the child's ends of the pipes are closed here.
Result<pid_t> start_process(const SidecarCommand& command, int in[2], int out[2], int err[2]) {
  std::string program = command.program().string();
  std::vector<std::string> argv_texts{program};
  for (const auto& argument : command.arguments()) argv_texts.push_back(argument);
  std::vector<std::string> env_texts = child_environment(command);
  std::vector<char*> argv = pointers_to(argv_texts);
  std::vector<char*> envp = pointers_to(env_texts);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  // Whatever else the program has open, its own or a library's, stays here.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  sigset_t no_signals;
  sigemptyset(&no_signals);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);  // ignored here; an ignored signal would stay ignored in the child
  posix_spawnattr_setsigmask(&attributes, &no_signals);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = 0;
  int failed = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (failed != 0) return make_error(program + ": " + os_error_text(failed));
  return pid;
}

}  // namespace

std::string_view executable_suffix() { return ""; }

void prepare_child_processes() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, nullptr);
  });
}

Result<SpawnedChild> spawn_child(const SidecarCommand& command) {
  prepare_child_processes();
  int in[2] = {-1, -1};
  int out[2] = {-1, -1};
  int err[2] = {-1, -1};
  auto close_all = [&] {
    for (int* fd : {&in[0], &in[1], &out[0], &out[1], &err[0], &err[1]}) close_fd(*fd);
  };
  if (!make_pipe(in) || !make_pipe(out) || !make_pipe(err)) {
    std::string message = "failed to create a pipe: " + os_error_text(errno);
    close_all();
    return make_error(message);
  }
  auto started = start_process(command, in, out, err);
  close_fd(in[0]);
  close_fd(out[1]);
  close_fd(err[1]);
  if (!started) {
    close_all();
    return make_error(started.error());
  }
  pid_t pid = started.value();

  auto queue = std::make_shared<ChildEventQueue>(kEventQueueCapacity);
  auto state = std::make_shared<ReapState>(pid);
  auto streams = std::make_shared<StreamsLeft>();
  // Nothing watches the child yet: a failure here ends it rather than leave it unreaped.
  auto end_child = [&](const std::string& message) {
    ::kill(-pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    close_all();
    return make_error(message);
  };
  auto input = PipeInput::start(in[1]);
  if (!input) return end_child(input.error());
  in[1] = -1;
  try {
    std::thread(watch_child, state, streams, queue).detach();
  } catch (const std::system_error& e) {
    input.value()->abandon();
    return end_child(std::string("failed to start a thread for the child: ") + e.what());
  }
  auto start_reader = [&](auto reader, int& fd, const char* name) {
    try {
      std::thread(reader, fd, name, queue, streams).detach();
    } catch (const std::system_error& e) {
      // The child's writes to this stream now fail; everything else goes on.
      close_fd(fd);
      queue->push(ChildError{std::string("failed to read the child's ") + name + ": " + e.what()});
      streams->one_ended();
    }
    fd = -1;
  };
  start_reader(read_stream<StdoutLine>, out[0], "standard output");
  start_reader(read_stream<StderrLine>, err[0], "standard error");
  auto child = std::make_unique<PosixChild>(state, std::move(input).value());
  return SpawnedChild{ChildEvents(queue), Child(std::move(child))};
}

}  // namespace ruri::shell
