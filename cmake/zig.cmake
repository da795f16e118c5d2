# Builds with zig's clang and the C libraries it carries (zig 0.11), for the
# target ZIG_TARGET that the including toolchain file names. ZIG names zig
# where it is not on PATH.
find_program(ZIG zig REQUIRED)
if(ZIG_TARGET MATCHES "-macos")
  set(CMAKE_SYSTEM_NAME Darwin)
endif()
string(REGEX MATCH "^[^-]+" CMAKE_SYSTEM_PROCESSOR "${ZIG_TARGET}")
set(CMAKE_CXX_COMPILER "${ZIG}" c++ -target "${ZIG_TARGET}")
