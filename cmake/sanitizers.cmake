# RURI_SANITIZE builds everything with a sanitizer:
#   address  AddressSanitizer with LeakSanitizer and UndefinedBehaviorSanitizer,
#            every finding ends the process
#   thread   ThreadSanitizer
# The run-time options (reports as failures, suppressions) come from
# scripts/sanitize, which runs these builds.
set(RURI_SANITIZE "" CACHE STRING "sanitizer build: address (with undefined) or thread; empty for none")
set_property(CACHE RURI_SANITIZE PROPERTY STRINGS "" address thread)

if(RURI_SANITIZE STREQUAL "address")
  set(ruri_sanitizer_flags -fsanitize=address,undefined -fno-sanitize-recover=undefined)
elseif(RURI_SANITIZE STREQUAL "thread")
  set(ruri_sanitizer_flags -fsanitize=thread)
elseif(NOT RURI_SANITIZE STREQUAL "")
  message(FATAL_ERROR "RURI_SANITIZE is address, thread or empty, not \"${RURI_SANITIZE}\"")
endif()

if(ruri_sanitizer_flags)
  # Whole stacks in reports; the build type keeps its optimisation.
  add_compile_options(${ruri_sanitizer_flags} -fno-omit-frame-pointer)
  add_link_options(${ruri_sanitizer_flags})
endif()
