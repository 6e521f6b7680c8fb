# SPDX-License-Identifier: GPL-3.0-or-later
# Makes the Debian package of one model with debhelper, from a build and a folder of update files.
# Included by the build's generated packaging/MakePackage.cmake, which sets the build's settings;
# run as
#     cmake -D QRX_UPDATE_FILES=FOLDER [-D QRX_PACKAGE_DIR=OUT] [-D QRX_PACKAGE_FOR_TESTING=ON] -P BUILD-DIR/packaging/MakePackage.cmake
#
# 1. Stages the update files: copies of regular files in a folder of its own (stage-update-files.sh
#    says what it refuses), and checks the copies with qrx-upd-tool: what is checked is what ships.
# 2. Refuses the placeholders of the build's defaults (test USB IDs, maintainer, application id)
#    and a build without the update files' licence, unless QRX_PACKAGE_FOR_TESTING is ON.
# 3. Writes a debhelper source tree for the model (debian/ from packaging/debian, files/ with the
#    program and what is made for the model), runs dpkg-buildpackage -b in it, and puts the
#    package, its -dbgsym package, .buildinfo and .changes in QRX_PACKAGE_DIR (BUILD-DIR/packages).
#
# The package's date (its changelog's, every file's in it, its manual page's) is SOURCE_DATE_EPOCH,
# or else the time of the source's last commit: the same source makes the same package.

if (NOT QRX_UPDATE_FILES)
    message (FATAL_ERROR "No update files: give their folder with -D QRX_UPDATE_FILES=FOLDER")
endif()

get_filename_component (folder "${QRX_UPDATE_FILES}" ABSOLUTE)

# Text as XML character data.
function (qrx_xml_text text out)
    string (REPLACE "&" "&amp;" text "${text}")
    string (REPLACE "<" "&lt;" text "${text}")
    string (REPLACE ">" "&gt;" text "${text}")
    set (${out} "${text}" PARENT_SCOPE)
endfunction()

# Lines of text indented, so that message() leaves them as they are instead of wrapping them.
function (qrx_indent text out)
    string (STRIP "${text}" text)
    string (REPLACE "\n" "\n  " text "  ${text}")
    set (${out} "${text}" PARENT_SCOPE)
endfunction()

if (NOT IS_DIRECTORY "${folder}")
    message (FATAL_ERROR "${folder} is not a folder of update files")
endif()

if (NOT QRX_PACKAGE_DIR)
    set (QRX_PACKAGE_DIR "${buildDir}/packages")
endif()

get_filename_component (packageDir "${QRX_PACKAGE_DIR}" ABSOLUTE)
set (packagingDir "${CMAKE_CURRENT_LIST_DIR}")
set (work "${packageDir}/work")
file (REMOVE_RECURSE "${work}")
file (MAKE_DIRECTORY "${work}")

# 1. The update files, staged and checked.
set (staged "${work}/update-files")
execute_process (COMMAND "${packagingDir}/stage-update-files.sh" "${folder}" "${staged}"
    RESULT_VARIABLE result ERROR_VARIABLE problems)

if (NOT result EQUAL 0)
    qrx_indent ("${problems}" problems)
    message (FATAL_ERROR "${folder} cannot be packed as it is:\n${problems}")
endif()

execute_process (COMMAND "${updTool}" check --summary "${staged}"
    RESULT_VARIABLE result OUTPUT_VARIABLE summary ERROR_VARIABLE problems OUTPUT_STRIP_TRAILING_WHITESPACE)

if (NOT result EQUAL 0)
    qrx_indent ("${problems}" problems)
    message (FATAL_ERROR "${folder} holds no set of update files to ship (qrx-upd-tool check ${folder} says why):\n${problems}")
endif()

# "QRX-A7 1.23 QXA7MAIN.UPD QXA7USB.UPD"
separate_arguments (summary UNIX_COMMAND "${summary}")
list (POP_FRONT summary model version)
set (files ${summary})
string (REGEX REPLACE "^QRX-" "" modelWord "${model}")
string (TOLOWER "${modelWord}" modelLower)

