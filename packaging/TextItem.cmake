# SPDX-License-Identifier: GPL-3.0-or-later
# qrx_text_item (path index out): the text of item `index` in the ":STR" section of one of the
# program's text tables (App/Binary/texts), as the program reads it. Only plain quoted texts
# without escapes are taken: the names that go into the desktop entry are such texts.
function (qrx_text_item path index out)
    file (STRINGS "${path}" lines ENCODING UTF-8)
    set (inSection FALSE)
    set (number 0)

    foreach (line IN LISTS lines)
        string (REGEX REPLACE "\r$" "" line "${line}")

        if (line STREQUAL "" OR line MATCHES "^#")
            continue()
        endif()

        if (line MATCHES "^:")
            if (line MATCHES "EOF")
                break()
            elseif (line MATCHES "FONT_MAC|LANG")
                set (inSection FALSE)
            elseif (line MATCHES "STR")
                set (inSection TRUE)
            else()
                set (inSection FALSE)
            endif()

            continue()
        endif()

        if (inSection)
            if (number EQUAL index)
                if (NOT line MATCHES "^[^\"]*\"([^\"\\\\]*)\"")
                    message (FATAL_ERROR "${path}: item ${index} is not a plain quoted text")
                endif()

                set (${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
                return()
            endif()

            math (EXPR number "${number} + 1")
        endif()
    endforeach()

    message (FATAL_ERROR "${path} has no item ${index}")
endfunction()
