/*
 * Exercises SidecarCommand and the SpawnedChild it returns: starting a process with arguments and
 * environment, receiving its standard output and error as a stream of ChildEvent values that ends
 * with Terminated, writing to its input through a bounded queue, killing it together with the
 * processes it started, and dropping its handle. Most tests run /bin/sh -c scripts and drain
 * spawned.events until next() returns nothing. The helpers read /proc to see a process's state,
 * the kernel function it waits in and the bytes it has written, which lets a test observe blocking
 * from outside. Where a step under test could hang, a Rescue is given an action that unblocks it,
 * and a true rescued() counts as that step having hung.
 */
#include "shell/child_process.h"
#include "support/rescue.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using ruri::shell::ChildError;
using ruri::shell::ChildEvent;
using ruri::shell::ChildEvents;
using ruri::shell::LineDropped;
using ruri::shell::OutputStream;
using ruri::shell::SidecarCommand;
using ruri::shell::SpawnedChild;
using ruri::shell::StderrLine;
using ruri::shell::StdoutLine;
using ruri::shell::Terminated;
using ruri::testing_support::Rescue;

// A spawn failure is recorded with ADD_FAILURE, because an ASSERT cannot be used in a function
// that returns a value.
SpawnedChild start_shell(const std::string& script) {
  auto spawned = SidecarCommand("/bin/sh").arg("-c").arg(script).spawn();
  if (!spawned) ADD_FAILURE() << spawned.error();
  return std::move(spawned).value();
}

// next() blocks between events, so this returns only once the stream has ended, which next()
// signals by returning an empty optional.
std::vector<ChildEvent> all_events(ChildEvents& events) {
  std::vector<ChildEvent> seen;
  while (auto event = events.next()) seen.push_back(std::move(*event));
  return seen;
}

// Keeps, in arrival order, the bytes of the events holding the given line type and ignores all
// other events.
template <class Line>
std::vector<std::string> lines_of(const std::vector<ChildEvent>& events) {
  std::vector<std::string> lines;
  for (const auto& event : events) {
    if (const auto* line = std::get_if<Line>(&event)) lines.push_back(line->bytes);
  }
  return lines;
}

// Whether `pid` has gone or is only waiting to be reaped by somebody else.
bool process_ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string content;
  // A missing stat file means the process is gone and has already been reaped.
  if (!std::getline(stat, content)) return true;
  // The state letter comes two characters after the last ')', since the command name in
  // parentheses may itself contain ')'; Z is a zombie, X is dead.
  size_t close = content.rfind(')');
  return close != std::string::npos && close + 2 < content.size() &&
         (content[close + 2] == 'Z' || content[close + 2] == 'X');
}

// Whether `pid`, a child of this process, has been collected; asking does not collect it.
bool collected(pid_t pid) {
  siginfo_t info{};
  // WNOHANG keeps the call from blocking while the child still runs, and WNOWAIT leaves an ended
  // child waitable; only ECHILD, meaning no such child is left to wait for, counts as collected.
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 && errno == ECHILD;
}

// Where the kernel has `pid` waiting, e.g. "anon_pipe_write".
std::string wait_channel(pid_t pid) {
  // Returns an empty string when the file cannot be read, which matches no part.
  std::ifstream in("/proc/" + std::to_string(pid) + "/wchan");
  std::string channel;
  std::getline(in, channel);
  return channel;
}

// What `pid` has written so far, all descriptors together.
uint64_t bytes_written(pid_t pid) {
  // The io file holds "name: value" pairs; wchar counts the bytes passed to write calls on any
  // descriptor, and 0 comes back when the file cannot be read.
  std::ifstream in("/proc/" + std::to_string(pid) + "/io");
  std::string name;
  uint64_t value = 0;
  while (in >> name >> value) {
    if (name == "wchar:") return value;
  }
  return 0;
}

