# Prints the newest GLIBC_ symbol version that any ELF file in the given
# folders asks the loader for: the oldest glibc they run with, which the
# runnable file records for its runtime to check before it starts them.
#
#   cmake -DFOLDERS=<folder|folder...> -P glibc-floor.cmake
cmake_minimum_required(VERSION 3.25)

if(NOT DEFINED FOLDERS)
  message(FATAL_ERROR "glibc-floor: FOLDERS is not given")
endif()
find_program(objdump_program objdump REQUIRED)
include("${CMAKE_CURRENT_LIST_DIR}/self-contained/symbol-versions.cmake")

string(REPLACE "|" ";" FOLDERS "${FOLDERS}")
set(elf_files)
foreach(folder IN LISTS FOLDERS)
  file(GLOB_RECURSE files LIST_DIRECTORIES false "${folder}/*")
  foreach(file IN LISTS files)
    if(NOT IS_SYMLINK "${file}")
      file(READ "${file}" magic LIMIT 4 HEX)
      if(magic STREQUAL "7f454c46")
        list(APPEND elf_files "${file}")
      endif()
    endif()
  endforeach()
endforeach()

quillmark_highest_symbol_versions("${objdump_program}" "${elf_files}" glibc glibc_file glibcxx glibcxx_file)
if(glibc STREQUAL "0")
  message(FATAL_ERROR "glibc-floor: no file in ${FOLDERS} needs glibc")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" -E echo "${glibc}")
