#pragma once
// Child processes of named executables beside the program (sidecars): started
// with arguments, added environment variables and all three standard streams
// piped; their output arrives as one ordered stream of events, or the events of
// their standard error on a path of its own.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/blocking_queue.h"
#include "common/result.h"
#include "shell/line_splitter.h"
#include "shell/plugin.h"

namespace ruri::shell {

// One line of the child's standard output or error, its line end included.
struct StdoutLine {
  std::string bytes;
};
struct StderrLine {
  std::string bytes;
};
enum class OutputStream { standard_output, standard_error };
// A line of that stream longer than kMaxLineBytes was dropped up to its line
// end; nothing of it is kept.
struct LineDropped {
  OutputStream stream;
};
// A failure of the service while it watched the child.
struct ChildError {
  std::string message;
};
// The child has ended; `code` when it exited, `signal` when a signal ended it.
struct Terminated {
  std::optional<int32_t> code;
  std::optional<int32_t> signal;
};
using ChildEvent = std::variant<StdoutLine, StderrLine, ChildError, Terminated, LineDropped>;
using ChildEventQueue = BlockingQueue<ChildEvent>;

// How much the events waiting for the receiver may weigh (a line weighs its
// bytes and kEventWeight more) before the readers wait: a child that writes
// faster than the receiver takes its lines then waits on its full pipe.
inline constexpr size_t kEventQueueCapacity = 1024 * 1024;
inline constexpr size_t kEventWeight = 64;

// Takes the events of a child's standard error (StderrLine, LineDropped of that
// stream, a ChildError of its reading) in order, on the thread that reads it.
using ErrorOutputSink = std::function<void(ChildEvent event)>;

// The receiving end of a child's events. Lines of one stream come in the order
// written; Terminated comes once the child has ended and what it wrote before
// has been read from both streams (and handed to the error output's sink, when
// it has one), and then the stream closes. Processes the
// child started may hold its streams open longer: what they write after its
// end is not read, and their writes fail once both readers are done. Dropping
// the receiver discards whatever arrives later.
class ChildEvents {
 public:
  explicit ChildEvents(std::shared_ptr<ChildEventQueue> queue) : queue_(std::move(queue)) {}
  ChildEvents(ChildEvents&&) = default;
  ChildEvents& operator=(ChildEvents&&) = default;
  ~ChildEvents() {
    if (queue_) queue_->close();
  }

  // Waits for the next event; nothing once the stream has closed.
  std::optional<ChildEvent> next() { return queue_->pop(); }

 private:
  std::shared_ptr<ChildEventQueue> queue_;
};

// Called on the child's writer thread, once, when bytes that a write had
// queued could not be written after all; gets the system's text.
using WriteFailed = std::function<void(const std::string& error)>;

// How much the bytes waiting for the child's input may weigh (each write
// weighs its bytes and kWriteWeight more) before a write finds no room.
inline constexpr size_t kInputQueueCapacity = 256 * 1024;
inline constexpr size_t kWriteWeight = 64;

// Lets a writer that found no room wait for it without holding the child,
// which may be taken away and killed meanwhile.
class InputRoom {
 public:
  virtual ~InputRoom() = default;
  // Whether a write would find room now. Only writes take room, so the answer
  // holds for a writer that keeps every other writer out meanwhile.
  virtual bool has_room() = 0;
  // Returns once the child's input queue has room, or the input has closed.
  virtual void wait() = 0;
};

// What the platform's running child offers.
class ChildControl {
 public:
  virtual ~ChildControl() = default;
  virtual Status write(std::string_view bytes, WriteFailed failed) = 0;
  virtual std::shared_ptr<InputRoom> input_room() = 0;
  virtual Status kill() = 0;
  virtual int64_t pid() const = 0;
};

// A started child. Dropping it closes the child's standard input once what was
// written has gone out, and leaves the child running; it is collected when it
// ends. An ended child is kept uncollected while the handle lives, so that its
// id, and that of its process group, cannot go to another process before the
// kill.
class Child {
 public:
  explicit Child(std::unique_ptr<ChildControl> control) : control_(std::move(control)) {}

  // Writes `bytes` to the child's standard input whole and after everything
  // written before, and never waits for the child to read: what the pipe does
  // not take at once is queued for the child's writer thread. Fails at once
  // with the system's text (a write to an ended child fails), or when the
  // queue has no room ("Resource temporarily unavailable"); queued bytes that
  // fail later are reported to `failed` instead.
  Status write(std::string_view bytes, WriteFailed failed = {}) { return control_->write(bytes, std::move(failed)); }
  std::shared_ptr<InputRoom> input_room() { return control_->input_room(); }
  // Kills the child together with the processes it started that are still in
  // its process group, also when the child itself has already ended, and
  // returns once the child has ended and been collected; what waits to be
  // written is dropped. A process that left the group (setsid) is not reached.
  // Once the kill has collected the child, later kills do nothing.
  Status kill() { return control_->kill(); }
  int64_t pid() const { return control_->pid(); }

 private:
  std::unique_ptr<ChildControl> control_;
};

struct SpawnedChild {
  ChildEvents events;
  Child child;
};

// How to start one child: the program, its arguments, and the environment
// variables added to the program's own (later values of a name replace earlier
// ones; the order of first addition is kept). The working directory is inherited.
class SidecarCommand {
 public:
  explicit SidecarCommand(std::filesystem::path program) : program_(std::move(program)) {}

  SidecarCommand& arg(std::string value) {
    arguments_.push_back(std::move(value));
    return *this;
  }
  SidecarCommand& env(std::string name, std::string value);
  // Hands what the child writes to its standard error to `sink` rather than to
  // the event stream. The sink may wait: that holds back only the reading of
  // the child's standard error, and so the child's writes to it, never its
  // standard output.
  SidecarCommand& on_error_output(ErrorOutputSink sink) {
    error_output_ = std::move(sink);
    return *this;
  }

  const std::filesystem::path& program() const { return program_; }
  const std::vector<std::string>& arguments() const { return arguments_; }
  const std::vector<std::pair<std::string, std::string>>& added_env() const { return added_env_; }
  const ErrorOutputSink& error_output() const { return error_output_; }

  Result<SpawnedChild> spawn() const;

 private:
  std::filesystem::path program_;
  std::vector<std::string> arguments_;
  std::vector<std::pair<std::string, std::string>> added_env_;
  ErrorOutputSink error_output_;
};

// Where the sidecar `name` lies for the program at `executable`: in its folder,
// or in the folder above when that folder is named `deps`, with the platform's
// executable suffix appended.
Result<std::filesystem::path> sidecar_path(const std::filesystem::path& executable, std::string_view name);

// Platform side.
std::string_view executable_suffix();
// Keeps a write to a closed pipe from ending the program: it fails instead.
void prepare_child_processes();
Result<SpawnedChild> spawn_child(const SidecarCommand& command);

class ChildProcessPlugin : public Plugin {
 public:
  std::string_view name() const override { return "shell"; }
  Status initialize(AppHandle app) override;

  // The command for the sidecar `name` beside the program's own executable.
  Result<SidecarCommand> sidecar(std::string_view name) const;
};

}  // namespace ruri::shell