// Waits until `pid` waits in a kernel function whose name holds `part`; false
// if it ends first or takes longer than a minute.
bool comes_to_wait_in(pid_t pid, const std::string& part) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (wait_channel(pid).find(part) == std::string::npos) {
    if (process_ended(pid) || std::chrono::steady_clock::now() > deadline) return false;
    // Polls every 10 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// A folder of its own for a test, removed at the end.
struct TempFolder {
  std::filesystem::path path;
  TempFolder() {
    char name[] = "/tmp/ruri-child-test-XXXXXX";
    // mkdtemp fills in the XXXXXX and creates the folder; it writes into the buffer, hence the
    // writable char array.
    path = ::mkdtemp(name);
  }
  ~TempFolder() { std::filesystem::remove_all(path); }
  std::string file(const char* name) const { return (path / name).string(); }
  // Writes one newline, which creates the file or truncates an existing one.
  void touch(const char* name) const { std::ofstream(path / name).put('\n'); }
  std::string read(const char* name) const {
    std::ifstream in(path / name, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
  }
};

// Polls the condition every 10 ms; returns true as soon as it holds and false once the deadline
// has passed.
template <class Condition>
bool within_seconds(int seconds, Condition condition) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

bool ends_within_seconds(pid_t pid, int seconds) {
  return within_seconds(seconds, [&] { return process_ended(pid); });
}

TEST(ChildProcess, SplitsOutputIntoLinesKeepingTheirEnds) {
  struct Case {
    const char* printf_format;
    std::vector<std::string> lines;
  };
  // Each of \n, \r\n and a lone \r ends a line and stays on it; text that ends without a
  // terminator still comes out as a last line; bytes that are not valid UTF-8 pass through
  // unchanged. printf turns \377 into the byte 0xFF.
  const Case cases[] = {
      {"a\\nb\\n", {"a\n", "b\n"}},
      {"a\\r\\nb\\r\\n", {"a\r\n", "b\r\n"}},
      {"a\\rb\\r", {"a\r", "b\r"}},
      {"first\\nno line end", {"first\n", "no line end"}},
      {"\\377\\376\\n", {"\xFF\xFE\n"}},
  };
  for (const Case& c : cases) {
    SpawnedChild spawned = start_shell(std::string("printf '") + c.printf_format + "'");
    EXPECT_EQ(lines_of<StdoutLine>(all_events(spawned.events)), c.lines) << c.printf_format;
  }
}

TEST(ChildProcess, ALongLineOverSeveralReads) {
  // 50000 'x' characters with no newline arrive in several pieces and must still come out as one
  // line, followed by a separate "short\n".
  SpawnedChild spawned = start_shell("head -c 50000 /dev/zero | tr '\\0' x; printf '\\nshort\\n'");
  auto lines = lines_of<StdoutLine>(all_events(spawned.events));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], std::string(50000, 'x') + "\n");
  EXPECT_EQ(lines[1], "short\n");
}

TEST(ChildProcess, ALineOverTheCapIsDroppedAndTheNextOneRead) {
  const std::string over_cap = std::to_string(ruri::shell::kMaxLineBytes + 1);
  // One byte over kMaxLineBytes of 'x' on standard output, then a newline and "after", then as
  // many 'y' on standard error with no newline at all.
  SpawnedChild spawned = start_shell("head -c " + over_cap + " /dev/zero | tr '\\0' x; printf '\\nafter\\n'; " +
                                     "head -c " + over_cap + " /dev/zero | tr '\\0' y >&2");
  std::vector<std::string> output;
  std::vector<std::string> errors;
  for (const auto& event : all_events(spawned.events)) {
    if (const auto* line = std::get_if<StdoutLine>(&event)) output.push_back(line->bytes);
    if (const auto* line = std::get_if<StderrLine>(&event)) errors.push_back(line->bytes);
    if (const auto* dropped = std::get_if<LineDropped>(&event)) {
      (dropped->stream == OutputStream::standard_output ? output : errors).push_back("<dropped>");
    }
  }
  EXPECT_EQ(output, (std::vector<std::string>{"<dropped>", "after\n"}));
  // The stream ended inside the dropped line: nothing of it comes after.
  EXPECT_EQ(errors, std::vector<std::string>{"<dropped>"});
}

