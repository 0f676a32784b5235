# The freestanding 32-bit image: the same module sources, compiled with the
# image flags and linked to run in place at the top of the 4 GB space with
# the single entry mem_init.

find_program(IMAGE_CXX NAMES clang++ clang++-14 REQUIRED)
find_program(IMAGE_LD NAMES ld.lld ld.lld-14 REQUIRED)
find_program(LLVM_NM NAMES llvm-nm llvm-nm-14 REQUIRED)
find_program(LLVM_SIZE NAMES llvm-size llvm-size-14 REQUIRED)
find_program(LLVM_OBJCOPY NAMES llvm-objcopy llvm-objcopy-14 REQUIRED)
find_program(LLVM_READELF NAMES llvm-readelf llvm-readelf-14 REQUIRED)

# What keeps the image small, each measured on the default board's image
# (text + rodata): link-time optimisation across all units (-5.3 KB; the
# linker then also passes arguments of internal calls in registers), a
# stack aligned to 4 bytes only (the image has no SSE and no 16-byte data:
# no padding in frames, -57 B and -16 B of stack), compare chains in place
# of jump tables (-12 B), a low inlining threshold before and at the link
# (-500 B) and the machine outliner at the link (-110 B), run once more over
# its own result (-18 B). Every access stays one instruction of its own
# width (a set or clear of bits one read-modify-write instruction): the
# primitives are inline assembly.
# The ceiling `make test` holds the image's text + rodata to: the size it
# has been brought down to. Lower it when the image shrinks; a change that
# has to grow the image raises it by what it costs, and says so here. The
# stops for a slower frequency taken, a 3.9 us refresh and the counts the
# saved block cannot carry, and the cycle-time bytes compared by their
# times as well as raw, cost 60 B (14304 to 14364); the inlining thresholds
# below (7 when a unit is compiled, 11 at the link, where both were 10)
# took 28 B back: 14336 bytes, each threshold measured from 0 to 20.
set(DDR2_IMAGE_CEILING 14336)

set(IMAGE_SIZE_FLAGS -flto -mstack-alignment=4 -fno-jump-tables -mllvm -inline-threshold=7)
set(IMAGE_LTO_FLAGS -mllvm -inline-threshold=11 -mllvm -enable-machine-outliner
    -mllvm -machine-outliner-reruns=1)
# -Oz on the units where it is smaller, each kept only while it is (the
# whole image measured with and without it); -Oz everywhere is larger. With
# link-time optimisation a function inlined into another is compiled as its
# caller's unit says: sequence.cpp decides for most of the programming steps.
set(IMAGE_MINSIZE_FLAGS -Oz)
set(IMAGE_MINSIZE_UNITS controller/channel_finish.cpp controller/dram_timings.cpp
    controller/init_setup.cpp controller/io_timing.cpp controller/latency.cpp
    controller/rank_map.cpp core/sequence.cpp spd/smbus.cpp spd/timings.cpp)

set(IMAGE_COMPILE_FLAGS -m32 -march=i686 -ffreestanding -fno-exceptions -fno-rtti
    -nostdlib -Os -std=c++20 -fno-pic -fno-stack-protector -fno-asynchronous-unwind-tables
    -fno-unwind-tables -fno-threadsafe-statics -ffunction-sections -fdata-sections
    -mno-sse -mno-mmx -Wall -Wextra
    ${IMAGE_SIZE_FLAGS})
# Symbols and line tables for the debugger, in the ELF only: objcopy takes
# the .bin from the loaded sections, and line tables leave the code as it
# is. (Variable locations would not: with them the machine outliner orders
# its outlined functions differently, and the .bin changes.) Paths in the
# debug information are relative (firmware/..., compiled in "."), so the ELF
# does not depend on where the tree and the build lie; gdb started in the
# source tree finds the sources.
set(IMAGE_DEBUG_FLAGS -gline-tables-only -fdebug-compilation-dir=.)
set(IMAGE_FLAGS ${IMAGE_COMPILE_FLAGS} ${IMAGE_DEBUG_FLAGS}
    -ffile-prefix-map=${CMAKE_SOURCE_DIR}/firmware=firmware -I${CMAKE_SOURCE_DIR}/firmware/include)
set(IMAGE_LINK_FLAGS -m elf_i386 --gc-sections --no-undefined ${IMAGE_LTO_FLAGS} -e mem_init)

