# Builds with zig's clang and the C libraries it carries (zig 0.11), for the
# target ZIG_TARGET that the including toolchain file names. ZIG names zig
# where it is not on PATH.
find_program(ZIG zig REQUIRED)
if(ZIG_TARGET MATCHES "-macos")
  set(CMAKE_SYSTEM_NAME Darwin)
elseif(ZIG_TARGET MATCHES "-windows")
  set(CMAKE_SYSTEM_NAME Windows)
endif()
string(REGEX MATCH "^[^-]+" CMAKE_SYSTEM_PROCESSOR "${ZIG_TARGET}")
set(CMAKE_CXX_COMPILER "${ZIG}" c++ -target "${ZIG_TARGET}")
# zig's own archiver and ranlib, whatever else the host has: GNU's cannot
# read objects for Windows on arm64, and the linker for macOS rejects their
# archives. CMake runs each by one path, so each is a script of this build
# that runs zig.
foreach(tool ar ranlib)
  set(script ${CMAKE_BINARY_DIR}/zig-${tool})
  file(WRITE ${script} "#!/bin/sh\nexec '${ZIG}' ${tool} \"$@\"\n")
  file(CHMOD ${script} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
       GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  string(TOUPPER ${tool} name)
  set(CMAKE_${name} ${script})
endforeach()
# zig has no strip for these formats and the host's cannot read them, so
# the link strips, and the packages' strip step has nothing left to do.
set(CMAKE_EXE_LINKER_FLAGS_INIT -s)
find_program(CMAKE_STRIP true REQUIRED)
