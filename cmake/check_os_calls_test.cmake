# cmake -DWORK=<scratch folder> -P check_os_calls_test.cmake
# The system-call check on small trees: what it must pass (platform/, test code, a build tree) and
# what it must refuse, also in a top folder that no list names.
cmake_minimum_required(VERSION 3.25)
set(checker "${CMAKE_CURRENT_LIST_DIR}/check_os_calls.cmake")

# The allowed places, each with a system call in it.
function(write_allowed root)
  set(call "#include <unistd.h>\nvoid f(const char* p) { ::unlink(p); }\n")
  file(WRITE "${root}/platform/kernel/files.cpp" "${call}")
  file(WRITE "${root}/testsupport/child.h" "${call}")
  file(WRITE "${root}/bench/timing.h" "${call}")
  file(WRITE "${root}/fuzz/support.cpp" "${call}")
  file(WRITE "${root}/movies/tests/fixture.cpp" "${call}")
  file(WRITE "${root}/viewer/e2e/session.cpp" "${call}")
  file(WRITE "${root}/build/CMakeCache.txt" "")
  file(WRITE "${root}/build/generated.cpp" "${call}")
  file(WRITE "${root}/movies/reader.cpp"
       "#include <cstdio>\n#include \"platform/kernel/files.h\"\n"
       "void g(const std::string& p) { ql::deleteFile(p); std::remove(p.c_str()); File::open(p); }\n")
endfunction()

# name | file planted below the root (none: the allowed places alone must pass) | its text, with
# SEMI for ';' (a list separator here)
set(cases
  "clean"
  "call in a new folder|newfolder/deep/inner.cpp|void f(const char* p) { int n = 0SEMI ::unlink(p)SEMI }"
  "system header|movies/reader_extra.h|#include <sys/stat.h>"
  "second call on a line|avitools/x.cpp|int a = 1SEMI int fd = ::open(p, 0)SEMI")

set(failures)
foreach(entry ${cases})
  string(REPLACE "|" ";" fields "${entry}")
  list(LENGTH fields n)
  list(GET fields 0 name)
  string(MAKE_C_IDENTIFIER "${name}" id)
  set(root "${WORK}/${id}")
  file(REMOVE_RECURSE "${root}")
  write_allowed("${root}")
  set(planted "")
  if(n GREATER 2)
    list(GET fields 1 planted)
    list(GET fields 2 text)
    string(REPLACE "SEMI" ";" text "${text}")
  endif()
  if(planted)
    file(WRITE "${root}/${planted}" "${text}\n")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${root} -P ${checker}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(planted)
    if(rc EQUAL 0)
      list(APPEND failures "${name}: the check passed")
    elseif(NOT err MATCHES "${planted}")
      list(APPEND failures "${name}: the report does not name ${planted}:\n${err}")
    elseif(err MATCHES "\n *(platform|testsupport|bench|fuzz|build)/|/(tests|e2e)/")
      list(APPEND failures "${name}: the report names an allowed place:\n${err}")
    endif()
  elseif(NOT rc EQUAL 0)
    list(APPEND failures "${name}: the check failed on allowed places:\n${err}")
  endif()
endforeach()
file(REMOVE_RECURSE "${WORK}")

if(failures)
  string(REPLACE ";" "\n" report "${failures}")
  message(FATAL_ERROR "${report}")
endif()
message(STATUS "the system-call check passes the allowed places and refuses every planted call")
