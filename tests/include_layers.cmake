# Above the session nothing reaches the link layers (phy, mw) directly;
# everything goes through the session and the register model, whose headers
# carry what the layers above need. Both programs take their link objects
# from the session's helper; the window's main window alone includes the
# middleware, as it owns the system object. Run as:
# cmake -DSOURCE_DIR=<src> -P include_layers.cmake
cmake_minimum_required(VERSION 3.16)

set(entry_points app/main_window.cpp)
set(violations "")
foreach(folder app cli api recorder)
  file(GLOB_RECURSE files RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/${folder}/*.h ${SOURCE_DIR}/${folder}/*.cpp)
  foreach(f IN LISTS files)
    if(f IN_LIST entry_points)
      continue()
    endif()
    file(STRINGS ${SOURCE_DIR}/${f} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<](phy|mw)/")
    foreach(line IN LISTS lines)
      string(STRIP "${line}" line)
      list(APPEND violations "${f}: ${line}")
    endforeach()
  endforeach()
endforeach()

# The recorder sits below the endpoint and the programs and draws nothing:
# the window's recorder and bkl52x-cli record both drive it.
set(recorder_violations "")
file(GLOB_RECURSE files RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/recorder/*.h ${SOURCE_DIR}/recorder/*.cpp)
foreach(f IN LISTS files)
  file(STRINGS ${SOURCE_DIR}/${f} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<](api/|app/|cli/|QtWidgets|QtGui|QWidget|QPixmap)")
  foreach(line IN LISTS lines)
    string(STRIP "${line}" line)
    list(APPEND recorder_violations "${f}: ${line}")
  endforeach()
endforeach()

if(violations)
  list(JOIN violations "\n  " text)
  message(FATAL_ERROR "link layers included above the session:\n  ${text}")
endif()
if(recorder_violations)
  list(JOIN recorder_violations "\n  " text)
  message(FATAL_ERROR "the recorder includes the layers above it or widgets:\n  ${text}")
endif()
message(STATUS "no link layer included above the session outside the main window")
message(STATUS "the recorder includes neither the endpoint, the programs nor widgets")
