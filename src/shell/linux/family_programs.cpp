/*
 * Tells whether the running kernel starts 32-bit programs of the processor's family. It writes a
 * minimal static 32-bit ELF executable into a folder, spawns it with no environment and checks
 * that it exits with code 0. exit_program builds the file's bytes: an ELF header, one program
 * header, then the exit code chosen at compile time for this machine. On builds other than 64-bit
 * x86 and AArch64 the machine is EM_NONE, and the probe returns false before touching the disk.
 */
#include "shell/linux/family_programs.h"

#include <elf.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace ruri::shell {
namespace {

#if defined(__x86_64__) && defined(__LP64__)
constexpr uint16_t kMachine = EM_386;
constexpr uint32_t kFlags = 0;
// mov eax, 1 (exit); xor ebx, ebx (its code, 0); int 0x80
constexpr std::array<uint8_t, 9> kExitCode = {0xb8, 0x01, 0x00, 0x00, 0x00, 0x31, 0xdb, 0xcd, 0x80};
#elif defined(__aarch64__) && defined(__LP64__)
constexpr uint16_t kMachine = EM_ARM;
// The kernel starts only EABI programs on AArch64.
constexpr uint32_t kFlags = EF_ARM_EABI_VER5;
// mov r0, #0 (the code); mov r7, #1 (exit); svc #0
constexpr std::array<uint8_t, 12> kExitCode = {0x00, 0x00, 0xa0, 0xe3, 0x01, 0x70, 0xa0, 0xe3, 0x00, 0x00, 0x00, 0xef};
#else
// No known family: kernel_starts_family_32_bit_programs returns false before these are used.
constexpr uint16_t kMachine = EM_NONE;
constexpr uint32_t kFlags = 0;
constexpr std::array<uint8_t, 0> kExitCode = {};
#endif

// A static program whose one segment maps the whole file and starts at the code.
std::vector<uint8_t> exit_program() {
  // The virtual address at which the one segment, and with it the whole file, is mapped.
  constexpr uint32_t kBase = 0x400000;
  // Code starts right after the two headers: 52 + 32 = 84 bytes for ELF32, so the entry point is
  // kBase + 84.
  constexpr uint32_t kCodeAt = sizeof(Elf32_Ehdr) + sizeof(Elf32_Phdr);
  // A zero-filled area for the headers, which are copied in at the end once the file's size is
  // known.
  std::vector<uint8_t> program(kCodeAt);
  program.insert(program.end(), kExitCode.begin(), kExitCode.end());

  Elf32_Ehdr header{};
  std::memcpy(header.e_ident, ELFMAG, SELFMAG);
  header.e_ident[EI_CLASS] = ELFCLASS32;
  header.e_ident[EI_DATA] = ELFDATA2LSB;
  header.e_ident[EI_VERSION] = EV_CURRENT;
  header.e_type = ET_EXEC;
  header.e_machine = kMachine;
  header.e_version = EV_CURRENT;
  header.e_entry = kBase + kCodeAt;
  header.e_phoff = sizeof header;
  header.e_flags = kFlags;
  header.e_ehsize = sizeof header;
  header.e_phentsize = sizeof(Elf32_Phdr);
  header.e_phnum = 1;
  Elf32_Phdr load{};
  load.p_type = PT_LOAD;
  load.p_vaddr = load.p_paddr = kBase;
  // The segment covers the whole file, headers included. For example, 84 + 9 = 93 bytes on x86-64
  // builds, so the entry point lies inside it at offset 84.
  load.p_filesz = load.p_memsz = static_cast<uint32_t>(program.size());
  load.p_flags = PF_R | PF_X;
  load.p_align = 0x1000;
  std::memcpy(program.data(), &header, sizeof header);
  std::memcpy(program.data() + sizeof header, &load, sizeof load);
  return program;
}

bool write_all(int fd, const std::vector<uint8_t>& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    // Retried on EINTR. A write of zero bytes counts as a failure, so the loop cannot spin
    // forever.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Whether the program at `path` starts and ends with exit code 0.
bool starts_and_exits(std::string path) {
  // path is taken by value because argv needs non-const char pointers.
  char* argv[] = {path.data(), nullptr};
  char* no_environment[] = {nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The probe inherits only standard input, output and error.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = 0;
  int code = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, no_environment);
  posix_spawn_file_actions_destroy(&actions);
  if (code != 0) return false;
  int status = 0;
  pid_t waited;
  // Retried on EINTR. Any other waitpid error leaves waited negative, and the result is false.
  while ((waited = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
  }
  // The result is false if the spawn fails or the child does not exit with code 0.
  return waited == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

uint16_t family_32_bit_machine() { return kMachine; }

bool kernel_starts_family_32_bit_programs(const std::filesystem::path& folder) {
  if (kMachine == EM_NONE) return false;
  std::string path = (folder / "ruri-32-bit-probe-XXXXXX").string();
  // mkostemp replaces the XXXXXX in place with a unique name and creates the file exclusively.
  int fd = ::mkostemp(path.data(), O_CLOEXEC);
  if (fd < 0) return false;
  bool written = write_all(fd, exit_program()) && ::fchmod(fd, 0700) == 0;
  // The file is closed before it is spawned, because Linux refuses to run a file that is still
  // open for writing. The order of the && makes close run even when writing failed.
  written = ::close(fd) == 0 && written;
  bool starts = written && starts_and_exits(path);
  ::unlink(path.c_str());
  return starts;
}

}  // namespace ruri::shell
