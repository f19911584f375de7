# cmake -DOBJDUMP=... -DBUILD_DIR=... -P CheckWindowsImports.cmake
# Fails when a program or library of the Windows build (bin/, tests/,
# windows-service/) imports a DLL other than Windows' own (and, for the
# programs built on the client library's C interface, vrclient.dll): the
# runtime DLLs of mingw-w64 (libstdc++, libgcc, libwinpthread) above all.
# Everything is linked statically (cmake/toolchain-mingw-w64.cmake): under
# WINEDEBUG=-all a program whose DLL is missing exits with 53 and says
# nothing, and the installed folder must run without the compiler's DLLs.
cmake_minimum_required(VERSION 3.25)
file(GLOB_RECURSE files LIST_DIRECTORIES false
  ${BUILD_DIR}/bin/*.exe ${BUILD_DIR}/bin/*.dll
  ${BUILD_DIR}/tests/*.exe ${BUILD_DIR}/tests/*.dll
  ${BUILD_DIR}/windows-service/*.exe ${BUILD_DIR}/windows-service/*.dll)
list(FILTER files EXCLUDE REGEX "/CMakeFiles/")
# The service itself must be among them, or this looked in the wrong place.
if(NOT "${BUILD_DIR}/bin/ZIDoviviv.exe" IN_LIST files)
  message(FATAL_ERROR "no bin/ZIDoviviv.exe in ${BUILD_DIR}: not the Windows build folder?")
endif()

set(foreign)
foreach(exe ${files})
  execute_process(COMMAND ${OBJDUMP} -p ${exe} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} -p ${exe} failed (${rc})")
  endif()
  string(REGEX MATCHALL "DLL Name: [^\r\n]+" lines "${dump}")
  if(NOT lines)
    message(FATAL_ERROR "no imported DLL found in ${exe}: not a Windows executable?")
  endif()
  foreach(line ${lines})
    string(REPLACE "DLL Name: " "" dll "${line}")
    string(TOLOWER "${dll}" dll)
    # Windows' own DLLs, and the client library's, which this build makes
    # and ships (sdk\) for the programs built on its C interface.
    if(dll STREQUAL "vrclient.dll" AND EXISTS "${BUILD_DIR}/bin/vrclient.dll")
      continue()
    endif()
    if(NOT dll MATCHES "^(kernel32|user32|advapi32|ws2_32|msvcrt|ole32|shell32|rpcrt4|dbghelp|winmm|bcrypt|api-ms-win-[a-z0-9-]+)\\.dll$")
      file(RELATIVE_PATH rel ${BUILD_DIR} ${exe})
      list(APPEND foreign "${rel}: ${dll}")
    endif()
  endforeach()
endforeach()
list(LENGTH files count)
if(foreign)
  list(JOIN foreign "\n  " text)
  message(FATAL_ERROR "DLLs that Windows does not ship are needed:\n  ${text}")
endif()
message(STATUS "${count} programs and libraries import Windows' own DLLs only (and vrclient.dll)")