// The error-output sink blocks on its condition until let_go is called. Standard output must keep
// flowing meanwhile, and Terminated must wait until the sink has taken both lines of standard
// error.
TEST(ChildProcess, AnErrorOutputSinkThatWaitsHoldsBackOnlyTheChildsStandardError) {
  struct Sink {
    std::mutex mutex;
    std::condition_variable changed;
    bool go_on = false;
    std::vector<std::string> taken;
    void let_go() {
      {
        std::lock_guard<std::mutex> lock(mutex);
        go_on = true;
      }
      changed.notify_all();
    }
    std::vector<std::string> lines() {
      std::lock_guard<std::mutex> lock(mutex);
      return taken;
    }
  };
  // Captured in the callback as a shared_ptr, so the sink lives as long as any copy of the
  // callback, whichever thread runs it.
  auto sink = std::make_shared<Sink>();
  auto spawned = SidecarCommand("/bin/sh")
                     .arg("-c")
                     .arg("echo e1 >&2; echo out; echo e2 >&2; exit 4")
                     .on_error_output([sink](ChildEvent event) {
                       std::unique_lock<std::mutex> lock(sink->mutex);
                       sink->changed.wait(lock, [&] { return sink->go_on; });
                       if (const auto* line = std::get_if<StderrLine>(&event)) sink->taken.push_back(line->bytes);
                     })
                     .spawn();
  ASSERT_TRUE(spawned.ok()) << spawned.error();
  // If next() stays blocked behind the waiting sink, the rescue lets the sink go so that the test
  // can end and report the hang.
  Rescue rescue([&] { sink->let_go(); });
  // The sink still waits at the first line of standard error.
  auto first = spawned->events.next();
  rescue.done();
  ASSERT_FALSE(rescue.rescued()) << "the standard output waited for the sink of the standard error";
  ASSERT_TRUE(first && std::holds_alternative<StdoutLine>(*first));
  EXPECT_EQ(std::get<StdoutLine>(*first).bytes, "out\n");
  // Still empty: the sink blocks before it stores anything.
  EXPECT_TRUE(sink->lines().empty());

  sink->let_go();
  // Once released, the sink takes e1 and e2; this next() has to be Terminated, and it must arrive
  // only after both lines were taken.
  auto end = spawned->events.next();
  ASSERT_TRUE(end && std::holds_alternative<Terminated>(*end));
  EXPECT_EQ(std::get<Terminated>(*end).code, 4);
  EXPECT_EQ(sink->lines(), (std::vector<std::string>{"e1\n", "e2\n"})) << "the end came before the sink took the last line";
  EXPECT_FALSE(spawned->events.next());
}

TEST(ChildProcess, AChildWhoseLinesAreNotTakenWaitsOnItsPipe) {
  const int kLines = 1000000;  // about 6.9 MB, far more than the event queue and the pipe hold
  SpawnedChild spawned =
      start_shell("exec awk 'BEGIN { for (i = 0; i < " + std::to_string(kLines) + "; i++) print i }'");
  pid_t pid = static_cast<pid_t>(spawned.child.pid());
  // Nobody takes the events: the child comes to a stop on its full pipe, having
  // written about what the queue and the pipe hold.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  uint64_t written = bytes_written(pid);
  // The child counts as stopped once two samples 500 ms apart show the same byte count while it
  // waits in a pipe write.
  while (true) {
    ASSERT_FALSE(process_ended(pid)) << "the child wrote every line without anybody taking them";
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the child never came to a stop";
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    uint64_t now = bytes_written(pid);
    if (now == written && wait_channel(pid).find("pipe_write") != std::string::npos) break;
    written = now;
  }
  // Stopping before 2 MiB of roughly 6.9 MB shows that untaken output pushes back on the child and
  // is not buffered without limit.
  EXPECT_LT(written, 2u * 1024 * 1024);

  // Taking the events lets the child run to its end; all million lines must arrive in order, none
  // lost.
  auto lines = lines_of<StdoutLine>(all_events(spawned.events));
  ASSERT_EQ(lines.size(), static_cast<size_t>(kLines));
  for (int i = 0; i < kLines; ++i) ASSERT_EQ(lines[i], std::to_string(i) + "\n");
}

