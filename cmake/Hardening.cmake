# SPDX-License-Identifier: GPL-3.0-or-later
# Debian's hardening flags, as dpkg-buildflags gives them to every package with hardening=+all: the
# stack protector, fortified glibc calls, format checks, read-only relocations bound at start
# (relro, now), and position-independent executables. They apply to everything the build compiles
# and links, the JUCE modules included. The build type keeps its own optimisation and debug flags;
# sanitizer builds go without, as the sanitizers bring their own checks.

option (QRX_HARDENING "Build with Debian's hardening flags (dpkg-buildflags, hardening=+all)" ON)

if (NOT QRX_HARDENING OR QRX_SANITIZE)
    return()
endif()

find_program (QRX_DPKG_BUILDFLAGS dpkg-buildflags)

if (NOT QRX_DPKG_BUILDFLAGS)
    message (FATAL_ERROR "dpkg-buildflags (Debian package dpkg-dev) gives the hardening flags: install it, or configure with -DQRX_HARDENING=OFF")
endif()

# hardening=+all adds bindnow to the defaults; reproducible=-all leaves out the build-path and date
# flags, and -g -O2 are stripped: they are not hardening, and the build type sets its own.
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

# Position-independent code everywhere, and -pie on the executables' link.
set (CMAKE_POSITION_INDEPENDENT_CODE ON)
include (CheckPIESupported)
check_pie_supported (LANGUAGES C CXX)
