# SPDX-License-Identifier: GPL-3.0-or-later
# cmake -DINPUT=<file> -DOUTPUT=<file.cpp> -DNAME=<name> [-DTERMINATED=OFF] -P EmbedResource.cmake
#
# Writes a C++ source that holds the bytes of INPUT in a file-local array NAME_array, followed by
# one zero byte that NAME_length does not count (none with TERMINATED=OFF, for images), and
# exports NAME_pointer and NAME_length.
foreach (variable INPUT OUTPUT NAME)
    if (NOT DEFINED ${variable})
        message (FATAL_ERROR "EmbedResource.cmake needs -D${variable}=...")
    endif()
endforeach()

file (READ "${INPUT}" hex HEX)
string (LENGTH "${hex}" hexLength)
math (EXPR length "${hexLength} / 2")

# One character literal per byte, sixteen to a line.
string (REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1', " bytes "${hex}")
string (REPEAT "'\\\\x[0-9a-f][0-9a-f]', " 16 row)
string (REGEX REPLACE "(${row})" "\\1\n    " bytes "${bytes}")
string (REPLACE ", \n" ",\n" bytes "${bytes}")

if (DEFINED TERMINATED AND NOT TERMINATED)
    string (REGEX REPLACE ",[ \n]*$" "" bytes "${bytes}")
    set (terminator "")
else()
    set (terminator "'\\0'")
endif()

file (WRITE "${OUTPUT}"
"// Generated from ${INPUT} at build time: edit that file, not this one.
#include \"Binary/Binary.h\"

static const char ${NAME}_array[] = {
    ${bytes}${terminator}
};

const char* ${NAME}_pointer = ${NAME}_array;
const int ${NAME}_length = ${length};
")
