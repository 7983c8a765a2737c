#pragma once
// Whether a written-out installer can start here, judged before anything is
// stopped for it the way the kernel judges a program it is asked to start.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>

#include "common/result.h"

namespace ruri::shell {

// Whether a file that starts with `head` is of a kind of program this system runs.
bool looks_like_native_program(std::span<const uint8_t> head);
// The number of first bytes that `looks_like_native_program` needs.
inline constexpr size_t kProgramHeadBytes = 4;

// Whether the installer at `program` can be started here, as far as that can be
// known without starting it: that its file system allows running programs, that
// this user may run it, that it is a program for this machine, and the same of
// every interpreter it names. Whether this system runs the 32-bit programs of
// its processor's family is learnt, where it matters, by starting a tiny program
// of that kind in the installer's folder. The failure names the file at fault.
Status check_startable(const std::filesystem::path& program);

}  // namespace ruri::shell
