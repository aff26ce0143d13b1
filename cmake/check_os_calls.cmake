# cmake -DROOT=<source tree> -P check_os_calls.cmake
# Linux stays in platform/: fails when a product folder includes a system header or calls the
# system directly. Every top folder of ROOT is a product folder except platform/ (the layer that
# may), testsupport/, bench/ and fuzz/ (test and measuring code), hidden folders and build trees;
# below them, tests/ and e2e/ folders hold test code, which may set up its fixtures with the system.
cmake_minimum_required(VERSION 3.25)
if(NOT IS_DIRECTORY "${ROOT}")
  message(FATAL_ERROR "ROOT=${ROOT} is not a folder")
endif()

set(not_product platform testsupport bench fuzz)
# POSIX and Linux headers; the C++ library's own headers (<cstdio>, <filesystem>) are portable.
set(header_pattern "#[ \t]*include[ \t]*<((unistd|fcntl|dirent|dlfcn|pthread|signal|poll|spawn|termios|link|pwd|grp|glob|wordexp|fnmatch|iconv|execinfo|sched|semaphore|mqueue|syscall|libgen|ftw|utime|aio|strings)\\.h|(sys|linux|asm|asm-generic|netinet|arpa|net|bits)/[^>]*)>")
# System calls spelled with the global qualifier, the way this code base calls them.
set(call_names "open|openat|close|read|write|pread|pwrite|preadv|pwritev|lseek|stat|lstat|fstat|statx|access|faccessat|unlink|unlinkat|rename|renameat2|link|linkat|symlink|readlink|realpath|mkdir|rmdir|chmod|fchmod|chown|fchown|truncate|ftruncate|fsync|fdatasync|fcntl|ioctl|dup|dup2|dup3|pipe|pipe2|mmap|munmap|madvise|opendir|readdir|closedir|mkstemp|mkostemp|mkdtemp|fork|vfork|execv|execve|execvp|waitpid|kill|raise|sigaction|signal|getpid|getppid|geteuid|getegid|getuid|chdir|getcwd|umask|dlopen|dlsym|dlclose|posix_spawn|posix_spawnp|posix_fadvise|posix_fallocate|fallocate|sysconf|usleep|nanosleep|clock_gettime|setrlimit|getrlimit|isatty")
set(call_pattern "(^|[^A-Za-z0-9_:])::(${call_names})[ \t]*\\(")

file(GLOB tops LIST_DIRECTORIES true RELATIVE "${ROOT}" "${ROOT}/*")
set(folders)
foreach(top ${tops})
  if(IS_DIRECTORY "${ROOT}/${top}" AND NOT top MATCHES "^\\." AND NOT top IN_LIST not_product
     AND NOT EXISTS "${ROOT}/${top}/CMakeCache.txt")
    list(APPEND folders ${top})
  endif()
endforeach()

set(failures)
set(count 0)
foreach(folder ${folders})
  file(GLOB_RECURSE sources RELATIVE "${ROOT}" "${ROOT}/${folder}/*.c" "${ROOT}/${folder}/*.cc"
       "${ROOT}/${folder}/*.cpp" "${ROOT}/${folder}/*.h" "${ROOT}/${folder}/*.hpp")
  foreach(source ${sources})
    if(source MATCHES "(^|/)(tests|e2e)/")
      continue()
    endif()
    math(EXPR count "${count} + 1")
    file(STRINGS "${ROOT}/${source}" lines REGEX "${header_pattern}|${call_pattern}")
    # A ';' in a line splits it into list items: report the items that hold the match.
    foreach(line ${lines})
      if(line MATCHES "${header_pattern}|${call_pattern}")
        string(STRIP "${line}" line)
        list(APPEND failures "${source}: ${line}")
      endif()
    endforeach()
  endforeach()
endforeach()

list(JOIN failures "\n  " report)
list(JOIN folders " " checked)
if(report)
  message(FATAL_ERROR "System calls outside platform/ (give platform/ a helper and call that):\n  ${report}")
endif()
message(STATUS "no system call outside platform/ in ${count} files of ${checked}")
