# Every source file under src/ is named in its folder's CMakeLists.txt: the
# lists are written out, so a file added without its line would be left out
# of the build without a word (or, for a header, out of the IDE's view).
# Run as: cmake -DSOURCE_DIR=<src> -P source_lists.cmake
cmake_minimum_required(VERSION 3.16)

set(missing "")
file(GLOB folders LIST_DIRECTORIES true RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/*)
foreach(folder IN LISTS folders)
  if(NOT IS_DIRECTORY ${SOURCE_DIR}/${folder})
    continue()
  endif()
  file(READ ${SOURCE_DIR}/${folder}/CMakeLists.txt listing)
  # Words of the listing, one per line, so that a name is matched whole.
  string(REGEX REPLACE "[ \t\r\n()]+" "\n" words "\n${listing}\n")
  file(GLOB_RECURSE files RELATIVE ${SOURCE_DIR}/${folder} ${SOURCE_DIR}/${folder}/*.h ${SOURCE_DIR}/${folder}/*.cpp)
  foreach(f IN LISTS files)
    string(FIND "${words}" "\n${f}\n" at)
    if(at EQUAL -1)
      list(APPEND missing "src/${folder}/${f}")
    endif()
  endforeach()
endforeach()

if(missing)
  list(JOIN missing "\n  " text)
  message(FATAL_ERROR "not named in their folder's CMakeLists.txt:\n  ${text}")
endif()
message(STATUS "every source file under src/ is named in its folder's CMakeLists.txt")
