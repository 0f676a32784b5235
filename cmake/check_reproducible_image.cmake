# Builds the flash image twice, from two copies of firmware/ at different
# paths into different build directories, with the build's own tools and
# flags, and requires both to be byte for byte the image the build made.
#   cmake -DSETTINGS=<build>/image/image_settings.cmake -DSOURCE=<repo>/firmware
#         -DWORK=<dir> -DIMAGE=<build>/image/ddr2init.bin -P check_reproducible_image.cmake
cmake_policy(SET CMP0057 NEW)  # if(IN_LIST)
include(${SETTINGS})

function(build_image tag src_dir out_dir)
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
    execute_process(COMMAND ${IMAGE_CXX} ${IMAGE_COMPILE_FLAGS} ${unit_flags} -I${src_dir}/include
                            -c ${src_dir}/${rel} -o ${obj}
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

build_image(first ${WORK}/first/src ${WORK}/first/build)
build_image(second ${WORK}/second/elsewhere/firmware-copy ${WORK}/second/out/deeper)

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
file(REMOVE_RECURSE ${WORK})
message(STATUS "image: the same bytes from three source and build directories")
