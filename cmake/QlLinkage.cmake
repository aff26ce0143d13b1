# Link hygiene checked on the built files: ql_linkage_test(<name> FORBID <regex> TARGETS <target>...)
# adds a test, Linkage.<name>, that fails when `ldd` of one of the targets lists a library whose
# name matches the regex (ldd follows NEEDED recursively, so indirect links count too).
function(ql_linkage_test name)
  if(NOT QL_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(L "" "FORBID" "TARGETS" ${ARGN})
  set(files)
  foreach(target ${L_TARGETS})
    list(APPEND files $<TARGET_FILE:${target}>)
  endforeach()
  string(REPLACE ";" "|" files "${files}")
  add_test(NAME Linkage.${name}
    COMMAND ${CMAKE_COMMAND} "-DFILES=${files}" "-DFORBID=${L_FORBID}"
            -P ${PROJECT_SOURCE_DIR}/cmake/check_linkage.cmake)
endfunction()

# ql_process_lifetime(<target>...): libraries that hold process-lifetime state
# (platform/base/neverdestroyed.h) are never unmapped, not even by a dlclose, so that what they
# never destroy, and the threads running their code, stay valid until the process ends.
function(ql_process_lifetime)
  foreach(target ${ARGN})
    target_link_options(${target} PRIVATE LINKER:-z,nodelete)
  endforeach()
endfunction()