file(GLOB IMAGE_PLATFORM_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/firmware/platform/image_*.cpp)
set(IMAGE_SOURCES ${FIRMWARE_SOURCES} ${IMAGE_PLATFORM_SOURCES})
file(GLOB_RECURSE FIRMWARE_HEADERS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/firmware/*.hpp)

set(IMAGE_OBJECTS)
foreach(src ${IMAGE_SOURCES})
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR}/firmware ${src})
  string(REPLACE "/" "_" objname ${rel})
  set(obj ${CMAKE_BINARY_DIR}/image/${objname}.o)
  set(unit_flags)
  if(rel IN_LIST IMAGE_MINSIZE_UNITS)
    set(unit_flags ${IMAGE_MINSIZE_FLAGS})
  endif()
  add_custom_command(OUTPUT ${obj}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/image
    COMMAND ${IMAGE_CXX} ${IMAGE_FLAGS} ${unit_flags} -c ${src} -o ${obj}
    DEPENDS ${src} ${FIRMWARE_HEADERS}
    COMMENT "image: ${rel}" VERBATIM)
  list(APPEND IMAGE_OBJECTS ${obj})
endforeach()

set(DDR2_IMAGE_ELF ${CMAKE_BINARY_DIR}/image/ddr2init.elf)
set(DDR2_IMAGE_BIN ${CMAKE_BINARY_DIR}/image/ddr2init.bin)
set(IMAGE_LDS ${CMAKE_SOURCE_DIR}/firmware/platform/image.ld)

add_custom_command(OUTPUT ${DDR2_IMAGE_ELF} ${DDR2_IMAGE_BIN}
  COMMAND ${IMAGE_LD} ${IMAGE_LINK_FLAGS} -T ${IMAGE_LDS} -o ${DDR2_IMAGE_ELF} ${IMAGE_OBJECTS}
  COMMAND ${CMAKE_COMMAND} -DNM=${LLVM_NM} -DELF=${DDR2_IMAGE_ELF}
          -P ${CMAKE_SOURCE_DIR}/cmake/check_undefined.cmake
  COMMAND ${LLVM_OBJCOPY} -O binary ${DDR2_IMAGE_ELF} ${DDR2_IMAGE_BIN}
  COMMAND ${CMAKE_COMMAND} -DSIZE=${LLVM_SIZE} -DNM=${LLVM_NM} -DELF=${DDR2_IMAGE_ELF}
          -DBIN=${DDR2_IMAGE_BIN} -P ${CMAKE_SOURCE_DIR}/cmake/print_image_size.cmake
  DEPENDS ${IMAGE_OBJECTS} ${IMAGE_LDS}
  COMMENT "image: linking ddr2init.bin" VERBATIM)

add_custom_target(ddr2_image ALL DEPENDS ${DDR2_IMAGE_BIN})

# The same build for a script (the reproducibility test): tools, flags, and
# the sources relative to firmware/, in link order.
set(IMAGE_RELATIVE_SOURCES)
foreach(src ${IMAGE_SOURCES})
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR}/firmware ${src})
  list(APPEND IMAGE_RELATIVE_SOURCES ${rel})
endforeach()
set(DDR2_IMAGE_SETTINGS ${CMAKE_BINARY_DIR}/image/image_settings.cmake)
file(CONFIGURE OUTPUT ${DDR2_IMAGE_SETTINGS} CONTENT [[
set(IMAGE_CXX "@IMAGE_CXX@")
set(IMAGE_LD "@IMAGE_LD@")
set(LLVM_OBJCOPY "@LLVM_OBJCOPY@")
set(LLVM_READELF "@LLVM_READELF@")
set(IMAGE_COMPILE_FLAGS "@IMAGE_COMPILE_FLAGS@")
set(IMAGE_DEBUG_FLAGS "@IMAGE_DEBUG_FLAGS@")
set(IMAGE_MINSIZE_FLAGS "@IMAGE_MINSIZE_FLAGS@")
set(IMAGE_MINSIZE_UNITS "@IMAGE_MINSIZE_UNITS@")
set(IMAGE_LINK_FLAGS "@IMAGE_LINK_FLAGS@")
set(IMAGE_RELATIVE_SOURCES "@IMAGE_RELATIVE_SOURCES@")
]] @ONLY)
