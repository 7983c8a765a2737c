#include "shell/installer_check.h"

#include <elf.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/linux/family_programs.h"

namespace ruri::shell {
namespace {

// The kind of ELF program this build is, and the kernel starts.
constexpr unsigned char kElfClass = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
constexpr unsigned char kElfData = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ELFDATA2LSB : ELFDATA2MSB;
#if defined(__x86_64__)
constexpr uint16_t kElfMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr uint16_t kElfMachine = EM_AARCH64;
#elif defined(__i386__)
constexpr uint16_t kElfMachine = EM_386;
#elif defined(__arm__)
constexpr uint16_t kElfMachine = EM_ARM;
#elif defined(__riscv)
constexpr uint16_t kElfMachine = EM_RISCV;
#elif defined(__powerpc64__)
constexpr uint16_t kElfMachine = EM_PPC64;
#elif defined(__s390x__)
constexpr uint16_t kElfMachine = EM_S390;
#elif defined(__loongarch__)
constexpr uint16_t kElfMachine = EM_LOONGARCH;
#else
#error "no ELF machine known for this processor"
#endif

// The kernel tells a file's kind from this many first bytes, and looks for a
// script's interpreter only within them.
constexpr size_t kHeadBytes = 256;
// Scripts whose interpreter is a script: the kernel follows this many.
constexpr int kMaxInterpreters = 5;
// The kernel refuses a larger program header table.
constexpr size_t kMaxProgramHeaderBytes = 65536;

std::string machine_name(uint16_t machine) {
  switch (machine) {
    case EM_X86_64: return "x86-64";
    case EM_386: return "x86";
    case EM_AARCH64: return "AArch64";
    case EM_ARM: return "ARM";
    case EM_RISCV: return "RISC-V";
    case EM_PPC64: return "64-bit PowerPC";
    case EM_PPC: return "PowerPC";
    case EM_S390: return "IBM S/390";
    case EM_MIPS: return "MIPS";
    case EM_SPARCV9: return "SPARC V9";
    case EM_LOONGARCH: return "LoongArch";
    default: return "ELF machine " + std::to_string(machine);
  }
}

std::string class_name(unsigned char elf_class) {
  return elf_class == ELFCLASS32 ? "32-bit" : elf_class == ELFCLASS64 ? "64-bit" : "";
}

std::string byte_order_name(unsigned char data) {
  return data == ELFDATA2LSB ? "little-endian" : data == ELFDATA2MSB ? "big-endian" : "";
}

// The text starting it would give, and why.
std::string format_error(const std::string& why) { return std::string(std::strerror(ENOEXEC)) + " (" + why + ")"; }

// What is wrong with starting a file, or nothing.
using Problem = std::optional<std::string>;

struct OpenFile {
  int fd;
  ~OpenFile() { ::close(fd); }
};

// Up to `size` bytes at `offset`; fewer only at the end of the file.
Result<std::vector<uint8_t>> read_at(int fd, uint64_t offset, size_t size) {
  if (offset > static_cast<uint64_t>(std::numeric_limits<off_t>::max()) - size) return std::vector<uint8_t>();
  std::vector<uint8_t> bytes(size);
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::pread(fd, bytes.data() + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return make_error(std::strerror(errno));
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  bytes.resize(done);
  return bytes;
}

// The kind of ELF program that a file must be to start.
struct ElfKind {
  unsigned char elf_class;
  unsigned char data;
  uint16_t machine;
};

constexpr ElfKind kOwnKind{kElfClass, kElfData, kElfMachine};

// Whether the file that starts with `head` claims to be a 32-bit program of this
// processor's family.
bool claims_family_32_bit(const std::vector<uint8_t>& head) {
  uint16_t machine = family_32_bit_machine();
  if (kElfClass != ELFCLASS64 || machine == EM_NONE) return false;
  if (head.size() < offsetof(Elf32_Ehdr, e_machine) + sizeof machine) return false;
  if (head[EI_CLASS] != ELFCLASS32 || head[EI_DATA] != kElfData) return false;
  uint16_t theirs;
  std::memcpy(&theirs, head.data() + offsetof(Elf32_Ehdr, e_machine), sizeof theirs);
  return theirs == machine;
}

// One check of an installer and of what it names. `folder` is where the kernel
// may be asked, once, whether it starts 32-bit programs of this family.
class StartCheck {
 public:
  explicit StartCheck(std::filesystem::path folder) : folder_(std::move(folder)) {}

  // A program or a script; a dynamic loader when `loader_for` names the kind
  // of program that loads it.
  Problem program_problem(const std::string& path, const std::optional<ElfKind>& loader_for, int interpreters);

 private:
  Problem elf_problem(int fd, const std::vector<uint8_t>& head, const std::optional<ElfKind>& loader_for,
                      int interpreters);
  template <class Header, class Segment>
  Problem elf_problem_of(int fd, const std::vector<uint8_t>& head, const ElfKind& kind, bool is_loader,
                         int interpreters);
  Problem script_problem(const std::vector<uint8_t>& head, int interpreters);
  bool family_32_bit_starts();

  std::filesystem::path folder_;
  std::optional<bool> family_32_bit_starts_;
};

bool StartCheck::family_32_bit_starts() {
  if (!family_32_bit_starts_) family_32_bit_starts_ = kernel_starts_family_32_bit_programs(folder_);
  return *family_32_bit_starts_;
}

// The kernel loads an ELF program's interpreter (its dynamic loader) with it;
// the loader must be an ELF file of the program's own kind, and names no
// interpreter of its own.
Problem StartCheck::elf_problem(int fd, const std::vector<uint8_t>& head, const std::optional<ElfKind>& loader_for,
                                int interpreters) {
  if (head.size() < EI_NIDENT) return format_error("a truncated ELF header");
  ElfKind kind = loader_for.value_or(kOwnKind);
  if (!loader_for && claims_family_32_bit(head) && family_32_bit_starts())
    kind = ElfKind{ELFCLASS32, kElfData, family_32_bit_machine()};
  if (head[EI_CLASS] != kind.elf_class) {
    std::string theirs = class_name(head[EI_CLASS]);
    if (theirs.empty()) return format_error("an ELF file of no known class");
    return format_error("a " + theirs + " program; this system runs " + class_name(kind.elf_class) + " programs");
  }
  if (head[EI_DATA] != kind.data) {
    std::string theirs = byte_order_name(head[EI_DATA]);
    if (theirs.empty()) return format_error("an ELF file of no known byte order");
    return format_error("a " + theirs + " program; this system runs " + byte_order_name(kind.data) + " programs");
  }
  // Its headers are read by its own class.
  if (kind.elf_class == ELFCLASS32)
    return elf_problem_of<Elf32_Ehdr, Elf32_Phdr>(fd, head, kind, loader_for.has_value(), interpreters);
  return elf_problem_of<Elf64_Ehdr, Elf64_Phdr>(fd, head, kind, loader_for.has_value(), interpreters);
}

template <class Header, class Segment>
Problem StartCheck::elf_problem_of(int fd, const std::vector<uint8_t>& head, const ElfKind& kind, bool is_loader,
                                   int interpreters) {
  Header header;
  if (head.size() < sizeof header) return format_error("a truncated ELF header");
  std::memcpy(&header, head.data(), sizeof header);
  if (header.e_machine != kind.machine)
    return format_error("a program for " + machine_name(header.e_machine) + "; this system runs " +
                        machine_name(kind.machine) + " programs");
  if (header.e_type != ET_EXEC && header.e_type != ET_DYN) return format_error("an ELF file that is not a program");
  if (is_loader) return std::nullopt;

  size_t table_size = size_t{header.e_phnum} * sizeof(Segment);
  if (header.e_phentsize != sizeof(Segment) || table_size == 0 || table_size > kMaxProgramHeaderBytes)
    return format_error("a damaged program header table");
  auto table = read_at(fd, header.e_phoff, table_size);
  if (!table) return table.error();
  if (table->size() != table_size) return format_error("a truncated program header table");
  for (size_t at = 0; at < table_size; at += sizeof(Segment)) {
    Segment entry;
    std::memcpy(&entry, table->data() + at, sizeof entry);
    if (entry.p_type != PT_INTERP) continue;
    if (entry.p_filesz < 2 || entry.p_filesz > PATH_MAX) return format_error("a damaged interpreter name");
    auto name = read_at(fd, entry.p_offset, entry.p_filesz);
    if (!name) return name.error();
    if (name->size() != entry.p_filesz || name->back() != 0) return format_error("a damaged interpreter name");
    std::string interpreter(reinterpret_cast<const char*>(name->data()));
    Problem problem = program_problem(interpreter, kind, interpreters);
    if (problem) return "its interpreter " + interpreter + ": " + *problem;
    return std::nullopt;  // the kernel reads only the first
  }
  return std::nullopt;  // linked statically
}

// The interpreter is read the way the kernel reads it: the first line's first
// word after "#!", ended by a space, a tab or a NUL.
Problem StartCheck::script_problem(const std::vector<uint8_t>& head, int interpreters) {
  constexpr std::string_view kEnds(" \t\0", 3);
  std::string_view first(reinterpret_cast<const char*>(head.data()), head.size());
  size_t newline = first.find('\n');
  std::string_view line;
  if (newline != std::string_view::npos) {
    line = first.substr(2, newline - 2);
  } else if (first.size() < kHeadBytes) {
    line = first.substr(2);  // the end of the file ends the line
  } else {
    line = first.substr(2, kHeadBytes - 3);
    size_t start = line.find_first_not_of(" \t");
    if (start != std::string_view::npos && line.find_first_of(kEnds, start) == std::string_view::npos)
      return format_error("a script whose interpreter's name is longer than its first " + std::to_string(kHeadBytes) +
                          " bytes");
  }
  size_t start = line.find_first_not_of(" \t");
  if (start == std::string_view::npos) return format_error("a script that names no interpreter");
  line.remove_prefix(start);
  std::string interpreter(line.substr(0, line.find_first_of(kEnds)));
  if (interpreter.empty()) return format_error("a script that names no interpreter");
  Problem problem = interpreters >= kMaxInterpreters
                        ? Problem(std::strerror(ELOOP))
                        : program_problem(interpreter, std::nullopt, interpreters + 1);
  if (problem) return "its interpreter " + interpreter + ": " + *problem;
  return std::nullopt;
}

Problem StartCheck::program_problem(const std::string& path, const std::optional<ElfKind>& loader_for,
                                    int interpreters) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return std::strerror(errno);
  if (!S_ISREG(info.st_mode)) return std::strerror(EACCES);  // what starting anything else gives
  struct statvfs file_system;
  if (::statvfs(path.c_str(), &file_system) == 0 && (file_system.f_flag & ST_NOEXEC))
    return "its file system does not allow running programs";
  if (::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) != 0) return std::strerror(errno);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // A program that this user may run but not read still starts; there is just
  // nothing more to learn of it.
  if (fd < 0 && errno == EACCES) return std::nullopt;
  if (fd < 0) return std::strerror(errno);
  OpenFile file{fd};
  auto head = read_at(fd, 0, kHeadBytes);
  if (!head) return head.error();
  std::string_view start(reinterpret_cast<const char*>(head->data()), head->size());
  if (start.starts_with(ELFMAG)) return elf_problem(fd, head.value(), loader_for, interpreters);
  if (loader_for) return format_error("not an ELF program");
  if (start.starts_with("#!")) return script_problem(head.value(), interpreters);
  return format_error("neither an ELF program nor a script");
}

}  // namespace

bool looks_like_native_program(std::span<const uint8_t> head) {
  std::string_view start(reinterpret_cast<const char*>(head.data()), head.size());
  return start.starts_with("\x7f" "ELF") || start.starts_with("#!");
}

Status check_startable(const std::filesystem::path& program) {
  // Its folder allows running programs by the time a probe may be wanted: the
  // installer's own file system is checked first.
  Problem problem = StartCheck(program.parent_path()).program_problem(program.string(), std::nullopt, 0);
  if (problem) return make_error("the installer " + program.string() + " cannot start: " + *problem);
  return {};
}

}  // namespace ruri::shell
