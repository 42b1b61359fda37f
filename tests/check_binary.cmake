# Checks the compiled library code (run by CTest with cmake -P):
#   OBJECTS  the object files of the library, separated by commas
#   SHARED   a shared library linked from exactly those objects
#   NM, READELF  the toolchain's binutils, for ELF objects
#   OBJDUMP  the toolchain's objdump, for Windows (PE/COFF) objects and
#            DLLs; given instead of READELF
#   SYMBOL_PREFIX  what the compiler puts before a C name in an object
#            (an underscore on 32-bit Windows), empty by default
#   EXPORTS  the names the shared library must export, separated by commas
#            (default: ryn's three)
#   INTERNAL a regular expression for the library's own internal functions
#            (hidden, called from one object to another), empty by default
#   WRITABLE_BYTES  how many bytes of writable data the objects may hold in
#            all (default 0)
# The objects must hold no more writable data than that, refer to no symbol
# that none of them defines and define no function but the exports and the
# internal ones (so the functions call no other routine), and the shared
# library must export exactly the expected functions.  A DLL must also
# import nothing but the system's own DLLs: its start-up code, which MinGW
# links into every DLL, calls KERNEL32 and the C runtime msvcrt; no C++
# runtime and no libgcc.
cmake_minimum_required(VERSION 3.16)

string(REPLACE "," ";" OBJECTS "${OBJECTS}")
if(DEFINED EXPORTS)
  string(REPLACE "," ";" expected_exports "${EXPORTS}")
else()
  set(expected_exports ryn_stats_float_wmean ryn_stats_long_double_wmean ryn_stats_wmean)
endif()
list(SORT expected_exports)
if(NOT DEFINED WRITABLE_BYTES)
  set(WRITABLE_BYTES 0)
endif()
set(failures "")
set(writable 0)
set(writable_sections "")

# The lines a tool prints (ARGN, the command); a failing tool stops the check.
function(tool_lines out_var)
  execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE output RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "${command} failed")
  endif()
  string(REPLACE "\n" ";" output "${output}")
  set(${out_var} "${output}" PARENT_SCOPE)
endfunction()

# The symbols the objects define, which they may refer to from one another.
set(defined_symbols "")
foreach(object IN LISTS OBJECTS)
  tool_lines(lines "${NM}" --defined-only "${object}")
  foreach(line IN LISTS lines)
    if(line MATCHES "^[0-9a-f]+ [A-Za-z] (.+)$")
      list(APPEND defined_symbols "${CMAKE_MATCH_1}")
    endif()
  endforeach()
endforeach()

