# Cross-builds renumber.exe for Windows on arm64 with zig (linked only).
set(ZIG_TARGET aarch64-windows-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/zig.cmake)