list (FIND productIds "${modelWord}" index)
math (EXPR index "${index} + 1")
list (GET productIds ${index} productId)
list (GET testProductIds ${index} testProductId)

# 2. Placeholders.
set (placeholders "")

if (vendorId STREQUAL testVendorId)
    list (APPEND placeholders "QRX_USB_VENDOR_ID is 0x${vendorId}, the test vendor")
endif()

if (productId STREQUAL testProductId)
    list (APPEND placeholders "QRX_USB_PRODUCT_ID_${modelWord} is 0x${productId}, the ${model}'s test ID")
endif()

if (appId STREQUAL placeholderAppId)
    list (APPEND placeholders "QRX_APP_ID is the placeholder ${appId}")
endif()

if (maintainer STREQUAL placeholderMaintainer)
    list (APPEND placeholders "QRX_PACKAGE_MAINTAINER is the placeholder ${maintainer}")
endif()

if (homepage STREQUAL placeholderHomepage)
    list (APPEND placeholders "QRX_HOMEPAGE is the placeholder ${homepage}")
endif()

if (developer STREQUAL placeholderDeveloper)
    list (APPEND placeholders "QRX_DEVELOPER is the placeholder ${developer}")
endif()

if (firmwareLicense STREQUAL "")
    list (APPEND placeholders "QRX_FIRMWARE_LICENSE is not set: the short name of the update files' licence")
endif()

if (firmwareLicenseFile STREQUAL "")
    list (APPEND placeholders "QRX_FIRMWARE_LICENSE_FILE is not set: the text of the update files' licence")
endif()

if (firmwareCopyright STREQUAL "")
    list (APPEND placeholders "QRX_FIRMWARE_COPYRIGHT is not set: the update files' copyright holder")
endif()

if (placeholders AND NOT QRX_PACKAGE_FOR_TESTING)
    list (JOIN placeholders "\n" placeholders)
    qrx_indent ("${placeholders}" placeholders)
    message (FATAL_ERROR "A package to ship needs the maker's own settings, and this build has placeholders:\n"
        "${placeholders}\n"
        "Configure the build with the maker's values (tools/package.sh FOLDER -DQRX_USB_VENDOR_ID=0x... "
        "-DQRX_USB_PRODUCT_ID_${modelWord}=0x... -DQRX_APP_ID=... -DQRX_PACKAGE_MAINTAINER=... -DQRX_HOMEPAGE=... -DQRX_DEVELOPER=... "
        "-DQRX_FIRMWARE_LICENSE=... -DQRX_FIRMWARE_LICENSE_FILE=... -DQRX_FIRMWARE_COPYRIGHT=...), "
        "or make a package for testing only (tools/package.sh --for-testing, or -D QRX_PACKAGE_FOR_TESTING=ON).")
endif()

if (NOT maintainer MATCHES "^[^<>]*[^<> ] <[^<> ]+@[^<> ]+>$")
    message (FATAL_ERROR "QRX_PACKAGE_MAINTAINER must read \"Name <address>\", not \"${maintainer}\"")
endif()

if (NOT homepage MATCHES "^https?://[^ <>\"]+$")
    message (FATAL_ERROR "QRX_HOMEPAGE must be a web address such as https://example.com/updater, not \"${homepage}\"")
endif()

if (developer STREQUAL "" OR developer MATCHES "[<>&]")
    message (FATAL_ERROR "QRX_DEVELOPER must be the maker's name, without <, > or &, not \"${developer}\"")
endif()

if (NOT appId MATCHES "^[A-Za-z][A-Za-z0-9_]*(\\.[A-Za-z][A-Za-z0-9_]*)+$")
    message (FATAL_ERROR "QRX_APP_ID must be a reverse-DNS id such as com.example.updater, not \"${appId}\"")
endif()

