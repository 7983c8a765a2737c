// Child processes on POSIX: posix_spawn into a process group of its own, one
// reader thread per output stream, a writer thread for its input (PipeInput)
// and a waiter thread that sees the child end.
//
// An ended child is reaped only once nobody can kill it any more: by the kill,
// or once its handle is gone. Until then its zombie keeps its id taken, and so
// the id of the group it leads, which the kill signals: what the child started
// and left running is still reached, and no stranger that got a recycled id.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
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

// The child's life as the waiter, the readers, the kill and the handle see it.
struct ChildState {
  ChildState(pid_t pid, int ended_fd) : pid(pid), ended_fd(ended_fd) {}
  ~ChildState() { ::close(ended_fd); }
  ChildState(const ChildState&) = delete;
  ChildState& operator=(const ChildState&) = delete;

  const pid_t pid;
  // An eventfd that becomes readable, for good, once the child has ended.
  const int ended_fd;
  std::mutex mutex;
  std::condition_variable ended_changed;
  bool ended = false;
  bool released = false;  // the handle is gone: nobody kills the child any more
  bool reaped = false;

  // With `mutex` held, once the child has ended: the wait is over at once.
  void reap_locked() {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    reaped = true;
  }
};

class PosixChild : public ChildControl {
 public:
  PosixChild(std::shared_ptr<ChildState> state, std::shared_ptr<PipeInput> input)
      : state_(std::move(state)), input_(std::move(input)) {}
  ~PosixChild() override {
    input_->finish();
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->released = true;
    if (state_->ended && !state_->reaped) state_->reap_locked();
  }

  Status write(std::string_view bytes, WriteFailed failed) override { return input_->write(bytes, std::move(failed)); }

  std::shared_ptr<InputRoom> input_room() override { return input_; }

  Status kill() override {
    // What waits is dropped, unreported, but the child sees the end of its
    // input only after the signal: a child that ends there cannot end by
    // itself first.
    input_->stop_writing();
    std::unique_lock<std::mutex> lock(state_->mutex);
    Status signalled;
    // Also once the child has ended: its unreaped zombie still leads the group,
    // and the processes it started that are left in it get the signal.
    if (!state_->reaped && ::kill(-state_->pid, SIGKILL) != 0 && errno != ESRCH) {
      signalled = make_error("failed to kill the child: " + os_error_text(errno));
    }
    lock.unlock();
    input_->abandon();
    if (!signalled) return signalled;
    lock.lock();
    state_->ended_changed.wait(lock, [&] { return state_->ended; });
    if (!state_->reaped) state_->reap_locked();
    return {};
  }

  int64_t pid() const override { return state_->pid; }

 private:
  std::shared_ptr<ChildState> state_;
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

// What a reader does next: wait, read, or stop. Waits for data or for the
// child's end, and after the end counts down what the pipe held at that time:
// that much was written before the end, and what the processes the child
// started write later is not waited for. Errors come back as errno values.
class StreamWatch {
 public:
  StreamWatch(int fd, int ended_fd) : fd_(fd), ended_fd_(ended_fd) {}

  // How many bytes to read at most now; 0 when the stream is done, -1 with
  // `error` set when watching it failed.
  ssize_t next_read(int& error) {
    if (ending_) return static_cast<ssize_t>(std::min(left_, kReadBlock));
    pollfd watched[2] = {{fd_, POLLIN, 0}, {ended_fd_, POLLIN, 0}};
    while (::poll(watched, 2, -1) < 0) {
      if (errno != EINTR) {
        error = errno;
        return -1;
      }
    }
    if (watched[1].revents == 0) return static_cast<ssize_t>(kReadBlock);
    int held = 0;
    if (::ioctl(fd_, FIONREAD, &held) != 0) {
      error = errno;
      return -1;
    }
    ending_ = true;
    left_ = static_cast<size_t>(held);
    return static_cast<ssize_t>(std::min(left_, kReadBlock));
  }

  bool ending() const { return ending_; }
  void took(size_t bytes) {
    if (ending_) left_ -= std::min(left_, bytes);
  }

