# Layers that the build enforces.
#
# A target may include a header of the source tree only when the header belongs to the target
# itself or to a target that it links, directly or through others. A target owns the files that
# it lists as sources and, beside each of its .cc files, the header of the same name; a header
# without a .cc of its own is listed among its target's sources. So the link graph is the layer
# diagram, and a header that a lower layer includes from a higher one fails the build instead of
# slipping in unnoticed through the shared include root.
#
# kestrix_check_layers() is called once, after every target exists (the link graph refers to
# targets made in later directories).

# Every target made by the build in `dir` and the directories below it.
function(_kestrix_targets_below dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    _kestrix_targets_below(${sub} below)
    list(APPEND targets ${below})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# `target` and every target of the build that it links, directly or through others.
function(_kestrix_link_closure target out)
  set(closure ${target})
  set(pending ${target})
  while(pending)
    list(POP_FRONT pending current)
    get_target_property(links ${current} LINK_LIBRARIES)
    get_target_property(interface_links ${current} INTERFACE_LINK_LIBRARIES)
    foreach(link IN LISTS links interface_links)
      if(NOT TARGET "${link}" OR "${link}" IN_LIST closure)
        continue()
      endif()
      get_target_property(imported ${link} IMPORTED)
      if(NOT imported)
        list(APPEND closure ${link})
        list(APPEND pending ${link})
      endif()
    endforeach()
  endwhile()
  set(${out} ${closure} PARENT_SCOPE)
endfunction()

# The files of the source tree that `target` owns.
function(_kestrix_owned_files target out)
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  set(owned)
  foreach(source IN LISTS sources)
    if(source MATCHES "\\$<")
      continue()
    endif()
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${source_dir} NORMALIZE)
    # Our own files only: generated code (in the build tree) is exempt.
    cmake_path(IS_PREFIX CMAKE_SOURCE_DIR ${source} NORMALIZE in_tree)
    cmake_path(IS_PREFIX CMAKE_BINARY_DIR ${source} NORMALIZE generated)
    if(NOT in_tree OR generated OR NOT EXISTS ${source})
      continue()
    endif()
    list(APPEND owned ${source})
    if(source MATCHES "\\.cc$")
      string(REGEX REPLACE "\\.cc$" ".h" header ${source})
      if(EXISTS ${header})
        list(APPEND owned ${header})
      endif()
    endif()
  endforeach()
  set(${out} ${owned} PARENT_SCOPE)
endfunction()

function(kestrix_check_layers)
  _kestrix_targets_below(${CMAKE_SOURCE_DIR} targets)
  set(manifest "set(KESTRIX_INCLUDE_ROOT \"${CMAKE_SOURCE_DIR}/src\")\n")
  set(checked_targets)
  set(all_files)
  foreach(target IN LISTS targets)
    _kestrix_owned_files(${target} owned)
    if(NOT owned)
      continue()
    endif()
    _kestrix_link_closure(${target} closure)
    list(APPEND checked_targets ${target})
    list(APPEND all_files ${owned})
    string(APPEND manifest "set(KESTRIX_FILES_${target} \"${owned}\")\n")
    string(APPEND manifest "set(KESTRIX_LINKS_${target} \"${closure}\")\n")
  endforeach()
  string(APPEND manifest "set(KESTRIX_TARGETS \"${checked_targets}\")\n")

  set(manifest_file ${CMAKE_BINARY_DIR}/layers/manifest.cmake)
  set(stamp ${CMAKE_BINARY_DIR}/layers/checked.stamp)
  file(CONFIGURE OUTPUT ${manifest_file} CONTENT "${manifest}" @ONLY)
  list(REMOVE_DUPLICATES all_files)
  add_custom_command(
    OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DMANIFEST=${manifest_file} -P ${CMAKE_SOURCE_DIR}/cmake/check_layers.cmake
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${all_files} ${manifest_file} ${CMAKE_SOURCE_DIR}/cmake/check_layers.cmake
    COMMENT "Checking that every include follows the layers"
    VERBATIM)
  add_custom_target(kestrix_layers ALL DEPENDS ${stamp})
endfunction()
