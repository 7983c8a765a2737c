#pragma once
// The 32-bit programs of this processor's family, which a 64-bit kernel may
// start beside its own: i386 ones on x86-64, 32-bit ARM ones on AArch64.

#include <cstdint>
#include <filesystem>

namespace ruri::shell {

// The ELF machine of those programs; EM_NONE where this build knows of none.
uint16_t family_32_bit_machine();

// Whether this kernel starts them. Only starting one tells: a kernel may be built
// or booted without them, a processor may lack that mode, and a virtual machine
// may not offer it. A tiny program that only exits is written into `folder`,
// which must allow running programs, started, waited for and removed.
bool kernel_starts_family_32_bit_programs(const std::filesystem::path& folder);

}  // namespace ruri::shell