 private:
  const int fd_;
  const int ended_fd_;
  bool ending_ = false;
  size_t left_ = 0;
};

// Where a reader's events go, each with its weight: the bounded event queue, or
// the sink for the child's standard error. Either may wait, and the child then
// waits on its full pipe.
using Deliver = std::function<void(ChildEvent event, size_t weight)>;

Deliver into_queue(std::shared_ptr<ChildEventQueue> queue) {
  return [queue = std::move(queue)](ChildEvent event, size_t weight) { queue->push(std::move(event), weight); };
}

// Delivers each line as it completes. `fd` is non-blocking.
template <class Line>
void read_stream(int fd, const char* name, Deliver deliver, std::shared_ptr<StreamsLeft> streams,
                 std::shared_ptr<ChildState> state) {
  const OutputStream stream =
      std::is_same_v<Line, StdoutLine> ? OutputStream::standard_output : OutputStream::standard_error;
  LineSplitter splitter(kMaxLineBytes);
  StreamWatch watch(fd, state->ended_fd);
  char block[kReadBlock];
  int error = 0;
  while (true) {
    ssize_t want = watch.next_read(error);
    if (want <= 0) break;
    ssize_t got = ::read(fd, block, static_cast<size_t>(want));
    if (got < 0 && (errno == EINTR || (errno == EAGAIN && !watch.ending()))) continue;
    if (got < 0) error = errno;
    if (got <= 0) break;
    watch.took(static_cast<size_t>(got));
    splitter.feed(
        std::string_view(block, static_cast<size_t>(got)),
        [&](std::string_view line) { deliver(Line{std::string(line)}, line.size() + kEventWeight); },
        [&] { deliver(LineDropped{stream}, kEventWeight); });
  }
  std::string rest = splitter.finish();
  if (!rest.empty()) {
    size_t weight = rest.size() + kEventWeight;
    deliver(Line{std::move(rest)}, weight);
  }
  if (error != 0) {
    deliver(ChildError{std::string("failed to read the child's ") + name + ": " + os_error_text(error)}, kEventWeight);
  }
  // Later writes of the processes the child left running fail.
  ::close(fd);
  streams->one_ended();
}

Terminated termination_of(const siginfo_t& info) {
  Terminated terminated;
  if (info.si_code == CLD_EXITED) terminated.code = info.si_status;
  if (info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED) terminated.signal = info.si_status;
  return terminated;
}

// Waits for the child to end and tells the readers, waits for both to finish,
// then reports the end and closes the stream. It reaps the child only when the
// handle has gone; otherwise the kill or the handle's end does.
void watch_child(std::shared_ptr<ChildState> state, std::shared_ptr<StreamsLeft> streams,
                 std::shared_ptr<ChildEventQueue> queue) {
  siginfo_t info{};
  int waited;
  do {
    info = {};
    waited = ::waitid(P_PID, static_cast<id_t>(state->pid), &info, WEXITED | WNOWAIT);
  } while (waited != 0 && errno == EINTR);
  int wait_error = waited != 0 ? errno : 0;
  {
    std::lock_guard<std::mutex> lock(state->mutex);
    state->ended = true;
    if (wait_error != 0) {
      // Reaped elsewhere: no zombie holds the ids any more.
      state->reaped = true;
    } else if (state->released) {
      state->reap_locked();
    }
  }
  state->ended_changed.notify_all();
  uint64_t one = 1;
  (void)!::write(state->ended_fd, &one, sizeof one);
  Terminated terminated;
  if (wait_error == 0) {
    terminated = termination_of(info);
  } else {
    queue->push(ChildError{"failed to wait for the child: " + os_error_text(wait_error)});
  }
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
  // Before the start: the system's text for what just failed, and nothing left open.
  auto fail_before_start = [&](const char* what) {
    std::string message = what + os_error_text(errno);
    close_all();
    return make_error(message);
  };
  if (!make_pipe(in) || !make_pipe(out) || !make_pipe(err)) return fail_before_start("failed to create a pipe: ");
  // The readers wait for data and for the child's end at once.
  for (int fd : {out[0], err[0]}) {
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0)
      return fail_before_start("failed to set up the child's output: ");
  }
  int ended_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (ended_fd < 0) return fail_before_start("failed to set up the child's output: ");
  auto started = start_process(command, in, out, err);
  close_fd(in[0]);
  close_fd(out[1]);
  close_fd(err[1]);
  if (!started) {
    close_all();
    ::close(ended_fd);
    return make_error(started.error());
  }
  pid_t pid = started.value();
  auto state = std::make_shared<ChildState>(pid, ended_fd);

  auto queue = std::make_shared<ChildEventQueue>(kEventQueueCapacity);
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
  auto start_reader = [&](auto reader, int& fd, const char* name, Deliver deliver) {
    try {
      std::thread(reader, fd, name, deliver, streams, state).detach();
    } catch (const std::system_error& e) {
      // The child's writes to this stream now fail; everything else goes on.
      close_fd(fd);
      deliver(ChildError{std::string("failed to read the child's ") + name + ": " + e.what()}, kEventWeight);
      streams->one_ended();
    }
    fd = -1;
  };
  Deliver error_output = into_queue(queue);
  if (const ErrorOutputSink& sink = command.error_output()) {
    error_output = [sink](ChildEvent event, size_t) { sink(std::move(event)); };
  }
  start_reader(read_stream<StdoutLine>, out[0], "standard output", into_queue(queue));
  start_reader(read_stream<StderrLine>, err[0], "standard error", std::move(error_output));
  auto child = std::make_unique<PosixChild>(state, std::move(input).value());
  return SpawnedChild{ChildEvents(queue), Child(std::move(child))};
}

}  // namespace ruri::shell