foreach(object IN LISTS OBJECTS)
  get_filename_component(name "${object}" NAME)

  execute_process(COMMAND "${NM}" -u "${object}"
    OUTPUT_VARIABLE undefined RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${NM} -u ${object} failed")
  endif()
  # The static linker defines the base that position-independent code
  # addresses its own constants from: the GOT's address on 32-bit x86
  # (_GLOBAL_OFFSET_TABLE_), the TOC pointer on 64-bit POWER (.TOC.).
  # Referring to it calls nothing.
  # On Windows a function whose frame is larger than a page probes its
  # stack pages in order, with libgcc's ___chkstk_ms, linked into the DLL.
  string(REGEX REPLACE "[ \t]+U (_GLOBAL_OFFSET_TABLE_|\\.TOC\\.)\n" "" undefined "${undefined}")
  if(OBJDUMP)
    string(REGEX REPLACE "[ \t]*U _*chkstk(_ms)?\n" "" undefined "${undefined}")
  endif()
  string(STRIP "${undefined}" undefined)
  string(REPLACE "\n" ";" undefined_lines "${undefined}")
  set(undefined "")
  foreach(line IN LISTS undefined_lines)
    string(REGEX REPLACE "^[ \t]*U " "" symbol "${line}")
    if(NOT symbol IN_LIST defined_symbols)
      string(APPEND undefined "${line}\n")
    endif()
  endforeach()
  if(undefined)
    string(APPEND failures "${name} refers to symbols it does not define:\n${undefined}\n")
  endif()

  # Nor may a compiler have moved code into a function of its own that the
  # exported functions then call: the only code symbols are the exports and
  # their cold parts.  Not counted: local labels (.L), Arm's and RISC-V's
  # mapping symbols ($x, $t, $d, ...), and 32-bit x86's program-counter
  # thunk, which position-independent code calls for its own address; in
  # a COFF object, the symbols nm lists for the sections themselves (.text,
  # .drectve).
  tool_lines(lines "${NM}" --defined-only "${object}")
  foreach(line IN LISTS lines)
    if(line MATCHES "^[0-9a-f]+ [tTwWi] (.+)$")
      set(symbol "${CMAKE_MATCH_1}")
      string(REGEX REPLACE "\\.cold(\\.[0-9]+)?$" "" base "${symbol}")
      if(SYMBOL_PREFIX)
        string(REGEX REPLACE "^${SYMBOL_PREFIX}" "" base "${base}")
      endif()
      if(INTERNAL AND base MATCHES "${INTERNAL}")
        continue()
      endif()
      if(NOT base IN_LIST expected_exports AND NOT symbol MATCHES "^(\\.L|\\$|__x86\\.get_pc_thunk\\.)"
         AND NOT (OBJDUMP AND symbol MATCHES "^\\.[a-z]+$"))
        string(APPEND failures "${name} holds a function of its own: ${symbol}\n")
      endif()
    endif()
  endforeach()

  if(OBJDUMP)
    # objdump -h: a line "Idx Name Size VMA LMA Offset Align", then the
    # section's flags, READONLY among them unless it is writable.  The
    # .drectve section holds the linker's directives (the exports) and is
    # dropped from the image.
    tool_lines(lines "${OBJDUMP}" -h "${object}")
    set(section "")
    foreach(line IN LISTS lines)
      if(line MATCHES "^ *[0-9]+ +([^ ]+) +([0-9a-f]+) ")
        set(section "${CMAKE_MATCH_1}")
        set(size "${CMAKE_MATCH_2}")
      elseif(section AND line MATCHES "^ +[A-Z]")
        if(line MATCHES "ALLOC" AND NOT line MATCHES "READONLY" AND NOT size MATCHES "^0+$"
           AND NOT section STREQUAL ".drectve")
          math(EXPR writable "${writable} + 0x${size}")
          string(APPEND writable_sections "${name} has writable section ${section} of 0x${size} bytes\n")
        endif()
        set(section "")
      endif()
    endforeach()
  else()
    # Section lines of readelf -S -W: [Nr] Name Type Address Off Size ES Flg ...
    tool_lines(lines "${READELF}" -S -W "${object}")
    foreach(line IN LISTS lines)
      if(line MATCHES "^ *\\[ *[0-9]+\\] +([^ ]+) +[A-Z_0-9]+ +[0-9a-f]+ +[0-9a-f]+ +([0-9a-f]+) +[0-9a-f]+ +([A-Za-z]*)")
        set(section "${CMAKE_MATCH_1}")
        set(size "${CMAKE_MATCH_2}")
        set(flags "${CMAKE_MATCH_3}")
        if(flags MATCHES "W" AND NOT size MATCHES "^0+$")
          math(EXPR writable "${writable} + 0x${size}")
          string(APPEND writable_sections "${name} has writable section ${section} of 0x${size} bytes\n")
        endif()
      endif()
    endforeach()
  endif()
endforeach()

if(writable GREATER WRITABLE_BYTES)
  string(APPEND failures "${writable_sections}(${writable} bytes of writable data, at most ${WRITABLE_BYTES} allowed)\n")
endif()

set(exports "")
if(OBJDUMP)
  # The DLL's export table: the lines "[   0] name" of the name pointer
  # table, and the DLLs it imports from ("DLL Name: KERNEL32.dll").
  tool_lines(lines "${OBJDUMP}" -p "${SHARED}")
  set(in_names OFF)
  foreach(line IN LISTS lines)
    if(line MATCHES "^\\[Ordinal/Name Pointer\\] Table")
      set(in_names ON)
    elseif(in_names AND line MATCHES "^[ \t]+\\[ *[0-9]+\\] +([^ ]+)$")
      list(APPEND exports "${CMAKE_MATCH_1}")
    elseif(in_names)
      set(in_names OFF)
    endif()
    if(line MATCHES "DLL Name: +([^ ]+)$" AND NOT CMAKE_MATCH_1 MATCHES "^(KERNEL32|msvcrt|api-ms-win-crt-[a-z0-9-]+)\\.dll$")
      string(APPEND failures "${SHARED} imports from ${CMAKE_MATCH_1}\n")
    endif()
  endforeach()
else()
  tool_lines(lines "${NM}" -D --defined-only "${SHARED}")
  foreach(line IN LISTS lines)
    if(line MATCHES "^[0-9a-f]* *[A-Za-z] +([^ ]+)$")
      list(APPEND exports "${CMAKE_MATCH_1}")
    endif()
  endforeach()
endif()
list(SORT exports)
if(NOT exports STREQUAL expected_exports)
  string(APPEND failures "${SHARED} exports [${exports}], expected [${expected_exports}]\n")
endif()

if(failures)
  message(FATAL_ERROR "${failures}")
endif()
message(STATUS "objects: ${writable} bytes of writable data, no outside references; exports: ${exports}")
