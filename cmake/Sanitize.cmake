# The address and undefined-behaviour sanitizers over every target, for the
# build `make check-sanitize` makes in its own directory. Undefined behaviour
# is fatal (no recovery), so a finding fails the test that meets it.
option(KARVOLD_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(KARVOLD_SANITIZE)
  set(karvold_sanitize_flags -fsanitize=address,undefined -fno-omit-frame-pointer
                             -fno-sanitize-recover=undefined)
  add_compile_options(${karvold_sanitize_flags})
  add_link_options(${karvold_sanitize_flags})
  # GCC's instrumentation makes -Wmaybe-uninitialized warn of libstdc++'s own
  # std::function inside std::regex; the other builds keep the warning.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-Wno-maybe-uninitialized)
  endif()
endif()
