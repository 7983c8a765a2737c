// The check that an installer can start, against what the kernel says when it
// is started: every package the check passes starts, every one it refuses does
// not. A refused installer leaves nothing in the temporary folder, a passed one
// stays written out until it is dropped.
#include <elf.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "update/installer_package.h"

extern char** environ;

namespace ruri::update {
namespace {

#if defined(__x86_64__)
constexpr uint16_t kOwnMachine = EM_X86_64, kForeignMachine = EM_AARCH64;
constexpr const char* kMachineRefusal = "a program for AArch64; this system runs x86-64 programs";
#elif defined(__aarch64__)
constexpr uint16_t kOwnMachine = EM_AARCH64, kForeignMachine = EM_X86_64;
constexpr const char* kMachineRefusal = "a program for x86-64; this system runs AArch64 programs";
#else
#error "name a foreign machine for this processor"
#endif

using Bytes = std::vector<uint8_t>;

Bytes bytes_of(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// An ELF header with no program headers.
Bytes elf_header(unsigned char elf_class, unsigned char data, uint16_t type, uint16_t machine) {
  Elf64_Ehdr header{};
  std::memcpy(header.e_ident, ELFMAG, SELFMAG);
  header.e_ident[EI_CLASS] = elf_class;
  header.e_ident[EI_DATA] = data;
  header.e_ident[EI_VERSION] = EV_CURRENT;
  header.e_type = type;
  header.e_machine = machine;
  header.e_version = EV_CURRENT;
  header.e_ehsize = sizeof header;
  header.e_phentsize = sizeof(Elf64_Phdr);
  const auto* raw = reinterpret_cast<const uint8_t*>(&header);
  return Bytes(raw, raw + sizeof header);
}

// A real program of this machine whose dynamic loader's name ends in `last`
// in place of its own last character.
Bytes program_with_loader_renamed(char last, std::string* loader) {
  Bytes program = read_file("/bin/true");
  Elf64_Ehdr header;
  std::memcpy(&header, program.data(), sizeof header);
  for (unsigned i = 0; i < header.e_phnum; ++i) {
    Elf64_Phdr entry;
    std::memcpy(&entry, program.data() + header.e_phoff + i * sizeof entry, sizeof entry);
    if (entry.p_type != PT_INTERP) continue;
    program[entry.p_offset + entry.p_filesz - 2] = static_cast<uint8_t>(last);
    *loader = reinterpret_cast<const char*>(program.data() + entry.p_offset);
    return program;
  }
  ADD_FAILURE() << "/bin/true names no loader";
  return program;
}

class InstallerCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/ruri-installer-check-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    world_ = pattern;
    temp_ = world_ / "temp";
    std::filesystem::create_directory(temp_);
    if (const char* old = std::getenv("TMPDIR")) old_tmpdir_ = old;
    setenv("TMPDIR", temp_.c_str(), 1);
  }

  void TearDown() override {
    if (old_tmpdir_)
      setenv("TMPDIR", old_tmpdir_->c_str(), 1);
    else
      unsetenv("TMPDIR");
    std::filesystem::remove_all(world_);
  }

  std::string file(const std::string& name, const std::string& text, mode_t mode) {
    std::filesystem::path path = world_ / name;
    std::ofstream(path, std::ios::binary) << text;
    chmod(path.c_str(), mode);
    return path.string();
  }

  // The kernel's word: 0 when the bytes start as a program, else the error.
  int start_with_the_kernel(const Bytes& package) {
    std::filesystem::path path = world_ / ("started-" + std::to_string(++started_));
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(package.data()), package.size());
    chmod(path.c_str(), 0700);
    std::string text = path.string();
    char* argv[] = {text.data(), nullptr};
    pid_t pid = 0;
    int code = posix_spawn(&pid, text.c_str(), nullptr, nullptr, argv, environ);
    if (code != 0) return code;
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
    return 0;
  }

  std::filesystem::path world_;
  std::filesystem::path temp_;
  std::optional<std::string> old_tmpdir_;
  int started_ = 0;
};

