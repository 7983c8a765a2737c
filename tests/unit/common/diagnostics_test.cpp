#include "common/diagnostics.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fuse.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/comes_within.h"
#include "support/file_text.h"
#include "support/standard_error_switch.h"

namespace ruri {
namespace {

using namespace std::chrono_literals;
using testing_support::comes_within;
using testing_support::read_file;

constexpr auto kNextTextLimit = 20s;

// The writer's next text, waited for within kNextTextLimit; none when it did not
// come, and the writer still waiting is then let go with an empty text.
std::optional<std::string> next_within(DiagnosticBuffer& buffer) {
  std::atomic<bool> given{false};
  std::string text;
  std::thread writer([&] {
    text = buffer.next();
    given = true;
  });
  bool came = comes_within(kNextTextLimit, [&] { return given.load(); });
  if (!came) buffer.put("");
  writer.join();
  if (!came) return std::nullopt;
  return text;
}

// Takes everything the buffer holds, as its writer would.
std::vector<std::string> write_out(DiagnosticBuffer& buffer) {
  std::vector<std::string> texts;
  while (buffer.bytes_held() > 0 || !buffer.drain_until(std::chrono::steady_clock::now())) {
    std::optional<std::string> text = next_within(buffer);
    if (!text) {
      ADD_FAILURE() << "the buffer is not drained, yet its writer waited " << kNextTextLimit.count()
                    << " s for the next text (or the count of what was dropped)";
      break;
    }
    texts.push_back(std::move(*text));
    buffer.written();
  }
  return texts;
}

TEST(DiagnosticBuffer, KeepsOrderAndDropsWhatFindsNoRoomWithOneCountWhereTheGapIs) {
  const std::string a = std::string(80, 'a') + "\n";
  const std::string b = std::string(80, 'b') + "\n";
  const std::string notice = "[zader-odor] dropped 3 lines of diagnostics while standard error was not draining\n";
  DiagnosticBuffer buffer(200);
  EXPECT_TRUE(buffer.offer(a));
  EXPECT_TRUE(buffer.offer(b));
  EXPECT_FALSE(buffer.offer(std::string(80, 'c') + "\n"));
  // Small enough alone, but the count of what was dropped must fit before it.
  EXPECT_FALSE(buffer.offer("d\n"));
  EXPECT_LE(buffer.bytes_held(), 200u);

  // The writer takes the first line; what it holds still counts until written.
  EXPECT_EQ(buffer.next(), a);
  EXPECT_FALSE(buffer.offer(std::string(80, 'e') + "\n"));
  buffer.written();
  EXPECT_TRUE(buffer.offer("f\n"));
  EXPECT_EQ(buffer.bytes_held(), b.size() + notice.size() + 2);

  EXPECT_EQ(write_out(buffer), (std::vector<std::string>{b, notice + "f\n"}));
  EXPECT_EQ(buffer.bytes_held(), 0u);
}

TEST(DiagnosticBuffer, CountsDroppedLinesEvenWhenNothingFollows) {
  DiagnosticBuffer buffer(10);
  EXPECT_TRUE(buffer.offer("12345678\n"));
  EXPECT_FALSE(buffer.offer("x\n"));
  std::vector<std::string> expected{
      "12345678\n", "[zader-odor] dropped 1 line of diagnostics while standard error was not draining\n"};
  EXPECT_EQ(write_out(buffer), expected);
  EXPECT_TRUE(buffer.drain_until(std::chrono::steady_clock::now()));
}

TEST(DiagnosticBuffer, AWaitingWriterTakesHalfTheRoomGoesOnOnceThereIsRoomAndLosesNothing) {
  DiagnosticBuffer buffer(24);
  buffer.put("0123456789\n");
  std::atomic<bool> kept{false};
  std::thread waiting([&] {
    buffer.put("abcdefghij\n");
    kept = true;
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(kept);
  // The other half is there for a text that cannot wait.
  EXPECT_TRUE(buffer.offer("main\n"));
  EXPECT_EQ(buffer.next(), "0123456789\n");
  buffer.written();
  EXPECT_EQ(buffer.next(), "main\n");
  buffer.written();
  waiting.join();
  EXPECT_TRUE(kept);
  // A line longer than the whole buffer is taken once nothing else is held.
  std::thread long_line([&] { buffer.put(std::string(100, 'z') + "\n"); });
  EXPECT_EQ(buffer.next(), "abcdefghij\n");
  buffer.written();
  long_line.join();
  EXPECT_EQ(write_out(buffer), std::vector<std::string>{std::string(100, 'z') + "\n"});
}

TEST(DiagnosticBuffer, WaitsForAStalledWriterNoLongerThanItsDeadline) {
  DiagnosticBuffer buffer(8);
  EXPECT_TRUE(buffer.offer("1234567\n"));
  (void)buffer.next();  // and never written, as with a stalled standard error
  auto soon = std::chrono::steady_clock::now() + 20ms;
  EXPECT_FALSE(buffer.put_until("later\n", soon));
  EXPECT_FALSE(buffer.drain_until(std::chrono::steady_clock::now() + 20ms));
  buffer.written();
  EXPECT_EQ(write_out(buffer),
            std::vector<std::string>{
                "[zader-odor] dropped 1 line of diagnostics while standard error was not draining\n"});
}

TEST(DiagnosticBuffer, AWaitingTextTooLargeForItsHalfIsKeptOnceWhatCameBeforeIsWrittenEvenAsMoreComes) {
  DiagnosticBuffer buffer(100);
  EXPECT_TRUE(buffer.offer("trickle 0\n"));
  const std::string large = std::string(70, 'L') + "\n";
  std::thread waiting([&] { buffer.put(large); });
  // A trickle of texts that cannot wait, each kept before the one ahead of it is
  // written: the buffer never empties.
  std::vector<std::string> order;
  auto deadline = std::chrono::steady_clock::now() + 30s;
  for (int i = 1; std::chrono::steady_clock::now() < deadline; ++i) {
    order.push_back(buffer.next());
    if (order.back() == large) break;
    EXPECT_TRUE(buffer.offer("trickle " + std::to_string(i) + "\n"));
    buffer.written();
  }
  buffer.written();
  bool had_its_turn = order.back() == large;
  while (order.back() != large) {  // lets it in, so that it can be joined
    order.push_back(buffer.next());
    buffer.written();
  }
  waiting.join();
  ASSERT_TRUE(had_its_turn) << "the large text waited until the buffer was empty";
  for (size_t i = 0; i + 1 < order.size(); ++i) EXPECT_EQ(order[i], "trickle " + std::to_string(i) + "\n");
}

TEST(DiagnosticBuffer, OnceClosedNothingWaitsAndNoDrainSucceeds) {
  DiagnosticBuffer buffer(16);
  buffer.put("0123456\n");
  (void)buffer.next();
  auto waiting = std::async(std::launch::async, [&] { buffer.put("abcdefgh\n"); });
  ASSERT_TRUE(comes_within(60s, [&] { return buffer.waiting_puts() == 1; }));
  buffer.close();
  bool released = waiting.wait_for(60s) == std::future_status::ready;
  if (!released) buffer.written();  // lets it go, so that the test can end
  EXPECT_TRUE(released) << "closing left a waiting writer waiting";
  buffer.put(std::string(100, 'x'));
  EXPECT_FALSE(buffer.offer("y\n"));
  EXPECT_FALSE(buffer.put_until("z\n", std::chrono::steady_clock::now() + 10s));
  EXPECT_FALSE(buffer.drain_until(std::chrono::steady_clock::now() + 10s));
  EXPECT_EQ(buffer.bytes_held(), 0u);
}

TEST(DiagnosticBuffer, WhatCannotBeWrittenIsCountedWithTheNextTextAndNotTriedAgainUntilThen) {
  auto notice = [](int count) {
    return "[zader-odor] dropped " + std::to_string(count) + (count == 1 ? " line" : " lines") +
           " of diagnostics while standard error was not draining\n";
  };
  DiagnosticBuffer buffer(1000);
  EXPECT_TRUE(buffer.offer("a\n"));
  EXPECT_TRUE(buffer.offer("b\n"));
  EXPECT_EQ(buffer.next(), "a\n");
  buffer.not_written();
  EXPECT_EQ(buffer.next(), notice(1) + "b\n");
  buffer.not_written();
  EXPECT_EQ(buffer.bytes_held(), 0u);
  // The count is not tried alone: it goes with the next text kept.
  EXPECT_TRUE(buffer.offer("c\n"));
  EXPECT_EQ(buffer.next(), notice(2) + "c\n");
  buffer.written();
  EXPECT_TRUE(buffer.drain_until(std::chrono::steady_clock::now()));

  // With nothing more to write, a drain gives the count one more try.
  EXPECT_TRUE(buffer.offer("d\n"));
  EXPECT_EQ(buffer.next(), "d\n");
  buffer.not_written();
  EXPECT_FALSE(buffer.drain_until(std::chrono::steady_clock::now()));
  EXPECT_EQ(next_within(buffer), notice(1))
      << "the writer waited " << kNextTextLimit.count() << " s for the count that the drain gives one more try";
  buffer.written();
  EXPECT_TRUE(buffer.drain_until(std::chrono::steady_clock::now()));
}

// A pipe whose write end is non-blocking, as a process that shares it may make
// standard error; the read end is the test's.
struct NonBlockingPipe {
  NonBlockingPipe() {
    EXPECT_EQ(::pipe(ends), 0);
    ::fcntl(ends[1], F_SETFL, ::fcntl(ends[1], F_GETFL) | O_NONBLOCK);
  }
  ~NonBlockingPipe() {
    for (int end : ends)
      if (end >= 0) ::close(end);
  }
  void close_read_end() {
    ::close(ends[0]);
    ends[0] = -1;
  }
  // Small writes share the pipe's pages, so a full pipe may hold a page less.
  bool full() const {
    int unread = 0;
    return ::ioctl(ends[0], FIONREAD, &unread) == 0 && unread >= ::fcntl(ends[1], F_GETPIPE_SZ) - 4096;
  }
  // Waits, bounded, until the pipe is full, pauses, then reads until `last` has come.
  std::string read_once_full_until(const std::string& last) {
    auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!full() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(100ms);  // the writer now finds no room, however long this takes
    std::string seen;
    char block[65536];
    while (seen.find(last) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      ssize_t got = ::read(ends[0], block, sizeof block);
      if (got <= 0) break;
      seen.append(block, static_cast<size_t>(got));
    }
    return seen;
  }
  int ends[2] = {-1, -1};
};

TEST(StandardErrorWriting, ANonBlockingFileTakesEveryTextWholeOnceItsReaderComesBack) {
  NonBlockingPipe pipe;
  // Larger than the pipe: written in parts, each after the reader has taken more.
  std::string text;
  for (int i = 0; text.size() < 1000000; ++i) text += "line " + std::to_string(i) + "\n";
  std::string seen;
  std::thread reader([&] { seen = pipe.read_once_full_until(text.substr(text.size() - 12)); });
  EXPECT_EQ(write_whole(pipe.ends[1], text), WriteResult::written);
  reader.join();
  EXPECT_TRUE(seen == text) << seen.size() << " of " << text.size() << " bytes arrived";
}

// A tmpfs of `kilobytes` mounted on a folder of its own, for as long as it lives.
struct SmallFileSystem {
  explicit SmallFileSystem(int kilobytes) {
    char name[] = "/tmp/ruri-small-fs-XXXXXX";
    if (!::mkdtemp(name)) {
      error = std::strerror(errno);
      return;
    }
    folder = name;
    std::string options = "size=" + std::to_string(kilobytes) + "k";
    if (::mount("tmpfs", name, "tmpfs", 0, options.c_str()) != 0) {
      error = std::string("mount: ") + std::strerror(errno);
    } else {
      mounted = true;
    }
  }
  ~SmallFileSystem() {
    if (mounted) ::umount2(folder.c_str(), MNT_DETACH);
    if (!folder.empty()) ::rmdir(folder.c_str());
  }
  std::string path(const char* name) const { return folder + "/" + name; }
  // Fills what is left with a file of its own; false if it never filled up.
  bool fill() {
    int fd = ::open(path("filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::string block(4096, 'f');
    ssize_t wrote;
    while ((wrote = ::write(fd, block.data(), block.size())) > 0) {
    }
    bool full = wrote < 0 && errno == ENOSPC;
    ::close(fd);
    return full;
  }
  void free_room() { ::unlink(path("filler").c_str()); }

  std::string folder;
  std::string error;
  bool mounted = false;
};

// A file of a file system of its own, served here, whose every write fails with
// EIO, as on a failing disk or a network file system whose server went away;
// mounted for as long as it lives. A file opened on it is closed before it ends.
struct FailingDisk {
  FailingDisk() {
    char name[] = "/tmp/ruri-failing-disk-XXXXXX";
    int file = ::mkstemp(name);
    if (file < 0) {
      error = std::strerror(errno);
      return;
    }
    ::close(file);
    path = name;
    device = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (device < 0) {
      error = std::string("/dev/fuse: ") + std::strerror(errno);
      return;
    }
    std::string options = "fd=" + std::to_string(device) + ",rootmode=100600,user_id=" +
                          std::to_string(::getuid()) + ",group_id=" + std::to_string(::getgid());
    if (::mount("ruri-failing-disk", name, "fuse", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
      error = std::string("mount: ") + std::strerror(errno);
      return;
    }
    mounted = true;
    server = std::thread([this] { serve(); });
  }
  ~FailingDisk() {
    // With no file open on it, the file system ends with its mount, and so does the server.
    if (mounted) ::umount2(path.c_str(), MNT_DETACH);
    if (server.joinable()) server.join();
    if (device >= 0) ::close(device);
    if (!path.empty()) ::unlink(path.c_str());
  }

  void serve() {
    constexpr uint32_t kLargestWrite = 64 * 1024;
    std::vector<char> request(FUSE_MIN_READ_BUFFER + kLargestWrite);
    while (true) {
      ssize_t got = ::read(device, request.data(), request.size());
      if (got < 0 && (errno == EINTR || errno == ENOENT)) continue;
      if (got < static_cast<ssize_t>(sizeof(fuse_in_header))) return;  // unmounted
      fuse_in_header in{};
      std::memcpy(&in, request.data(), sizeof in);
      if (in.opcode == FUSE_FORGET || in.opcode == FUSE_BATCH_FORGET || in.opcode == FUSE_INTERRUPT) continue;
      fuse_out_header out{sizeof out, 0, in.unique};
      fuse_init_out init{};
      fuse_attr_out attributes{};
      fuse_open_out opened{};
      iovec parts[2] = {{&out, sizeof out}, {nullptr, 0}};
      switch (in.opcode) {
        case FUSE_INIT:
          init.major = FUSE_KERNEL_VERSION;
          init.minor = FUSE_KERNEL_MINOR_VERSION;
          init.max_write = kLargestWrite;
          parts[1] = {&init, sizeof init};
          break;
        case FUSE_GETATTR:
          attributes.attr.ino = FUSE_ROOT_ID;
          attributes.attr.mode = S_IFREG | 0600;
          attributes.attr.nlink = 1;
          attributes.attr.uid = ::getuid();
          attributes.attr.gid = ::getgid();
          parts[1] = {&attributes, sizeof attributes};
          break;
        case FUSE_OPEN:
          parts[1] = {&opened, sizeof opened};
          break;
        case FUSE_FLUSH:
        case FUSE_RELEASE:
          break;
        case FUSE_WRITE:
          out.error = -EIO;
          break;
        default:  // preallocation among them
          out.error = -ENOSYS;
      }
      out.len = static_cast<uint32_t>(sizeof out + parts[1].iov_len);
      if (::writev(device, parts, 2) < 0 && errno == ENODEV) return;
    }
  }

  std::string path;
  std::string error;
  int device = -1;
  bool mounted = false;
  std::thread server;
};

TEST(StandardErrorWriting, OnlyAFileThatIsGoneEndsTheWriting) {
  struct sigaction ignore {}, saved {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &saved);

  NonBlockingPipe pipe;
  pipe.close_read_end();
  EXPECT_EQ(write_whole(pipe.ends[1], "nobody reads this\n"), WriteResult::gone) << "a pipe whose reader closed";
  EXPECT_EQ(write_whole(-1, "no file\n"), WriteResult::gone) << "a descriptor that was closed";

  int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  int terminal = ::open(::ptsname(master), O_WRONLY | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  ::close(master);
  EXPECT_EQ(write_whole(terminal, "nobody sees this\n"), WriteResult::gone) << "a terminal that hung up";
  ::close(terminal);

  SmallFileSystem small(64);
  ASSERT_TRUE(small.mounted) << small.error;
  int file = ::open(small.path("log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(file, 0);
  ASSERT_TRUE(small.fill());
  // Far more than the room left in the file's last page.
  EXPECT_EQ(write_whole(file, std::string(20000, 'x') + "\n"), WriteResult::refused) << "a full file system";
  struct stat written {};
  ::fstat(file, &written);
  EXPECT_EQ(written.st_size, 0) << "the refused text was cut";
  small.free_room();
  EXPECT_EQ(write_whole(file, "room again\n"), WriteResult::written);
  ::close(file);

  // No room to set aside first: the write itself finds the file system full.
  int always_full = ::open("/dev/full", O_WRONLY);
  ASSERT_GE(always_full, 0) << std::strerror(errno);
  EXPECT_EQ(write_whole(always_full, "no room\n"), WriteResult::refused) << "a device that is always full";
  ::close(always_full);

  {
    FailingDisk disk;
    ASSERT_TRUE(disk.mounted) << disk.error;
    int on_disk = ::open(disk.path.c_str(), O_WRONLY);
    EXPECT_GE(on_disk, 0) << std::strerror(errno);
    EXPECT_EQ(write_whole(on_disk, "lost on the way\n"), WriteResult::refused) << "an I/O error on a disk";
    if (on_disk >= 0) ::close(on_disk);
  }

  // A file at the largest size this process may write: the file system took
  // the room, the write stops at the limit.
  struct sigaction saved_limit_signal {};
  ::sigaction(SIGXFSZ, &ignore, &saved_limit_signal);
  rlimit saved_limit{};
  ::getrlimit(RLIMIT_FSIZE, &saved_limit);
  char name[] = "/tmp/ruri-largest-XXXXXX";
  int largest = ::mkstemp(name);
  ::unlink(name);
  rlimit limit{4096, saved_limit.rlim_max};
  ::setrlimit(RLIMIT_FSIZE, &limit);
  EXPECT_EQ(write_whole(largest, std::string(5000, 'x') + "\n"), WriteResult::cut) << "a file at its largest size";
  EXPECT_EQ(write_whole(largest, "more\n"), WriteResult::refused) << "a file at its largest size";
  ::setrlimit(RLIMIT_FSIZE, &saved_limit);
  EXPECT_EQ(write_whole(largest, "room again\n"), WriteResult::written);
  ::close(largest);
  ::sigaction(SIGXFSZ, &saved_limit_signal, nullptr);

  ::sigaction(SIGPIPE, &saved, nullptr);
}

// Standard error switched to `fd` while it lives, with what was written before
// drained first, and back again at its end.
struct StandardErrorOn : testing_support::StandardErrorSwitch {
  explicit StandardErrorOn(int fd) : StandardErrorSwitch(fd) { EXPECT_TRUE(drained_before()); }
};

// The process's own writer, with standard error a non-blocking pipe whose reader
// pauses until the pipe is full: no line is lost, cut or glued to the next.
TEST(StandardErrorWriting, EveryWaitingLineArrivesInOrderThroughANonBlockingStandardError) {
  ASSERT_TRUE(drain_stderr(10s));
  NonBlockingPipe pipe;
  StandardErrorOn redirected(pipe.ends[1]);
  std::string expected;
  std::vector<std::string> lines;
  for (int i = 0; i < 20000; ++i) {
    lines.push_back("[vedod-ezar-ezuv] flood line " + std::to_string(i) + "\n");
    if (i == 100) lines.push_back("[vedod-ezar-ezuv] " + std::string(20000, 'w') + "\n");
  }
  for (const auto& line : lines) expected += line;
  std::string seen;
  std::thread reader([&] { seen = pipe.read_once_full_until(lines.back()); });
  for (const auto& line : lines) write_stderr_waiting(line);
  reader.join();
  bool drained = drain_stderr(10s);
  redirected.restore();
  EXPECT_TRUE(drained);
  EXPECT_TRUE(seen == expected) << seen.size() << " of " << expected.size() << " bytes arrived";
}

// The processor time this process takes while the test sleeps for `wall`, as
// a share of that time; a thread that spins takes all of it, or its share of a
// busy machine.
double processor_share_over(std::chrono::milliseconds wall) {
  auto processor_time = [] {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
  };
  auto before = processor_time();
  auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(wall);
  std::chrono::duration<double> used = processor_time() - before;
  std::chrono::duration<double> passed = std::chrono::steady_clock::now() - start;
  return used / passed;
}

// Standard error a file on a file system that fills up and later has room
// again: what did not fit is counted, nothing is cut, and writing goes on.
TEST(StandardErrorWriting, AFullFileSystemDropsWhatDoesNotFitAndWritingGoesOnOnceThereIsRoom) {
  struct Case {
    const char* opened_as;
    int flags;
    bool another_writer;  // appends to the file too, on a descriptor of its own
  } cases[] = {{"2>", O_TRUNC, false}, {"2>>", O_APPEND, false}, {"2>>, another writer appending", O_APPEND, true}};
  for (const Case& opened : cases) {
    SCOPED_TRACE(opened.opened_as);
    SmallFileSystem small(64);
    ASSERT_TRUE(small.mounted) << small.error;
    std::string log_path = small.path("log");
    int log = ::open(log_path.c_str(), O_WRONLY | O_CREAT | opened.flags, 0600);
    ASSERT_GE(log, 0);
    std::vector<std::string> before, while_full, after;
    for (int i = 0; i < 3; ++i) before.push_back("[zader-odor] before " + std::to_string(i) + "\n");
    // 41 bytes each: some fill what is left of the file's last page, one meets its end.
    for (int i = 0; i < 400; ++i) while_full.push_back("[zader-odor] written while full " + std::to_string(1000 + i) + "\n");
    for (int i = 0; i < 3; ++i) after.push_back("[zader-odor] after " + std::to_string(i) + "\n");
    std::string expected;
    for (const auto& line : before) expected += line;
    {
      StandardErrorOn redirected(log);
      for (const auto& line : before) write_stderr_waiting(line);
      EXPECT_TRUE(drain_stderr(10s));
      if (opened.another_writer) {
        // It leaves less room in the file's last page than a line takes: the first
        // line written while full meets the end there, far from where standard
        // error's own descriptor last wrote.
        const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
        std::string other = "[another writer] ";
        other += std::string(page - 10 - (expected.size() + other.size() + 1) % page, 'o') + "\n";
        int appending = ::open(log_path.c_str(), O_WRONLY | O_APPEND);
        EXPECT_EQ(::write(appending, other.data(), other.size()), static_cast<ssize_t>(other.size()));
        ::close(appending);
        expected += other;
      }
      ASSERT_TRUE(small.fill());
      for (const auto& line : while_full) write_stderr_waiting(line);
      EXPECT_FALSE(drain_stderr(10s));
      // What was dropped is not tried again and again while there is no room.
      EXPECT_LT(processor_share_over(1000ms), 0.125);
      small.free_room();
      for (const auto& line : after) write_stderr_waiting(line);
      EXPECT_TRUE(drain_stderr(10s));
    }
    ::close(log);

    std::string written = read_file(log_path);
    size_t fitted = 0;
    while (fitted < while_full.size() && written.compare(expected.size(), while_full[fitted].size(),
                                                         while_full[fitted]) == 0) {
      expected += while_full[fitted++];
    }
    EXPECT_LT(fitted, while_full.size());
    expected += "[zader-odor] dropped " + std::to_string(while_full.size() - fitted) +
                " lines of diagnostics while standard error was not draining\n";
    for (const auto& line : after) expected += line;
    EXPECT_EQ(written, expected);
  }
}

// Standard error a file that reaches the largest size this process may write
// inside a line: the part written stays, the line is counted as dropped with
// the rest, and what is written once the file may grow starts a line of its own.
TEST(StandardErrorWriting, ALineCutByAFileSizeLimitIsCountedAndWhatFollowsStartsALineOfItsOwn) {
  char name[] = "/tmp/ruri-limit-XXXXXX";
  int log = ::mkstemp(name);
  ASSERT_GE(log, 0) << std::strerror(errno);
  struct sigaction ignore {}, saved_signal {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGXFSZ, &ignore, &saved_signal);
  rlimit saved_limit{};
  ::getrlimit(RLIMIT_FSIZE, &saved_limit);
  std::vector<std::string> lines;
  for (int i = 0; i < 5; ++i) lines.push_back("[zader-odor] toward the limit " + std::to_string(i) + "\n");
  const std::string later = "[zader-odor] once the file may grow\n";
  {
    StandardErrorOn redirected(log);
    // Three lines and the start of the fourth.
    rlimit limit{lines[0].size() * 3 + 10, saved_limit.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    for (const auto& line : lines) write_stderr_waiting(line);
    EXPECT_FALSE(drain_stderr(10s));
    ::setrlimit(RLIMIT_FSIZE, &saved_limit);
    write_stderr_waiting(later);
    EXPECT_TRUE(drain_stderr(10s));
  }
  ::sigaction(SIGXFSZ, &saved_signal, nullptr);
  ::close(log);
  std::string written = read_file(name);
  ::unlink(name);
  EXPECT_EQ(written, lines[0] + lines[1] + lines[2] + lines[3].substr(0, 10) + "\n" +
                         "[zader-odor] dropped 2 lines of diagnostics while standard error was not draining\n" +
                         later);
}

// The writer meets a standard error that goes away while another thread waits
// for room: the writer closes the buffer as it stops, and the waiting thread
// goes on. The process's standard error stays gone for the rest of the test.
TEST(StandardErrorWriting, AStandardErrorThatGoesAwayReleasesWritersAlreadyWaiting) {
  struct sigaction ignore {}, saved {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &saved);
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  ::fcntl(ends[1], F_SETFL, O_NONBLOCK);
  std::string block(4096, 'x');
  while (::write(ends[1], block.data(), block.size()) > 0) {
  }
  ::fcntl(ends[1], F_SETFL, 0);  // full, and a write to it waits
  StandardErrorOn redirected(ends[1]);

  // More than half the buffer: the last of these waits for room. Left behind
  // should it never end.
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> waiting = done->get_future();
  std::thread([done] {
    for (int i = 0; i < 40; ++i) write_stderr_waiting(std::string(1023, 'w') + "\n");
    done->set_value();
  }).detach();
  bool came_to_wait = comes_within(60s, [] { return stderr_writers_waiting() == 1; });
  ::close(ends[0]);  // the writer's write fails: standard error is gone
  bool released = waiting.wait_for(60s) == std::future_status::ready;
  redirected.restore();
  ::close(ends[1]);
  ::sigaction(SIGPIPE, &saved, nullptr);
  ASSERT_TRUE(came_to_wait);
  ASSERT_TRUE(released) << "a writer still waits for a standard error that is gone";
  EXPECT_FALSE(drain_stderr(0ms));
}

// While a non-blocking standard error stays full, its writer sleeps until it
// takes more rather than try again and again.
TEST(StandardErrorWriting, AFullNonBlockingStandardErrorIsWaitedOnNotSpunOn) {
  NonBlockingPipe pipe;
  std::string block(4096, 'x');
  while (::write(pipe.ends[1], block.data(), block.size()) > 0) {
  }
  StandardErrorOn redirected(pipe.ends[1]);
  write_stderr("waits for room\n");

  double share = processor_share_over(2000ms);

  std::string seen = pipe.read_once_full_until("waits for room\n");
  EXPECT_TRUE(drain_stderr(10s));
  redirected.restore();
  EXPECT_NE(seen.find("waits for room\n"), std::string::npos);
  EXPECT_LT(share, 0.125);
}

// An expected line holds every end back until it is written, and then no longer.
TEST(StandardErrorWriting, DrainingWaitsForAnExpectedLine) {
  char name[] = "/tmp/ruri-expected-XXXXXX";
  int file = ::mkstemp(name);
  ::unlink(name);
  StandardErrorOn redirected(file);
  ExpectedLine report;
  report.write("written before it was expected\n");
  report.expect();
  EXPECT_TRUE(drain_stderr(10s)) << "a line already written is waited for";

  ExpectedLine later;
  later.expect();
  EXPECT_FALSE(drain_stderr(50ms));
  later.write("the report\n");
  EXPECT_TRUE(drain_stderr(10s));
  redirected.restore();
  ::lseek(file, 0, SEEK_SET);
  char text[100] = {};
  EXPECT_EQ(std::string(text, static_cast<size_t>(::read(file, text, sizeof text))),
            "written before it was expected\nthe report\n");
  ::close(file);
}

}  // namespace
}  // namespace ruri
