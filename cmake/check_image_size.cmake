# Fails when the image's code and constants (text + rodata) grow past the
# ceiling: the size the image has been brought down to.
#   cmake -DSIZE=llvm-size -DELF=<build>/image/ddr2init.elf -DCEILING=<bytes> -P check_image_size.cmake
execute_process(COMMAND ${SIZE} -A ${ELF} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "image: ${SIZE} cannot read ${ELF}")
endif()
set(total 0)
foreach(section text rodata)
  string(REGEX MATCH "\\.${section}[ ]+([0-9]+)" m "${out}")
  if(m)
    math(EXPR total "${total} + ${CMAKE_MATCH_1}")
  endif()
endforeach()
if(total GREATER CEILING)
  message(FATAL_ERROR "image: text + rodata ${total} bytes, above the ceiling of ${CEILING} bytes")
endif()
message(STATUS "image: text + rodata ${total} bytes, ceiling ${CEILING} bytes")
