# ql_asan_operators(<out-var>): an object file holding AddressSanitizer's operator new and delete
# from clang's runtime, renamed to ql_asan_new, ql_asan_delete_array_sized, ... so that a program
# replacing the global operators can still hand them the work (testsupport/alloc_failure.cpp).
# <out-var> receives the object's path, to be listed among a target's sources.
function(ql_asan_operators out)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "QL_SANITIZE builds with clang (scripts/test --sanitize): its ASan runtime is used")
  endif()
  # Older clang names the runtime after the processor; newer keeps it in a folder per target.
  execute_process(
    COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libclang_rt.asan_cxx-${CMAKE_SYSTEM_PROCESSOR}.a
    OUTPUT_VARIABLE runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT EXISTS "${runtime}")
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-runtime-dir
      OUTPUT_VARIABLE runtimeDir OUTPUT_STRIP_TRAILING_WHITESPACE)
    set(runtime ${runtimeDir}/libclang_rt.asan_cxx.a)
  endif()
  set(member asan_new_delete.cpp.o)
  execute_process(COMMAND ${CMAKE_AR} t ${runtime} OUTPUT_VARIABLE members RESULT_VARIABLE listed)
  string(FIND "${members}" "${member}" at)
  if(NOT EXISTS "${runtime}" OR NOT listed EQUAL 0 OR at EQUAL -1)
    message(FATAL_ERROR "${runtime} holds no ${member}: the sanitizer's new and delete cannot be found")
  endif()

  # Itanium names of the twenty operators and the names they get.
  set(renames
    _Znwm ql_asan_new
    _Znam ql_asan_new_array
    _ZnwmSt11align_val_t ql_asan_new_aligned
    _ZnamSt11align_val_t ql_asan_new_array_aligned
    _ZnwmRKSt9nothrow_t ql_asan_new_nothrow
    _ZnamRKSt9nothrow_t ql_asan_new_array_nothrow
    _ZnwmSt11align_val_tRKSt9nothrow_t ql_asan_new_aligned_nothrow
    _ZnamSt11align_val_tRKSt9nothrow_t ql_asan_new_array_aligned_nothrow
    _ZdlPv ql_asan_delete
    _ZdaPv ql_asan_delete_array
    _ZdlPvm ql_asan_delete_sized
    _ZdaPvm ql_asan_delete_array_sized
    _ZdlPvSt11align_val_t ql_asan_delete_aligned
    _ZdaPvSt11align_val_t ql_asan_delete_array_aligned
    _ZdlPvmSt11align_val_t ql_asan_delete_sized_aligned
    _ZdaPvmSt11align_val_t ql_asan_delete_array_sized_aligned
    _ZdlPvRKSt9nothrow_t ql_asan_delete_nothrow
    _ZdaPvRKSt9nothrow_t ql_asan_delete_array_nothrow
    _ZdlPvSt11align_val_tRKSt9nothrow_t ql_asan_delete_aligned_nothrow
    _ZdaPvSt11align_val_tRKSt9nothrow_t ql_asan_delete_array_aligned_nothrow)
  set(map "")
  list(LENGTH renames count)
  math(EXPR last "${count} - 1")
  foreach(i RANGE 0 ${last} 2)
    math(EXPR j "${i} + 1")
    list(GET renames ${i} from)
    list(GET renames ${j} to)
    string(APPEND map "${from} ${to}\n")
  endforeach()
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/asan_operators)
  file(MAKE_DIRECTORY ${dir})
  file(WRITE ${dir}/renames.txt "${map}")

  set(object ${dir}/asan_operators.o)
  add_custom_command(OUTPUT ${object}
    COMMAND ${CMAKE_AR} x ${runtime} ${member}
    COMMAND ${CMAKE_OBJCOPY} --redefine-syms=${dir}/renames.txt ${member} ${object}
    DEPENDS ${runtime} ${dir}/renames.txt
    WORKING_DIRECTORY ${dir}
    COMMENT "Renaming AddressSanitizer's new and delete"
    VERBATIM)
  set_source_files_properties(${object} PROPERTIES EXTERNAL_OBJECT TRUE GENERATED TRUE)
  set(${out} ${object} PARENT_SCOPE)
endfunction()
