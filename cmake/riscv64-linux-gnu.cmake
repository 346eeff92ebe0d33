# Cross build for 64-bit RISC-V Linux with Debian's g++-riscv64-linux-gnu; the programs run here
# under qemu-user. A third instruction set beside x86-64 and aarch64, little-endian, with its own
# fused multiply-adds and its own answers for float-to-integer conversions out of range.
#   cmake -S . -B build-riscv -DCMAKE_TOOLCHAIN_FILE=cmake/riscv64-linux-gnu.cmake -DZARVO_PORTABLE_ONLY=ON ...
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR riscv64)

set(CMAKE_C_COMPILER riscv64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER riscv64-linux-gnu-g++)

set(CMAKE_FIND_ROOT_PATH /usr/riscv64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Lets CTest and custom commands start the programs through the emulator.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-riscv64 -L /usr/riscv64-linux-gnu)
