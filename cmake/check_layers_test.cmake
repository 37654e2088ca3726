# Runs check_layers.cmake on small trees of two layers, `low` and `high` (which links `low`), and
# compares its verdict with the expected one.
#
#   cmake -DWORK_DIR=<scratch directory> -P check_layers_test.cmake

cmake_minimum_required(VERSION 3.25)

set(checker ${CMAKE_CURRENT_LIST_DIR}/check_layers.cmake)
set(failures 0)

# kestrix_case(<name> <include line of low/l.cc> <expected output or "">): empty expects a pass.
function(kestrix_case name include expected)
  set(root ${WORK_DIR}/${name}/src)
  file(REMOVE_RECURSE ${WORK_DIR}/${name})
  file(WRITE ${root}/low/l.h "#include <vector>\n")
  file(WRITE ${root}/low/stray.h "\n")
  file(WRITE ${root}/low/l.cc "#include \"low/l.h\"\n${include}\n")
  file(WRITE ${root}/high/h.h "#include \"low/l.h\"\n")
  file(WRITE ${root}/high/h.cc "#include \"high/h.h\"\n  #  include <low/l.h>\n")
  file(WRITE ${WORK_DIR}/${name}/manifest.cmake
       "set(KESTRIX_INCLUDE_ROOT \"${root}\")\n"
       "set(KESTRIX_TARGETS \"low;high\")\n"
       "set(KESTRIX_FILES_low \"${root}/low/l.cc;${root}/low/l.h\")\n"
       "set(KESTRIX_LINKS_low \"low\")\n"
       "set(KESTRIX_FILES_high \"${root}/high/h.cc;${root}/high/h.h\")\n"
       "set(KESTRIX_LINKS_high \"high;low\")\n")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -DMANIFEST=${WORK_DIR}/${name}/manifest.cmake -P ${checker}
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(expected STREQUAL "")
    set(ok FALSE)
    if(result EQUAL 0)
      set(ok TRUE)
    endif()
  else()
    string(FIND "${out}" "${expected}" at)
    set(ok FALSE)
    if(NOT result EQUAL 0 AND at GREATER -1)
      set(ok TRUE)
    endif()
  endif()
  if(NOT ok)
    message("case ${name}: expected '${expected}', exit ${result}, output:\n${out}")
    math(EXPR failures "${failures} + 1")
    set(failures ${failures} PARENT_SCOPE)
  endif()
endfunction()

kestrix_case(downward_and_outside "#include <string>\n#include \"l.h\"" "")
kestrix_case(upward "#include \"high/h.h\"" "low includes high/h.h of high, which low does not link")
kestrix_case(upward_angle "#include <high/h.h>" "low includes high/h.h of high")
kestrix_case(upward_relative "#include \"../high/h.h\"" "low includes ../high/h.h of high")
kestrix_case(unowned "#include \"low/stray.h\"" "includes low/stray.h, which no target lists")

if(failures GREATER 0)
  message(FATAL_ERROR "${failures} case(s) failed")
endif()
