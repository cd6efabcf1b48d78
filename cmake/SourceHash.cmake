# cmake -DOUT=<header> -DNAME=<macro> -DFILES=<a;b;...> -P SourceHash.cmake
# Writes a header defining NAME as the SHA-256 of the files' contents; the
# header is left untouched when the hash has not changed.
set(text "")
foreach(file IN LISTS FILES)
  file(READ "${file}" content HEX)
  string(APPEND text "${content}")
endforeach()
string(SHA256 hash "${text}")
set(header "#pragma once\n#define ${NAME} \"${hash}\"\n")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
  if(old STREQUAL header)
    return()
  endif()
endif()
file(WRITE "${OUT}" "${header}")