TEST(ChildProcess, TheChildInheritsOnlyItsThreeStreams) {
  // Opened without O_CLOEXEC, as some libraries open theirs.
  int stray = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(stray, 0);
  // Spawned while the stray descriptor is open, so a leak would show as a fourth entry in the fd
  // folder.
  auto spawned = SidecarCommand("/bin/cat").spawn();
  ::close(stray);
  ASSERT_TRUE(spawned.ok()) << spawned.error();
  pid_t pid = static_cast<pid_t>(spawned->child.pid());
  // Once cat is blocked reading its input, it has finished starting and its descriptor table is
  // final.
  ASSERT_TRUE(comes_to_wait_in(pid, "pipe_read")) << wait_channel(pid);
  std::vector<std::string> open;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    open.push_back(entry.path().filename().string());
  }
  std::sort(open.begin(), open.end());
  EXPECT_EQ(open, (std::vector<std::string>{"0", "1", "2"}));
  // cat would otherwise wait on its input for ever.
  ASSERT_TRUE(spawned->child.kill().ok());
}

TEST(ChildProcess, TheEndComesAfterWhatTheChildWroteThoughAProcessItStartedHoldsItsStreams) {
  // More than the event queue holds, so that the rest still waits in the pipe
  // when the child ends; the sleep it leaves behind holds both streams open.
  const int kLines = 1020;
  // Each line is its number, a colon, 995 'x' and a newline, about 1000 bytes, so 1020 lines come
  // to about 1 MB.
  const std::string pad(995, 'x');
  // The background sleep inherits both streams, so the pipes stay open after the shell exits with
  // code 3.
  SpawnedChild spawned = start_shell("echo err >&2; awk 'BEGIN { for (i = 0; i < " + std::to_string(kLines) +
                                     "; i++) print i \":" + pad + "\" }'; printf tail; sleep 300 & exit 3");
  pid_t pid = static_cast<pid_t>(spawned.child.pid());
  // The child must be able to write everything and exit before the test takes a single event.
  ASSERT_TRUE(ends_within_seconds(pid, 60)) << "the child could not write all of it without anybody reading";

  // If draining waits for the sleep, SIGKILL to the process group whose id is pid ends it, and
  // with it the open streams.
  Rescue rescue([&] { ::kill(-pid, SIGKILL); });
  auto events = all_events(spawned.events);
  rescue.done();
  ASSERT_FALSE(rescue.rescued()) << "the end was reported only once the process the child started had ended";
  ASSERT_FALSE(events.empty());
  const auto* terminated = std::get_if<Terminated>(&events.back());
  ASSERT_NE(terminated, nullptr);
  EXPECT_EQ(terminated->code, 3);
  EXPECT_EQ(terminated->signal, std::nullopt);
  std::vector<std::string> expected;
  for (int i = 0; i < kLines; ++i) expected.push_back(std::to_string(i) + ":" + pad + "\n");
  expected.push_back("tail");
  EXPECT_EQ(lines_of<StdoutLine>(events), expected);
  EXPECT_EQ(lines_of<StderrLine>(events), std::vector<std::string>{"err\n"});
  // Terminated comes only last, and no ChildError appears anywhere before it.
  for (size_t i = 0; i + 1 < events.size(); ++i) {
    EXPECT_FALSE(std::holds_alternative<Terminated>(events[i]));
    EXPECT_FALSE(std::holds_alternative<ChildError>(events[i]));
  }
  // Also ends the sleep that is still running in the child's group.
  ASSERT_TRUE(spawned.child.kill().ok());
}

TEST(ChildProcess, AProcessLeftWritingWithoutEndDoesNotHoldBackTheEnd) {
  // yes keeps writing "y" lines for ever to the inherited standard output; its pid goes to
  // standard error.
  SpawnedChild spawned = start_shell("yes & echo $! >&2; exit 0");
  pid_t pid = static_cast<pid_t>(spawned.child.pid());
  Rescue rescue([&] { ::kill(-pid, SIGKILL); });
  // Counted rather than kept: without a bound they never stop coming.
  std::optional<Terminated> terminated;
  std::vector<std::string> errors;
  bool only_y = true;
  while (auto event = spawned.events.next()) {
    if (const auto* line = std::get_if<StdoutLine>(&*event)) only_y = only_y && line->bytes == "y\n";
    if (const auto* line = std::get_if<StderrLine>(&*event)) errors.push_back(line->bytes);
    if (const auto* end = std::get_if<Terminated>(&*event)) terminated = *end;
  }
  rescue.done();
  ASSERT_FALSE(rescue.rescued()) << "the readers kept reading what the child's own process wrote";
  ASSERT_TRUE(terminated.has_value());
  EXPECT_EQ(terminated->code, 0);
  EXPECT_TRUE(only_y);
  ASSERT_EQ(errors.size(), 1u);
  // Nobody reads its output any more: its next write breaks the pipe.
  EXPECT_TRUE(ends_within_seconds(std::stoi(errors[0]), 60));
  ASSERT_TRUE(spawned.child.kill().ok());
}

