# SPDX-License-Identifier: GPL-3.0-or-later
# Debian's hardening flags, as dpkg-buildflags gives them to every package with hardening=+all: the
# stack protector, fortified glibc calls, format checks, read-only relocations bound at start
# (relro, now), and position-independent executables; and stack clash protection, which Debian 13
# adds there on amd64 and Debian 12 does not. They apply to everything the build compiles and
# links, the JUCE modules included. The build type keeps its own optimisation and debug flags;
# sanitizer builds go without, as the sanitizers bring their own checks.
#
# Control-flow protection (-fcf-protection, which Debian 13's dpkg-buildflags gives) is whole only
# when every object linked carries the IBT and SHSTK notes; the linker otherwise drops the
# program's mark. It is used where a program linked with it here keeps the mark, and left out
# where the C start files (crt1.o, crti.o) carry no such note, as on Debian 12 and 13.
#
# The paths of the source and build folders are mapped out of what the compiler writes (debug
# information, __FILE__), as Debian's reproducible=+fixfilepath does for a package's own folder:
# tools/package.sh makes the same package, byte for byte, in another folder.

option (QRX_HARDENING "Build with Debian's hardening flags (dpkg-buildflags, hardening=+all)" ON)

if (NOT QRX_HARDENING OR QRX_SANITIZE)
    return()
endif()

find_program (QRX_DPKG_BUILDFLAGS dpkg-buildflags)

if (NOT QRX_DPKG_BUILDFLAGS)
    message (FATAL_ERROR "dpkg-buildflags (Debian package dpkg-dev) gives the hardening flags: install it, or configure with -DQRX_HARDENING=OFF")
endif()

# hardening=+all adds bindnow to the defaults; reproducible=-all leaves out the build-path and date
# flags (dpkg-buildflags maps only the folder it runs in: the two folders are mapped below), and
# -g -O2 are stripped: they are not hardening, and the build type sets its own.
set (buildflagsEnv DEB_BUILD_MAINT_OPTIONS=hardening=+all\ reproducible=-all
    DEB_CFLAGS_MAINT_STRIP=-g\ -O2 DEB_CXXFLAGS_MAINT_STRIP=-g\ -O2)

foreach (kind CPPFLAGS CFLAGS CXXFLAGS LDFLAGS)
    execute_process (COMMAND "${CMAKE_COMMAND}" -E env ${buildflagsEnv} "${QRX_DPKG_BUILDFLAGS}" --get ${kind}
        OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE result)

    if (NOT result EQUAL 0)
        message (FATAL_ERROR "dpkg-buildflags --get ${kind} failed")
    endif()

    separate_arguments (QRX_HARDENING_${kind} UNIX_COMMAND "${flags}")
endforeach()

set (cetCheck "${CMAKE_BINARY_DIR}/CMakeFiles/cf-protection")
file (WRITE "${cetCheck}.cpp" "int main() { return 0; }\n")
execute_process (COMMAND "${CMAKE_CXX_COMPILER}" -fcf-protection "${cetCheck}.cpp" -o "${cetCheck}"
    RESULT_VARIABLE result OUTPUT_QUIET ERROR_QUIET)
set (notes "")
if (result EQUAL 0)
    execute_process (COMMAND readelf -n "${cetCheck}" OUTPUT_VARIABLE notes ERROR_QUIET)
endif()
if (notes MATCHES "IBT" AND notes MATCHES "SHSTK")
    set (QRX_CF_PROTECTION ON CACHE INTERNAL "The toolchain links programs with whole control-flow protection")
    foreach (kind CFLAGS CXXFLAGS)
        if (NOT "-fcf-protection" IN_LIST QRX_HARDENING_${kind})
            list (APPEND QRX_HARDENING_${kind} -fcf-protection)
        endif()
    endforeach()
else()
    set (QRX_CF_PROTECTION OFF CACHE INTERNAL "The toolchain links programs with whole control-flow protection")
    foreach (kind CFLAGS CXXFLAGS)
        list (REMOVE_ITEM QRX_HARDENING_${kind} -fcf-protection -fcf-protection=full)
    endforeach()
endif()

foreach (kind CFLAGS CXXFLAGS)
    if (NOT "-fstack-clash-protection" IN_LIST QRX_HARDENING_${kind})
        list (APPEND QRX_HARDENING_${kind} -fstack-clash-protection)
    endif()
endforeach()

# _FORTIFY_SOURCE needs optimisation: glibc warns about it in a build without (Debug).
foreach (flag IN LISTS QRX_HARDENING_CPPFLAGS)
    if (flag MATCHES "^-D_FORTIFY_SOURCE")
        add_compile_options ("$<$<NOT:$<CONFIG:Debug>>:${flag}>")
    else()
        add_compile_options ("${flag}")
    endif()
endforeach()

foreach (flag IN LISTS QRX_HARDENING_CFLAGS)
    add_compile_options ("$<$<COMPILE_LANGUAGE:C>:${flag}>")
endforeach()

foreach (flag IN LISTS QRX_HARDENING_CXXFLAGS)
    add_compile_options ("$<$<COMPILE_LANGUAGE:CXX>:${flag}>")
endforeach()

add_link_options (${QRX_HARDENING_LDFLAGS})

# The build folder's map comes last: it wins for a build folder inside the source folder.
add_compile_options ("-ffile-prefix-map=${CMAKE_SOURCE_DIR}=." "-ffile-prefix-map=${CMAKE_BINARY_DIR}=build")

# With SOURCE_DATE_EPOCH set when the build is configured (tools/package.sh sets it), __DATE__ and
# __TIME__ (in JUCE's Time::getCompilationDate) are that time, not the compile's. The compiler
# would read the variable itself, but on the command line a new date compiles again, and ccache
# tells the objects of two dates apart even with its time_macros sloppiness.
if (DEFINED ENV{SOURCE_DATE_EPOCH})
    string (TIMESTAMP month "%b" UTC)
    string (TIMESTAMP day "%d" UTC)
    string (TIMESTAMP year "%Y" UTC)
    string (TIMESTAMP time "%H:%M:%S" UTC)
    string (REGEX REPLACE "^0" " " day "${day}")
    add_compile_options (-Wno-builtin-macro-redefined)
    add_compile_definitions ("__DATE__=\"${month} ${day} ${year}\"" "__TIME__=\"${time}\"")
endif()

# Position-independent code everywhere, and -pie on the executables' link.
set (CMAKE_POSITION_INDEPENDENT_CODE ON)
include (CheckPIESupported)
check_pie_supported (LANGUAGES C CXX)
