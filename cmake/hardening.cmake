# Our programs are hardened as Debian hardens its own packages (dpkg-buildflags):
# a stack protector, position-independent executables, and relocations made
# read-only after they are all bound at start. Checked libc calls need the
# optimiser, so they come with the build types that optimise; the sanitizer
# builds go without them, as the checked calls would hide accesses from
# AddressSanitizer.
add_compile_options(-fstack-protector-strong)
if(NOT RURI_SANITIZE)
  add_compile_definitions($<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:_FORTIFY_SOURCE=2>)
endif()
add_link_options(LINKER:-z,relro LINKER:-z,now)
include(CheckPIESupported)
check_pie_supported()
