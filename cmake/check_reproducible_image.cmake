# Builds the flash image twice, from two copies of firmware/ at different
# paths into different build directories, with the build's own tools and
# flags, and requires both to be byte for byte the image the build made
# (.bin and .elf, debug information included). A third build without the
# debug information must give the same .bin: the symbols and line tables
# live in the ELF only.
#   cmake -DSETTINGS=<build>/image/image_settings.cmake -DSOURCE=<repo>/firmware
#         -DWORK=<dir> -DIMAGE=<build>/image/ddr2init.bin -P check_reproducible_image.cmake
cmake_policy(SET CMP0057 NEW)  # if(IN_LIST)
include(${SETTINGS})

function(build_image tag src_dir out_dir debug_flags)
  file(REMOVE_RECURSE ${src_dir} ${out_dir})
  file(MAKE_DIRECTORY ${out_dir})
  file(COPY ${SOURCE}/ DESTINATION ${src_dir})
  set(objects)
  foreach(rel ${IMAGE_RELATIVE_SOURCES})
    string(REPLACE "/" "_" objname ${rel})
    set(obj ${out_dir}/${objname}.o)
    set(unit_flags)
    if(rel IN_LIST IMAGE_MINSIZE_UNITS)
      set(unit_flags ${IMAGE_MINSIZE_FLAGS})
    endif()
    execute_process(COMMAND ${IMAGE_CXX} ${IMAGE_COMPILE_FLAGS} ${unit_flags} ${debug_flags}
                            -I${src_dir}/include -c ${src_dir}/${rel} -o ${obj}
                    WORKING_DIRECTORY ${out_dir} RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "image build ${tag}: compiling ${rel} failed")
    endif()
    list(APPEND objects ${obj})
  endforeach()
  execute_process(COMMAND ${IMAGE_LD} ${IMAGE_LINK_FLAGS} -T ${src_dir}/platform/image.ld
                          -o ${out_dir}/ddr2init.elf ${objects}
                  WORKING_DIRECTORY ${out_dir} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "image build ${tag}: linking failed")
  endif()
  execute_process(COMMAND ${LLVM_OBJCOPY} -O binary ${out_dir}/ddr2init.elf ${out_dir}/ddr2init.bin
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "image build ${tag}: objcopy failed")
  endif()
endfunction()

set(first_src ${WORK}/first/src)
set(second_src ${WORK}/second/elsewhere/firmware-copy)
build_image(first ${first_src} ${WORK}/first/build
            "${IMAGE_DEBUG_FLAGS};-ffile-prefix-map=${first_src}=firmware")
build_image(second ${second_src} ${WORK}/second/out/deeper
            "${IMAGE_DEBUG_FLAGS};-ffile-prefix-map=${second_src}=firmware")
build_image(plain ${WORK}/plain/src ${WORK}/plain/build "")

get_filename_component(image_dir ${IMAGE} DIRECTORY)
foreach(file ddr2init.bin ddr2init.elf)
  file(SHA256 ${image_dir}/${file} reference)
  foreach(dir ${WORK}/first/build ${WORK}/second/out/deeper)
    file(SHA256 ${dir}/${file} sum)
    if(NOT sum STREQUAL reference)
      message(FATAL_ERROR "${dir}/${file} differs from ${image_dir}/${file}: the image build is not reproducible")
    endif()
  endforeach()
endforeach()
file(SHA256 ${image_dir}/ddr2init.bin reference)
file(SHA256 ${WORK}/plain/build/ddr2init.bin sum)
if(NOT sum STREQUAL reference)
  message(FATAL_ERROR "${WORK}/plain/build/ddr2init.bin, built without debug information, differs "
                      "from ${image_dir}/ddr2init.bin: the debug flags change the code")
endif()
execute_process(COMMAND ${LLVM_READELF} --sections ${image_dir}/ddr2init.elf
                OUTPUT_VARIABLE sections RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT sections MATCHES "\\.debug_line" OR NOT sections MATCHES "\\.symtab")
  message(FATAL_ERROR "${image_dir}/ddr2init.elf carries no symbols and line tables")
endif()
file(REMOVE_RECURSE ${WORK})
message(STATUS "image: the same bytes from three source and build directories, "
               "and the same .bin without debug information")
