# Whether a static library optimised at link time can be linked by a target
# that is not: only where its objects also hold machine code (GCC's
# -ffat-lto-objects, Clang's from 17 on) or where the linker reads the
# optimiser's form itself (lld) can the tests and benchmarks link the
# libraries the ordinary way. Tried, not assumed: Clang 14 has no such flag,
# its archives hold bitcode alone, and the default linker cannot read them.
# Sets VESK_FAT_LTO, and VESK_FAT_LTO_OPTIONS for the libraries' objects.
function(vesk_check_fat_lto)
  if(DEFINED CACHE{VESK_FAT_LTO})
    return()
  endif()
  include(CheckCXXCompilerFlag)
  check_cxx_compiler_flag(-ffat-lto-objects VESK_HAVE_FAT_LTO_FLAG)
  set(options "")
  if(VESK_HAVE_FAT_LTO_FLAG)
    set(options -ffat-lto-objects)
  endif()
  set(dir ${CMAKE_BINARY_DIR}/CMakeFiles/vesk-fat-lto)
  file(REMOVE_RECURSE ${dir})
  file(WRITE ${dir}/src/part.cc "int Part(int x) { return x * 3; }\n")
  file(WRITE ${dir}/src/main.cc "int Part(int x);\nint main(int argc, char**) { return Part(argc) - 3; }\n")
  file(WRITE ${dir}/src/CMakeLists.txt "
cmake_minimum_required(VERSION 3.25)
project(fat_lto CXX)
add_library(part STATIC part.cc)
set_property(TARGET part PROPERTY INTERPROCEDURAL_OPTIMIZATION ON)
target_compile_options(part PRIVATE ${options})
add_executable(whole main.cc)
target_link_libraries(whole PRIVATE part)
")
  try_compile(fat PROJECT fat_lto SOURCE_DIR ${dir}/src BINARY_DIR ${dir}/bin
    CMAKE_FLAGS "-DCMAKE_CXX_FLAGS:STRING=${CMAKE_CXX_FLAGS}"
                "-DCMAKE_EXE_LINKER_FLAGS:STRING=${CMAKE_EXE_LINKER_FLAGS}"
                "-DCMAKE_BUILD_TYPE:STRING=${CMAKE_BUILD_TYPE}"
    OUTPUT_VARIABLE output)
  if(fat)
    message(STATUS "Static libraries optimised at link time, linked by a program that is not - yes")
  else()
    message(STATUS "Static libraries optimised at link time, linked by a program that is not - no: "
                   "every target that links them is optimised at link time too")
    file(APPEND ${CMAKE_BINARY_DIR}${CMAKE_FILES_DIRECTORY}/CMakeError.log
         "Linking a non-LTO program against fat LTO objects failed:\n${output}\n")
  endif()
  set(VESK_FAT_LTO ${fat} CACHE INTERNAL "Static libraries keep machine code beside the LTO form")
  set(VESK_FAT_LTO_OPTIONS "${options}" CACHE INTERNAL "Compile options for such libraries")
endfunction()
vesk_check_fat_lto()
