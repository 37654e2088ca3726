# Fails when a file includes a header of the source tree that belongs neither to its own target
# nor to a target that its target links (see layers.cmake).
#
#   cmake -DMANIFEST=<build>/layers/manifest.cmake -P check_layers.cmake
#
# The manifest sets KESTRIX_INCLUDE_ROOT, KESTRIX_TARGETS and, per target T, KESTRIX_FILES_T (the
# files T owns) and KESTRIX_LINKS_T (T and every target it links).

cmake_minimum_required(VERSION 3.25)
include(${MANIFEST})

foreach(target IN LISTS KESTRIX_TARGETS)
  foreach(file IN LISTS KESTRIX_FILES_${target})
    list(APPEND "owners_${file}" ${target})
  endforeach()
endforeach()

set(failures 0)
foreach(target IN LISTS KESTRIX_TARGETS)
  foreach(file IN LISTS KESTRIX_FILES_${target})
    cmake_path(GET file PARENT_PATH dir)
    file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*([<\"])([^>\"]*)[>\"].*" "\\1;\\2" parts
             "${line}")
      list(GET parts 0 form)
      list(GET parts 1 name)
      # As the compiler looks: beside the including file for the quoted form, then the root.
      set(candidates ${KESTRIX_INCLUDE_ROOT}/${name})
      if(form STREQUAL "\"")
        list(PREPEND candidates ${dir}/${name})
      endif()
      set(found "")
      foreach(candidate IN LISTS candidates)
        cmake_path(NORMAL_PATH candidate)
        if(EXISTS ${candidate} AND NOT IS_DIRECTORY ${candidate})
          set(found ${candidate})
          break()
        endif()
      endforeach()
      cmake_path(IS_PREFIX KESTRIX_INCLUDE_ROOT "${found}" NORMALIZE in_root)
      if(NOT found OR NOT in_root)
        continue()
      endif()
      set(owners ${owners_${found}})
      if(NOT owners)
        message("${file}: includes ${name}, which no target lists as its own")
        math(EXPR failures "${failures} + 1")
        continue()
      endif()
      set(linked FALSE)
      foreach(owner IN LISTS owners)
        if(owner IN_LIST KESTRIX_LINKS_${target})
          set(linked TRUE)
        endif()
      endforeach()
      if(NOT linked)
        message(
                "${file}: ${target} includes ${name} of ${owners}, which ${target} does not link")
        math(EXPR failures "${failures} + 1")
      endif()
    endforeach()
  endforeach()
endforeach()

if(failures GREATER 0)
  message(FATAL_ERROR "${failures} include(s) against the layers")
endif()
