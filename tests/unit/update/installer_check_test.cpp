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

// Passed to posix_spawn so started programs inherit this process's environment, TMPDIR included.
extern char** environ;

namespace ruri::update {
namespace {

// This machine, one foreign to it, the 32-bit machine of its family and one of
// another family, and the code of a static program of its family that calls exit(0).
#if defined(__x86_64__)
constexpr uint16_t kOwnMachine = EM_X86_64, kForeignMachine = EM_AARCH64;
// The refusal text expected for kForeignMachine on this machine.
constexpr const char* kMachineRefusal = "a program for AArch64; this system runs x86-64 programs";
constexpr uint16_t kFamily32Machine = EM_386, kForeign32Machine = EM_ARM;
constexpr uint32_t kFamily32Flags = 0;
// mov eax, 1; xor ebx, ebx; int 0x80
const std::vector<uint8_t> kFamily32Exit = {0xb8, 0x01, 0x00, 0x00, 0x00, 0x31, 0xdb, 0xcd, 0x80};
#elif defined(__aarch64__)
constexpr uint16_t kOwnMachine = EM_AARCH64, kForeignMachine = EM_X86_64;
constexpr const char* kMachineRefusal = "a program for x86-64; this system runs AArch64 programs";
constexpr uint16_t kFamily32Machine = EM_ARM, kForeign32Machine = EM_386;
// 32-bit ARM executables here carry the EABI version 5 flag in e_flags.
constexpr uint32_t kFamily32Flags = EF_ARM_EABI_VER5;
// mov r0, #0; mov r7, #1; svc #0
const std::vector<uint8_t> kFamily32Exit = {0x00, 0x00, 0xa0, 0xe3, 0x01, 0x70, 0xa0, 0xe3, 0x00, 0x00, 0x00, 0xef};
#else
#error "name a foreign machine for this processor"
#endif

using Bytes = std::vector<uint8_t>;

Bytes bytes_of(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Reads the whole file as bytes; a file that cannot be opened yields no bytes.
Bytes read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

template <class Header, class Segment>
Header header_of(unsigned char elf_class, unsigned char data, uint16_t type, uint16_t machine) {
  Header header{};
  std::memcpy(header.e_ident, ELFMAG, SELFMAG);
  header.e_ident[EI_CLASS] = elf_class;
  header.e_ident[EI_DATA] = data;
  header.e_ident[EI_VERSION] = EV_CURRENT;
  header.e_type = type;
  header.e_machine = machine;
  header.e_version = EV_CURRENT;
  header.e_ehsize = sizeof header;
  header.e_phentsize = sizeof(Segment);
  return header;
}

// An ELF header with no program headers.
Bytes elf_header(unsigned char elf_class, unsigned char data, uint16_t type, uint16_t machine) {
  // Always lays out an Elf64_Ehdr, whatever elf_class says, so a file marked ELFCLASS32 here has a
  // 64-bit layout after its identification bytes.
  auto header = header_of<Elf64_Ehdr, Elf64_Phdr>(elf_class, data, type, machine);
  const auto* raw = reinterpret_cast<const uint8_t*>(&header);
  return Bytes(raw, raw + sizeof header);
}

// A program whose one PT_LOAD maps the whole file and starts at `code`; with a
// `loader`, a PT_INTERP names it first.
template <class Header, class Segment>
Bytes program_of(unsigned char elf_class, uint16_t machine, uint32_t flags, const Bytes& code,
                 const std::string& loader = "") {
  constexpr uint64_t kBase = 0x400000;
  // Layout: header, program headers, the loader's name with its NUL, then the code. For a 64-bit
  // program with the two-character loader "/l": name_at = 64 + 2 × 56 = 176, code_at = 176 + 3 =
  // 179, and the entry is 0x400000 + 179.
  size_t segments = loader.empty() ? 1 : 2;
  size_t name_at = sizeof(Header) + segments * sizeof(Segment);
  size_t code_at = name_at + (loader.empty() ? 0 : loader.size() + 1);
  // Zero-filled up to code_at, so the header and table copied in below stay within the buffer.
  Bytes program(code_at);
  program.insert(program.end(), code.begin(), code.end());

  auto header = header_of<Header, Segment>(elf_class, ELFDATA2LSB, ET_EXEC, machine);
  // The single PT_LOAD maps file offset 0 at kBase, so the code's address is kBase plus its
  // offset.
  header.e_entry = kBase + code_at;
  header.e_phoff = sizeof header;
  header.e_flags = flags;
  header.e_phnum = segments;
  std::memcpy(program.data(), &header, sizeof header);

  std::vector<Segment> table;
  // PT_INTERP goes into the table ahead of PT_LOAD, as ELF requires of an interpreter entry.
  if (!loader.empty()) {
    Segment interpreter{};
    interpreter.p_type = PT_INTERP;
    interpreter.p_offset = name_at;
    interpreter.p_filesz = interpreter.p_memsz = loader.size() + 1;
    interpreter.p_flags = PF_R;
    interpreter.p_align = 1;
    table.push_back(interpreter);
    std::memcpy(program.data() + name_at, loader.c_str(), loader.size() + 1);
  }
  Segment load{};
  load.p_type = PT_LOAD;
  load.p_vaddr = load.p_paddr = kBase;
  // One segment covers the whole file: the headers, the loader name and the code.
  load.p_filesz = load.p_memsz = program.size();
  load.p_flags = PF_R | PF_X;
  load.p_align = 0x1000;
  table.push_back(load);
  std::memcpy(program.data() + sizeof header, table.data(), table.size() * sizeof(Segment));
  return program;
}

// A real program of this machine whose dynamic loader's name ends in `last`
// in place of its own last character; `own` is the name it had.
Bytes program_with_loader_renamed(char last, std::string* loader, std::string* own) {
  // /bin/true is parsed as a 64-bit ELF of this machine.
  Bytes program = read_file("/bin/true");
  Elf64_Ehdr header;
  std::memcpy(&header, program.data(), sizeof header);
  for (unsigned i = 0; i < header.e_phnum; ++i) {
    Elf64_Phdr entry;
    // Each entry is copied out with memcpy rather than read in place from the byte buffer.
    std::memcpy(&entry, program.data() + header.e_phoff + i * sizeof entry, sizeof entry);
    if (entry.p_type != PT_INTERP) continue;
    *own = reinterpret_cast<const char*>(program.data() + entry.p_offset);
    // p_filesz counts the NUL, so offset + p_filesz − 2 is the name's last character: a name of n
    // characters has p_filesz n + 1.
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
    // world_ holds every file the test writes; temp_ inside it becomes TMPDIR, so
    // check_installable's copies land where the test can count them.
    char pattern[] = "/tmp/ruri-installer-check-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    world_ = pattern;
    temp_ = world_ / "temp";
    std::filesystem::create_directory(temp_);
    // The old TMPDIR is kept, so TearDown restores it or unsets it if there was none.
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
    // chmod after writing sets the mode exactly, whatever permissions the new file was created
    // with.
    std::ofstream(path, std::ios::binary) << text;
    chmod(path.c_str(), mode);
    return path.string();
  }

  // The kernel's word: 0 when the bytes start as a program, else the error.
  int start_with_the_kernel(const Bytes& package) {
    // A counter gives each started package its own file name.
    std::filesystem::path path = world_ / ("started-" + std::to_string(++started_));
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(package.data()), package.size());
    chmod(path.c_str(), 0700);
    std::string text = path.string();
    char* argv[] = {text.data(), nullptr};
    pid_t pid = 0;
    // A non-zero return is the error posix_spawn reports for the start; a program that does start
    // must then exit with status 0.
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
    // chain(n) writes n scripts, each naming the previous one as its interpreter. For chain(2),
    // chain-2-2 reads "#!<chain-2-1>" and chain-2-1 reads "#!/bin/sh"; the package naming the
    // returned script adds one more level.
    std::string interpreter = "/bin/sh";
    for (int i = 1; i <= length; ++i)
      interpreter =
          file("chain-" + std::to_string(length) + "-" + std::to_string(i), "#!" + interpreter + "\n:\n", 0755);
    return interpreter;
  };
  std::string missing_loader, own_loader;
  // Changing the last character to X gives a loader name that the expectations treat as missing.
  Bytes no_loader = program_with_loader_renamed('X', &missing_loader, &own_loader);
  std::string folder = world_.string();
  // Mode 0644 gives no execute permission.
  std::string unrunnable = file("unrunnable", "#!/bin/sh\n", 0644);
  // Executable, but neither a script nor an ELF file.
  std::string not_a_program = file("not-a-program", "just words\n", 0755);
  // A script that serves as an ELF program's loader, which the expectations refuse.
  std::string script_loader = file("script-loader", "#!/bin/sh\n:\n", 0755);
  std::string format = "Exec format error (";

  // 32-bit programs of this processor's family start where the kernel starts
  // them (most do; a kernel may be built or booted without them, a processor or
  // a virtual machine may lack the mode) and are judged like the others; where
  // it does not, they are refused like any 32-bit program.
  auto family_32 = [](const std::string& loader) {
    return program_of<Elf32_Ehdr, Elf32_Phdr>(ELFCLASS32, kFamily32Machine, kFamily32Flags, kFamily32Exit, loader);
  };
  Bytes static_32 = family_32("");
  // Probes this kernel with a static 32-bit program of its family; the 32-bit expectations below
  // switch on the result.
  bool kernel_starts_32 = start_with_the_kernel(static_32) == 0;
  SCOPED_TRACE(kernel_starts_32 ? "this kernel starts 32-bit programs of its family"
                                : "this kernel does not start 32-bit programs of its family");
  std::string refused_32 = ": " + format + "a 32-bit program; this system runs 64-bit programs)";
  // Where the kernel does not start such programs, every 32-bit case expects the plain 32-bit
  // refusal instead.
  auto family_32_refusal = [&](const std::string& refusal) { return kernel_starts_32 ? refusal : refused_32; };
  // The static 32-bit program written out as a file, used as a 64-bit program's loader.
  std::string loader_32 = file("loader-32", std::string(static_32.begin(), static_32.end()), 0755);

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
      {"a 32-bit program", elf_header(ELFCLASS32, ELFDATA2LSB, ET_EXEC, kOwnMachine), refused_32},
      {"a 32-bit program for a processor of another family",
       elf_header(ELFCLASS32, ELFDATA2LSB, ET_EXEC, kForeign32Machine), refused_32},
      {"a static 32-bit program of this processor's family", static_32, family_32_refusal("")},
      {"a 32-bit program of this family whose loader does not exist", family_32("/nonexistent/ld-linux.so.2"),
       family_32_refusal(": its interpreter /nonexistent/ld-linux.so.2: No such file or directory")},
      {"a 32-bit program of this family whose loader is a 64-bit program", family_32(own_loader),
       family_32_refusal(": its interpreter " + own_loader + ": " + format +
                         "a 64-bit program; this system runs 32-bit programs)")},
      {"a program whose loader is a 32-bit program",
       program_of<Elf64_Ehdr, Elf64_Phdr>(ELFCLASS64, kOwnMachine, 0, {}, loader_32),
       ": its interpreter " + loader_32 + ": " + refused_32.substr(2)},
      {"a big-endian program", elf_header(ELFCLASS64, ELFDATA2MSB, ET_EXEC, kOwnMachine),
       ": " + format + "a big-endian program; this system runs little-endian programs)"},
      {"an object file", elf_header(ELFCLASS64, ELFDATA2LSB, ET_REL, kOwnMachine),
       ": " + format + "an ELF file that is not a program)"},
      {"a truncated ELF header", bytes_of("\x7f" "ELF\x02\x01\x01"), ": " + format + "a truncated ELF header)"},
      {"a program whose loader does not exist", no_loader,
       ": its interpreter " + missing_loader + ": No such file or directory"},
      {"a program whose loader is a script",
       program_of<Elf64_Ehdr, Elf64_Phdr>(ELFCLASS64, kOwnMachine, 0, {}, script_loader),
       ": its interpreter " + script_loader + ": " + format + "not an ELF program)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      // The check and the kernel see the same bytes, so each case tests that they agree.
      auto checked = check_installable(c.package);
      int kernel = start_with_the_kernel(c.package);
      if (c.refusal.empty()) {
        EXPECT_TRUE(checked) << checked.error();
        EXPECT_EQ(kernel, 0) << std::strerror(kernel);
      } else if (checked) {
        ADD_FAILURE() << "passes the check";
      } else {
        // A refusal names the installer's copy, whose path lies under temp_ and starts with
        // ruri-update-.
        EXPECT_TRUE(checked.error().starts_with("the installer " + temp_.string() + "/ruri-update-")) << checked.error();
        EXPECT_TRUE(checked.error().ends_with(c.refusal)) << checked.error();
      }
      if (!c.refusal.empty()) {
        EXPECT_NE(kernel, 0) << "starts";
        // A refused package leaves nothing under temp_.
        EXPECT_TRUE(std::filesystem::is_empty(temp_)) << "a refused installer's folder is left behind";
      }
      if (checked) {
        // Kept for the start, alone in its folder, exactly as checked.
        EXPECT_EQ(checked->program().parent_path().parent_path(), temp_);
        EXPECT_EQ(read_file(checked->program()), c.package);
        // Exactly one entry under temp_: that folder.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(temp_), {}), 1);
      }
    }
    // checked was destroyed at the end of the inner block, which must remove its folder.
    EXPECT_TRUE(std::filesystem::is_empty(temp_)) << "the checked folder is left behind once dropped";
  }
}

}  // namespace
}  // namespace ruri::update