TEST(ChildProcess, KillEndsTheChildAndWhatItStarted) {
  // The grandchild's pid is the first line of output; the shell then waits in its own sleep.
  SpawnedChild spawned = start_shell("sleep 300 & echo $!; sleep 300");
  auto first = spawned.events.next();
  ASSERT_TRUE(first && std::holds_alternative<StdoutLine>(*first));
  pid_t grandchild = std::stoi(std::get<StdoutLine>(*first).bytes);
  pid_t child = static_cast<pid_t>(spawned.child.pid());

  ASSERT_TRUE(spawned.child.kill().ok());
  // Returned only once the child was reaped.
  EXPECT_TRUE(process_ended(child));
  // The grandchild, being in the same group, has to end as well.
  EXPECT_TRUE(ends_within_seconds(grandchild, 10));

  auto rest = all_events(spawned.events);
  ASSERT_FALSE(rest.empty());
  const auto* terminated = std::get_if<Terminated>(&rest.back());
  ASSERT_NE(terminated, nullptr);
  // A killed child reports the signal and has no exit code.
  EXPECT_EQ(terminated->signal, SIGKILL);
  EXPECT_EQ(terminated->code, std::nullopt);

  // Killing an ended child again does no harm.
  EXPECT_TRUE(spawned.child.kill().ok());
}

TEST(ChildProcess, KillAfterTheChildEndedEndsWhatItLeftRunning) {
  // The grandchild's streams point at /dev/null, so it holds no pipe open and the events end when
  // the shell exits.
  SpawnedChild spawned = start_shell("sleep 300 </dev/null >/dev/null 2>&1 & echo $!; exit 0");
  auto events = all_events(spawned.events);
  auto lines = lines_of<StdoutLine>(events);
  ASSERT_EQ(lines.size(), 1u);
  pid_t grandchild = std::stoi(lines[0]);
  pid_t child = static_cast<pid_t>(spawned.child.pid());
  const auto* terminated = std::get_if<Terminated>(&events.back());
  ASSERT_NE(terminated, nullptr);
  EXPECT_EQ(terminated->code, 0);
  // The ended child keeps its id until the kill, and so its group stays its own.
  EXPECT_FALSE(collected(child));
  EXPECT_FALSE(process_ended(grandchild));

  // The kill still reaches the grandchild through the group, and it then collects the child.
  ASSERT_TRUE(spawned.child.kill().ok());
  EXPECT_TRUE(ends_within_seconds(grandchild, 10));
  EXPECT_TRUE(collected(child));
  EXPECT_TRUE(spawned.child.kill().ok());
}

TEST(ChildProcess, ADroppedChildIsCollectedWhenItEnds) {
  {
    SpawnedChild spawned = start_shell("exit 0");
    pid_t pid = static_cast<pid_t>(spawned.child.pid());
    // Draining waits for the end, but the child must still be there to be collected.
    all_events(spawned.events);
    EXPECT_FALSE(collected(pid));
    { ruri::shell::Child dropped = std::move(spawned.child); }
    EXPECT_TRUE(collected(pid)) << "dropped after its end";
  }
  {
    // cat ends once the dropped handle has closed its input.
    SpawnedChild spawned = start_shell("exec cat");
    pid_t pid = static_cast<pid_t>(spawned.child.pid());
    { ruri::shell::Child dropped = std::move(spawned.child); }
    all_events(spawned.events);
    // Collection can only happen after cat sees its input close and exits, so it is polled for.
    EXPECT_TRUE(within_seconds(60, [&] { return collected(pid); })) << "dropped before its end";
  }
}