TEST_F(InstallerCheck, PassesWhatTheKernelStartsAndRefusesTheRestSayingWhy) {
  // Scripts each run by the one after it; the first is run by /bin/sh.
  auto chain = [&](int length) {
    std::string interpreter = "/bin/sh";
    for (int i = 1; i <= length; ++i)
      interpreter =
          file("chain-" + std::to_string(length) + "-" + std::to_string(i), "#!" + interpreter + "\n:\n", 0755);
    return interpreter;
  };
  std::string missing_loader;
  Bytes no_loader = program_with_loader_renamed('X', &missing_loader);
  std::string folder = world_.string();
  std::string unrunnable = file("unrunnable", "#!/bin/sh\n", 0644);
  std::string not_a_program = file("not-a-program", "just words\n", 0755);
  std::string format = "Exec format error (";

  struct Case {
    const char* name;
    Bytes package;
    std::string refusal;  // the end of the failure text; empty when it starts
  };
  std::vector<Case> cases = {
      {"a shell script", bytes_of("#!/bin/sh\n:\n"), ""},
      {"an interpreter after blanks, with an argument", bytes_of("#! \t/bin/sh -e\n:\n"), ""},
      {"a script of one line without a line feed", bytes_of("#!/bin/sh"), ""},
      {"a program of this machine with its loader", read_file("/bin/true"), ""},
      {"interpreters nested as deep as the kernel follows", bytes_of("#!" + chain(4) + "\n"), ""},
      {"interpreters nested deeper", bytes_of("#!" + chain(5) + "\n"),
       "its interpreter /bin/sh: Too many levels of symbolic links"},
      {"an interpreter that does not exist", bytes_of("#!/nonexistent/interpreter\n"),
       ": its interpreter /nonexistent/interpreter: No such file or directory"},
      {"an interpreter that is a folder", bytes_of("#!" + folder + "\n"),
       ": its interpreter " + folder + ": Permission denied"},
      {"an interpreter this user may not run", bytes_of("#!" + unrunnable + "\n"),
       ": its interpreter " + unrunnable + ": Permission denied"},
      {"an interpreter that is no program", bytes_of("#!" + not_a_program + " -x\n"),
       ": its interpreter " + not_a_program + ": " + format + "neither an ELF program nor a script)"},
      {"a script that names no interpreter", bytes_of("#!  \t\n"),
       ": " + format + "a script that names no interpreter)"},
      {"an interpreter's name longer than the kernel reads", bytes_of("#!/" + std::string(300, 'a')),
       ": " + format + "a script whose interpreter's name is longer than its first 256 bytes)"},
      {"a program for another processor", elf_header(ELFCLASS64, ELFDATA2LSB, ET_EXEC, kForeignMachine),
       ": " + format + kMachineRefusal + ")"},
      {"a 32-bit program", elf_header(ELFCLASS32, ELFDATA2LSB, ET_EXEC, kOwnMachine),
       ": " + format + "a 32-bit program; this system runs 64-bit programs)"},
      {"a big-endian program", elf_header(ELFCLASS64, ELFDATA2MSB, ET_EXEC, kOwnMachine),
       ": " + format + "a big-endian program; this system runs little-endian programs)"},
      {"an object file", elf_header(ELFCLASS64, ELFDATA2LSB, ET_REL, kOwnMachine),
       ": " + format + "an ELF file that is not a program)"},
      {"a truncated ELF header", bytes_of("\x7f" "ELF\x02\x01\x01"), ": " + format + "a truncated ELF header)"},
      {"a program whose loader does not exist", no_loader,
       ": its interpreter " + missing_loader + ": No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      auto checked = check_installable(c.package);
      int kernel = start_with_the_kernel(c.package);
      if (c.refusal.empty()) {
        EXPECT_TRUE(checked) << checked.error();
        EXPECT_EQ(kernel, 0) << std::strerror(kernel);
      } else if (checked) {
        ADD_FAILURE() << "passes the check";
      } else {
        EXPECT_TRUE(checked.error().starts_with("the installer " + temp_.string() + "/ruri-update-")) << checked.error();
        EXPECT_TRUE(checked.error().ends_with(c.refusal)) << checked.error();
      }
      if (!c.refusal.empty()) {
        EXPECT_NE(kernel, 0) << "starts";
        EXPECT_TRUE(std::filesystem::is_empty(temp_)) << "a refused installer's folder is left behind";
      }
      if (checked) {
        // Kept for the start, alone in its folder, exactly as checked.
        EXPECT_EQ(checked->program().parent_path().parent_path(), temp_);
        EXPECT_EQ(read_file(checked->program()), c.package);
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(temp_), {}), 1);
      }
    }
    EXPECT_TRUE(std::filesystem::is_empty(temp_)) << "the checked folder is left behind once dropped";
  }
}

}  // namespace
}  // namespace ruri::update
