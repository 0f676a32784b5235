# Installs the build into a scratch prefix and checks what a packager gets:
# the program, its manual page, the bash completion, the shipped boards, the
# flash image with its ELF and the caller's header, and that the installed
# program finds the boards and the image by itself.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX}
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${rc}")
endif()
include(GNUInstallDirs)
foreach(f ${CMAKE_INSTALL_BINDIR}/ddr2init
          ${CMAKE_INSTALL_MANDIR}/man1/ddr2init.1
          ${CMAKE_INSTALL_DATADIR}/bash-completion/completions/ddr2init
          ${CMAKE_INSTALL_DATADIR}/ddr2init/boards/default.toml
          ${CMAKE_INSTALL_DATADIR}/ddr2init/boards/x4.toml
          ${CMAKE_INSTALL_DATADIR}/ddr2init/boards/spd/ddr2-800-555_1gb-x8_1r.hex
          ${CMAKE_INSTALL_DATADIR}/ddr2init/ddr2init.bin
          ${CMAKE_INSTALL_DATADIR}/ddr2init/ddr2init.elf
          ${CMAKE_INSTALL_INCLUDEDIR}/ddr2init/mem_init.h)
  if(NOT EXISTS ${PREFIX}/${f})
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()
# The installed program, without DDR2INIT_BOARDS, boots a shipped board by
# name from its own share directory.
set(ENV{DDR2INIT_BOARDS} "")
execute_process(COMMAND ${PREFIX}/${CMAKE_INSTALL_BINDIR}/ddr2init boot x4 --quiet
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 1 OR NOT out MATCHES "fatal 0xE3 after progress 0x08")
  message(FATAL_ERROR "installed ddr2init boot x4: ${rc}\n${out}${err}")
endif()
# ... and boots its own installed flash image with --image.
execute_process(COMMAND ${PREFIX}/${CMAKE_INSTALL_BINDIR}/ddr2init boot --image --quiet
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT out MATCHES "flash image ${PREFIX}/${CMAKE_INSTALL_DATADIR}/ddr2init/ddr2init.bin under")
  message(FATAL_ERROR "installed ddr2init boot --image: ${rc}\n${out}${err}")
endif()
execute_process(COMMAND ${PREFIX}/${CMAKE_INSTALL_BINDIR}/ddr2init explain E3
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT out MATCHES "boards/x4.toml")
  message(FATAL_ERROR "installed ddr2init explain E3: ${rc}\n${out}${err}")
endif()
# The completion is valid bash and completes the commands.
execute_process(COMMAND bash -c "source '${PREFIX}/${CMAKE_INSTALL_DATADIR}/bash-completion/completions/ddr2init'; COMP_WORDS=(ddr2init ex); COMP_CWORD=1; _ddr2init; echo \"\${COMPREPLY[*]}\""
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT out MATCHES "^explain")
  message(FATAL_ERROR "bash completion: ${rc}\n${out}${err}")
endif()
file(REMOVE_RECURSE ${PREFIX})