TEST(ChildProcess, DroppingTheHandleLeavesTheChildRunning) {
  pid_t pid;
  {
    // Leaving this scope destroys the whole SpawnedChild, events included.
    SpawnedChild spawned = start_shell("exec sleep 300");
    pid = static_cast<pid_t>(spawned.child.pid());
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(process_ended(pid));
  ::kill(-pid, SIGKILL);
}

TEST(ChildProcess, ArgumentsAndEnvironment) {
  ::setenv("RURI_TEST_INHERITED", "from parent", 1);
  ::setenv("RURI_TEST_REPLACED", "old", 1);
  // sh -c takes the word after the script as $0, so "zero" and "tray" become $0 and $1.
  // RURI_TEST_REPLACED is set twice; the last value must win, and grep -c checks that the
  // environment holds it only once. Spaces and '=' inside a value pass through intact.
  auto spawned = SidecarCommand("/bin/sh")
                     .arg("-c")
                     .arg("printf '%s|%s|%s|%s|%s\\n' \"$0\" \"$1\" \"$RURI_TEST_INHERITED\" "
                          "\"$RURI_TEST_REPLACED\" \"$RURI_TEST_ADDED\"; env | grep -c '^RURI_TEST_REPLACED='")
                     .arg("zero")
                     .arg("tray")
                     .env("RURI_TEST_REPLACED", "first")
                     .env("RURI_TEST_ADDED", "a b=c")
                     .env("RURI_TEST_REPLACED", "new")
                     .spawn();
  ASSERT_TRUE(spawned.ok()) << spawned.error();
  EXPECT_EQ(lines_of<StdoutLine>(all_events(spawned->events)),
            (std::vector<std::string>{"zero|tray|from parent|new|a b=c\n", "1\n"}));
  ::unsetenv("RURI_TEST_INHERITED");
  ::unsetenv("RURI_TEST_REPLACED");
}

TEST(ChildProcess, TheChildGetsTheDefaultBrokenPipeBehaviour) {
  // With SIGPIPE ignored, `yes` would complain about the closed pipe on stderr.
  SpawnedChild spawned = start_shell("yes | head -n 1");
  auto events = all_events(spawned.events);
  EXPECT_EQ(lines_of<StdoutLine>(events), std::vector<std::string>{"y\n"});
  EXPECT_EQ(lines_of<StderrLine>(events), std::vector<std::string>{});
}

TEST(ChildProcess, WritesReachTheChildsInput) {
  SpawnedChild spawned = start_shell("read line; echo \"got $line\"");
  ASSERT_TRUE(spawned.child.write("hello\n").ok());
  EXPECT_EQ(lines_of<StdoutLine>(all_events(spawned.events)), std::vector<std::string>{"got hello\n"});
  // The shell has exited, so the write fails at once with the text of EPIPE.
  auto late = spawned.child.write("again\n");
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error(), "Broken pipe");
}

TEST(ChildProcess, WritesNeverWaitForTheChildToRead) {
  // The child reads nothing until the file "go" appears, then copies its input.
  TempFolder folder;
  // The child reads nothing until "go" appears, so the writes fill the input queue and the pipe.
  SpawnedChild spawned = start_shell("while [ ! -e '" + folder.file("go") + "' ]; do sleep 0.01; done; exec cat > '" +
                                     folder.file("got") + "'");
  Rescue rescue([&] { folder.touch("go"); });
  std::string sent;
  ruri::Status refused;
  // Stops at the first refused write or after 2000 lines.
  for (int i = 0; i < 2000 && refused.ok(); ++i) {
    // Lines of changing lengths, most of them longer than the system writes in one piece.
    std::string line = std::to_string(i) + ":" + std::string(1000 + i * 37 % 7000, static_cast<char>('a' + i % 26)) + "\n";
    refused = spawned.child.write(line);
    if (refused.ok()) sent += line;
  }
  rescue.done();
  ASSERT_FALSE(rescue.rescued()) << "a write waited for the child to read";
  ASSERT_FALSE(refused.ok()) << "every line was taken";
  // The text of EAGAIN: a full queue refuses the write instead of blocking.
  EXPECT_EQ(refused.error(), "Resource temporarily unavailable");
  // What waits is bounded: the pipe holds 64 KiB.
  EXPECT_LE(sent.size(), ruri::shell::kInputQueueCapacity + 64 * 1024 + 8192);

  folder.touch("go");
  // The last write is tried only after input_room() has signalled, and it must be accepted.
  spawned.child.input_room()->wait();
  ASSERT_TRUE(spawned.child.write("last\n").ok());
  sent += "last\n";
  pid_t pid = static_cast<pid_t>(spawned.child.pid());
  {
    // Dropping the child closes its input once everything queued has gone out.
    ruri::shell::Child dropped = std::move(spawned.child);
  }
  ASSERT_TRUE(ends_within_seconds(pid, 60));
  all_events(spawned.events);
  // Everything accepted must arrive in order, including what was still queued when the handle was
  // dropped.
  EXPECT_EQ(folder.read("got"), sent);
}