if (NOT release MATCHES "^[0-9A-Za-z.+~]+$")
    message (FATAL_ERROR "QRX_PACKAGE_RELEASE must be a Debian revision such as 1, not \"${release}\"")
endif()

# The update files' licence for the copyright file: its short name, and its text as the lines of a
# field (each indented by a space, an empty line as " .").
if (firmwareLicense STREQUAL "" OR firmwareLicenseFile STREQUAL "" OR firmwareCopyright STREQUAL "")
    set (firmwareLicense "TESTING-ONLY")
    set (firmwareCopyright "none given: this package was made for testing only")
    set (firmwareLicenseText " This package was made for testing only (tools/package.sh --for-testing): the
 controller's maker gave no licence for its update files. It must not be
 distributed.")
else()
    if (NOT firmwareLicense MATCHES "^[A-Za-z0-9][A-Za-z0-9.+_-]*$")
        message (FATAL_ERROR "QRX_FIRMWARE_LICENSE must be a licence's short name in one word, "
            "such as QRX-Firmware-License, not \"${firmwareLicense}\"")
    endif()

    if (NOT EXISTS "${firmwareLicenseFile}" OR IS_DIRECTORY "${firmwareLicenseFile}")
        message (FATAL_ERROR "QRX_FIRMWARE_LICENSE_FILE: ${firmwareLicenseFile} is not a file with the licence's text")
    endif()

    file (READ "${firmwareLicenseFile}" text)
    string (REPLACE "\r\n" "\n" text "${text}")
    string (REGEX REPLACE "[ \t]+\n" "\n" text "${text}")
    string (REGEX REPLACE "^\n+" "" text "${text}")
    string (REGEX REPLACE "[ \t\n]+$" "" text "${text}")
    string (REGEX REPLACE "\n\n+" "\n\n" text "${text}")

    if (text STREQUAL "")
        message (FATAL_ERROR "QRX_FIRMWARE_LICENSE_FILE: ${firmwareLicenseFile} is empty")
    endif()

    string (REPLACE "\n" "\n " text " ${text}")
    string (REPLACE "\n \n" "\n .\n" firmwareLicenseText "${text}")
endif()

# Firmware goes in Debian's non-free-firmware component unless its licence is free.
if (firmwareFree)
    set (section "utils")
else()
    set (section "non-free-firmware/utils")
endif()

# The package's date (above), for dpkg-buildpackage and help2man too.
if (NOT DEFINED ENV{SOURCE_DATE_EPOCH})
    execute_process (COMMAND git log -1 --format=%ct WORKING_DIRECTORY "${sourceDir}"
        RESULT_VARIABLE result OUTPUT_VARIABLE commitTime ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)

    if (NOT result EQUAL 0 OR NOT commitTime MATCHES "^[0-9]+$")
        message (FATAL_ERROR "The package's date is SOURCE_DATE_EPOCH, or else the time of the last commit "
            "in ${sourceDir}, which git cannot tell: set SOURCE_DATE_EPOCH to the release's time in seconds since 1970")
    endif()

    set (ENV{SOURCE_DATE_EPOCH} "${commitTime}")
elseif (NOT "$ENV{SOURCE_DATE_EPOCH}" MATCHES "^[0-9]+$")
    message (FATAL_ERROR "SOURCE_DATE_EPOCH must be seconds since 1970, not \"$ENV{SOURCE_DATE_EPOCH}\"")
endif()

find_program (help2man help2man)

if (NOT help2man)
    message (FATAL_ERROR "help2man writes the manual page, and it is not installed: tools/install-deps.sh package")
endif()

# The JUCE source package that the program links statically, named in Built-Using as the licence asks.
execute_process (COMMAND dpkg-query -W [=[-f=${source:Package} (= ${source:Version})]=] juce-modules-source
    RESULT_VARIABLE result OUTPUT_VARIABLE builtUsing ERROR_QUIET)

if (NOT result EQUAL 0 OR builtUsing STREQUAL "")
    message (FATAL_ERROR "The program links Debian's JUCE, whose package juce-modules-source is not installed")
endif()

# The licences of that JUCE for the copyright file. Debian 12's JUCE 7: packaging/debian/copyright-juce7.
# Debian 13's JUCE 8 is under the AGPL-3, and juce_graphics holds HarfBuzz (MIT) and SheenBidi
# (Apache-2.0): their paragraphs and licence texts as the JUCE package's own copyright file gives them.
string (REGEX MATCH "\\(= ([0-9]+)\\." juceVersion "${builtUsing}")
set (juceMajor "${CMAKE_MATCH_1}")

# The paragraph that begins with firstLine: a License line inside a Files paragraph is not one.
function (copyrightParagraph text firstLine outVar)
    string (FIND "${text}" "\n\n${firstLine}\n" start)

    if (start LESS 0)
        message (FATAL_ERROR "The copyright file of juce-modules-source has no paragraph \"${firstLine}\"")
    endif()

    math (EXPR start "${start} + 2")
    string (SUBSTRING "${text}" ${start} -1 rest)
    string (FIND "${rest}" "\n\n" end)
    string (SUBSTRING "${rest}" 0 ${end} paragraph)
    set (${outVar} "${paragraph}\n" PARENT_SCOPE)
endfunction()

if (juceMajor STREQUAL "")
    message (FATAL_ERROR "No JUCE version in \"${builtUsing}\"")
elseif (juceMajor LESS 8)
    file (READ "${packagingDir}/debian/copyright-juce7" juceParagraphs)
else()
    file (READ "/usr/share/doc/juce-modules-source/copyright" juceCopyright)
    copyrightParagraph ("${juceCopyright}" "Files: *" modules)
    string (REPLACE "Files: *\n" "Files: JUCE/modules/*\n" juceParagraphs "${modules}")

    foreach (files "modules/juce_graphics/fonts/harfbuzz/*" "modules/juce_graphics/unicode/sheenbidi/*")
        copyrightParagraph ("${juceCopyright}" "Files: ${files}" paragraph)
        string (APPEND juceParagraphs "\nFiles: JUCE/${files}\n")
        string (REPLACE "Files: ${files}\n" "" paragraph "${paragraph}")
        string (APPEND juceParagraphs "${paragraph}")
    endforeach()

    foreach (licence AGPL-3 MIT~old Apache-2.0)
        copyrightParagraph ("${juceCopyright}" "License: ${licence}" paragraph)
        string (APPEND juceParagraphs "\n${paragraph}")
    endforeach()
endif()

# 3. The debhelper source tree.
set (package "qrx-updater-${modelLower}")
set (componentId "${appId}.${modelLower}")
# The release it was built on, in its version: a package built on Debian 13 needs that release's C
# and C++ libraries, and one archive can hold both builds (1.23-1~deb12, 1.23-1~deb13).
cmake_host_system_information (RESULT distribution QUERY DISTRIB_ID)
cmake_host_system_information (RESULT distributionVersion QUERY DISTRIB_VERSION_ID)

if (NOT distribution STREQUAL "debian" OR NOT distributionVersion MATCHES "^[0-9]+$")
    message (FATAL_ERROR "Packages are made on Debian 12 or 13, not on \"${distribution} ${distributionVersion}\"")
endif()

set (debianVersion "${version}-${release}~deb${distributionVersion}")
# debhelper installs udev rules under /lib on Debian 12 and under /usr/lib from Debian 13 on.
if (distributionVersion LESS 13)
    set (udevRulesDir "/lib/udev/rules.d")
else()
    set (udevRulesDir "/usr/lib/udev/rules.d")
endif()
string (REPLACE "-" "\\-" udevRulesDir "${udevRulesDir}")
string (TOUPPER "${vendorId}" vendorIdUpper)
string (TOUPPER "${productId}" productIdUpper)
string (REGEX REPLACE "^/" "" installPath "${installDir}")
# SOURCE_DATE_EPOCH's time, which string (TIMESTAMP) takes.
string (TIMESTAMP date "%a, %d %b %Y %H:%M:%S +0000" UTC)
string (TIMESTAMP day "%Y-%m-%d" UTC)
list (JOIN files ", " fileNames)
set (distribution "stable")
set (testingNote "")

if (placeholders)
    set (distribution "UNRELEASED")
    set (testingNote "\n .\n This package is made for testing only: the build's placeholders were kept.")
endif()

set (source "${work}/${package}")
set (debian "${source}/debian")
file (MAKE_DIRECTORY "${source}/files")

foreach (name control changelog copyright)
    configure_file ("${packagingDir}/debian/${name}.in" "${debian}/${name}" @ONLY)
endforeach()

file (COPY "${packagingDir}/debian/rules" DESTINATION "${debian}")
file (COPY_FILE "${packagingDir}/debian/postinst" "${debian}/${package}.postinst")
file (COPY_FILE "${packagingDir}/debian/postrm" "${debian}/${package}.postrm")

# The lintian tags that do not apply, each with its reason.
set (overrides "")

if (installDir MATCHES "^/opt/")
    string (APPEND overrides "# The install layout chose ${installDir}: the program finds its update files beside itself.
${package}: dir-or-file-in-opt
")
endif()

# Words of the translations (App/Binary/texts) that Debian 12's lintian takes for misspellings in
# the program. Debian 13's lintian finds none there, and reports an override it does not need.
set (foreignWords German Programm Program Spanish posible possible Italian possibile possible)

while (foreignWords AND distributionVersion LESS 13)
    list (POP_FRONT foreignWords language word correction)
    string (APPEND overrides "# \"${word}\" is ${language}, from the program's ${language} texts.
${package}: spelling-error-in-binary ${word} ${correction} [${installPath}/QRXUpdateProgram]
")
endwhile()

file (WRITE "${debian}/${package}.lintian-overrides" "${overrides}")

# The udev rule: the build's, with the rule of this model only.
file (STRINGS "${udevRule}" ruleLines)
set (rule "")

foreach (line IN LISTS ruleLines)
    string (FIND "${line}" "ATTRS{idVendor}==\"${vendorId}\", ATTRS{idProduct}==\"${productId}\"" at)

    if (line MATCHES "^#" OR at GREATER_EQUAL 0)
        string (APPEND rule "${line}\n")
    endif()
endforeach()

file (WRITE "${debian}/${package}.qrx-controllers.udev" "${rule}")

# The desktop entry's name and comment, and the AppStream name and summary, in each of the
# program's languages: the model with the title, and the introduction of the ready view.
include ("${packagingDir}/TextItem.cmake")
set (IDS_TITLE 5)         # the numbers of App/Common/includes.h
set (IDS_UPDATE_INTRO 14) # "%s": the model
set (languages english - french fr german de spanish es italian it dutch nl russian ru portuguese pt
    simplified_chinese zh_CN traditional_chinese zh_TW korean ko japanese ja)
set (names "")
set (comments "")
set (xmlNames "")
set (xmlSummaries "")

while (languages)
    list (POP_FRONT languages table locale)
    qrx_text_item ("${sourceDir}/App/Binary/texts/${table}.txt" ${IDS_TITLE} title)
    qrx_text_item ("${sourceDir}/App/Binary/texts/${table}.txt" ${IDS_UPDATE_INTRO} intro)
    string (REPLACE "%s" "${model}" intro "${intro}")
    # AppStream's summaries end without a full stop.
    string (REGEX REPLACE "(\\.|。)$" "" summary "${intro}")
    qrx_xml_text ("${model} ${title}" xmlName)
    qrx_xml_text ("${summary}" summary)

    if (locale STREQUAL "-")
        set (key "")
        set (lang "")
    else()
        set (key "[${locale}]")
        set (lang " xml:lang=\"${locale}\"")
    endif()

    string (APPEND names "Name${key}=${model} ${title}\n")
    string (APPEND comments "Comment${key}=${intro}\n")
    string (APPEND xmlNames "  <name${lang}>${xmlName}</name>\n")
    string (APPEND xmlSummaries "  <summary${lang}>${summary}</summary>\n")
endwhile()

string (STRIP "${names}" names)
string (STRIP "${comments}" comments)
configure_file ("${packagingDir}/qrx-updater.desktop.in" "${source}/files/${componentId}.desktop" @ONLY)

string (REGEX REPLACE "\n$" "" names "${xmlNames}")
string (REGEX REPLACE "\n$" "" summaries "${xmlSummaries}")
# The developer: AppStream 1.0 (Debian 13) has <developer> with an id, which 0.16 (Debian 12)
# does not know, and deprecates 0.16's <developer_name>.
string (REGEX MATCH "^[^.]+\\.[^.]+" developerId "${appId}")
if (distributionVersion LESS 13)
    set (developerElement "<developer_name>${developer}</developer_name>")
else()
    set (developerElement "<developer id=\"${developerId}\">\n    <name>${developer}</name>\n  </developer>")
endif()
configure_file ("${packagingDir}/qrx-updater.metainfo.xml.in" "${source}/files/${componentId}.metainfo.xml" @ONLY)

file (COPY_FILE "${packagingDir}/qrx-updater.svg" "${source}/files/${componentId}.svg")
file (COPY_FILE "${program}" "${source}/files/QRXUpdateProgram")

set (install "files/QRXUpdateProgram ${installPath}\n")

foreach (file IN LISTS files)
    file (COPY_FILE "${staged}/${file}" "${source}/files/${file}")
    string (APPEND install "files/${file} ${installPath}\n")
endforeach()

# The manual page, from what the packaged program answers to --help and --version, with the
# sections that --help lacks from the include file. help2man runs the program it is given through
# the shell, unquoted: it gets the script by a name without the folder, whose path may hold a
# space or another character that the shell would take for its own.
configure_file ("${packagingDir}/qrx-updater.h2m.in" "${work}/qrx-updater.h2m" @ONLY)
execute_process (COMMAND "${CMAKE_COMMAND}" -E env "QRX_PROGRAM=${source}/files/QRXUpdateProgram"
        "${help2man}" --no-info --section=1 "--include=${work}/qrx-updater.h2m"
        "--output=${source}/files/qrx-updater.1" ./help2man-program.sh
    WORKING_DIRECTORY "${packagingDir}" RESULT_VARIABLE result)

if (NOT result EQUAL 0)
    message (FATAL_ERROR "help2man could not write the manual page from the program's --help and --version")
endif()

string (APPEND install "files/${componentId}.desktop usr/share/applications\n"
    "files/${componentId}.metainfo.xml usr/share/metainfo\n"
    "files/${componentId}.svg usr/share/icons/hicolor/scalable/apps\n")
file (WRITE "${debian}/${package}.install" "${install}")
file (WRITE "${debian}/${package}.links" "${installPath}/QRXUpdateProgram usr/bin/qrx-updater\n")
file (WRITE "${debian}/${package}.manpages" "files/qrx-updater.1\n")

execute_process (COMMAND dpkg-buildpackage --build=binary --no-sign
    WORKING_DIRECTORY "${source}" RESULT_VARIABLE result)

if (NOT result EQUAL 0)
    message (FATAL_ERROR "dpkg-buildpackage failed in ${source}")
endif()

file (GLOB made "${work}/*.deb" "${work}/*.buildinfo" "${work}/*.changes")

foreach (file IN LISTS made)
    get_filename_component (name "${file}" NAME)
    file (RENAME "${file}" "${packageDir}/${name}")
endforeach()

file (REMOVE_RECURSE "${work}")
message (STATUS "Made ${packageDir}/${package}_${debianVersion}_*.deb")