TEST(ChildProcess, QueuedBytesThatCannotBeWrittenFailOncePerWrite) {
  TempFolder folder;
  SpawnedChild spawned = start_shell("while [ ! -e '" + folder.file("go") + "' ]; do sleep 0.01; done; exit 0");
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> failures;
  // The callback can run on another thread, hence the lock, and it notifies the waiter below.
  auto record = [&](const std::string& error) {
    std::lock_guard<std::mutex> lock(mutex);
    failures.push_back(error);
    changed.notify_all();
  };
  // Each longer than the pipe holds, so that each waits at least in part.
  const std::string block(100 * 1024, 'x');
  // Each write is accepted into the queue; its failure can only come later, through record.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(spawned.child.write(block, record).ok());
  folder.touch("go");  // the child exits without reading
  {
    std::unique_lock<std::mutex> lock(mutex);
    // Waits up to 60 s for exactly one failure per write, each with the text of EPIPE.
    changed.wait_for(lock, std::chrono::seconds(60), [&] { return failures.size() >= 3; });
    EXPECT_EQ(failures, (std::vector<std::string>(3, "Broken pipe")));
  }
  // Later writes fail at once, and only there.
  auto late = spawned.child.write("late\n", record);
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error(), "Broken pipe");
  all_events(spawned.events);
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(failures.size(), 3u);
}

TEST(ChildProcess, KillDropsWhatWaitsToBeWritten) {
  SpawnedChild spawned = start_shell("exec sleep 300");
  std::atomic<bool> failed{false};
  const std::string block(100 * 1024, 'x');
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(spawned.child.write(block, [&](const std::string&) { failed = true; }).ok());
  }
  // Bytes thrown away by the kill must not be reported through the failure callback.
  ASSERT_TRUE(spawned.child.kill().ok());
  auto events = all_events(spawned.events);
  ASSERT_FALSE(events.empty());
  const auto* terminated = std::get_if<Terminated>(&events.back());
  ASSERT_NE(terminated, nullptr);
  EXPECT_EQ(terminated->signal, SIGKILL);
  EXPECT_FALSE(failed);
}

TEST(ChildProcess, AMissingExecutableFailsToStart) {
  // Spawn itself fails, with an error whose text includes that of ENOENT.
  auto spawned = SidecarCommand("/nonexistent/vedod-ezar-ezuv").arg("tray").spawn();
  ASSERT_FALSE(spawned.ok());
  EXPECT_NE(spawned.error().find("No such file or directory"), std::string::npos) << spawned.error();
}

// The sidecar is expected in the folder of the executable, except that a last folder named exactly
// "deps" is stepped over; "depsx" and a "deps" higher up count as ordinary folders. A bare name
// with no folder gives an error.
TEST(SidecarPath, LiesBesideTheProgram) {
  struct Case {
    const char* executable;
    const char* path;  // empty: no path
  };
  const Case cases[] = {
      {"/opt/ruri/zader-odor-desktop", "/opt/ruri/vedod-ezar-ezuv"},
      {"/opt/ruri/deps/zader-odor-desktop", "/opt/ruri/vedod-ezar-ezuv"},
      {"/opt/deps/ruri/zader-odor-desktop", "/opt/deps/ruri/vedod-ezar-ezuv"},
      {"/opt/ruri/depsx/zader-odor-desktop", "/opt/ruri/depsx/vedod-ezar-ezuv"},
      {"zader-odor-desktop", ""},
  };
  for (const Case& c : cases) {
    auto path = ruri::shell::sidecar_path(c.executable, "vedod-ezar-ezuv");
    if (*c.path) {
      ASSERT_TRUE(path.ok()) << c.executable << ": " << path.error();
      EXPECT_EQ(path.value(), c.path);
    } else {
      EXPECT_FALSE(path.ok()) << c.executable;
    }
  }
}

}  // namespace
