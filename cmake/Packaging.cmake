# Installation and the packages: on Linux the programs and their manual pages
# and the Debian package (cpack -G DEB); for Windows the ZIP archive of the
# programs with LICENSE and README.txt (cpack -G ZIP).
include(GNUInstallDirs)

# The version is project(VERSION) alone. CHANGELOG holds one entry per
# released version, newest first: that entry must be this version, and its
# date and signer are the date of the pages and the package's maintainer.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${PROJECT_SOURCE_DIR}/CHANGELOG ${PROJECT_SOURCE_DIR}/LICENSE)
file(STRINGS ${PROJECT_SOURCE_DIR}/CHANGELOG vesk_entry_heads REGEX "^[a-z]")
file(STRINGS ${PROJECT_SOURCE_DIR}/CHANGELOG vesk_entry_trailers REGEX "^ -- ")
list(GET vesk_entry_heads 0 vesk_head)
list(GET vesk_entry_trailers 0 vesk_trailer)
if(NOT vesk_head MATCHES "^${PROJECT_NAME} \\(([^)]*)\\)" OR
   NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "CHANGELOG: the newest entry, \"${vesk_head}\", is not version ${PROJECT_VERSION}")
endif()
if(NOT vesk_trailer MATCHES "^ -- ([^<]+ <[^>]+>)  [A-Z][a-z][a-z], ([0-9]+) ([A-Z][a-z][a-z]) ([0-9]+) ")
  message(FATAL_ERROR "CHANGELOG: no signer and date in \"${vesk_trailer}\"")
endif()
set(vesk_signer "${CMAKE_MATCH_1}")
set(vesk_months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
list(FIND vesk_months ${CMAKE_MATCH_3} vesk_month)
math(EXPR vesk_month "${vesk_month} + 101")
math(EXPR vesk_day "${CMAKE_MATCH_2} + 100")
string(SUBSTRING ${vesk_month} 1 2 vesk_month)
string(SUBSTRING ${vesk_day} 1 2 vesk_day)
set(VESK_RELEASE_DATE ${CMAKE_MATCH_4}-${vesk_month}-${vesk_day})

set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VENDOR "vesk developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "convert XML files between windows-1251 and UTF-8")
set(CPACK_STRIP_FILES ON)
# Not the umask of whoever builds: the modes a package must have.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

if(WIN32)
  # Everything at the top of the archive's one folder, text files with CR LF
  # for Notepad, README.txt with a byte order mark so it shows as UTF-8.
  install(TARGETS tarvik senvol RUNTIME DESTINATION .)
  string(ASCII 239 187 191 VESK_BOM)
  configure_file(${PROJECT_SOURCE_DIR}/LICENSE LICENSE @ONLY NEWLINE_STYLE CRLF)
  configure_file(${PROJECT_SOURCE_DIR}/windows/README.txt README.txt @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/LICENSE ${CMAKE_CURRENT_BINARY_DIR}/README.txt
          DESTINATION .)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(vesk_windows win64)
  else()
    set(vesk_windows win32)
  endif()
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-${vesk_windows})
  include(CPack)
  return()
endif()

install(TARGETS tarvik senvol RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT programs)
# Stripped (by cpack, or install --strip) as Debian strips its own programs:
# the compilers' version notes go too.
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    foreach(program tarvik senvol)
      execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/\${program}\"
        COMMAND_ERROR_IS_FATAL ANY)
    endforeach()
  endif()" COMPONENT programs)

# The pages from their templates, with the release's version and date filled
# in: build/man/ holds them as they are installed.
set(VESK_MAN_PAGES)
foreach(name tarvik.1 senvol.1)
  configure_file(${PROJECT_SOURCE_DIR}/man/${name}.in man/${name} @ONLY)
  list(APPEND VESK_MAN_PAGES ${CMAKE_CURRENT_BINARY_DIR}/man/${name})
endforeach()
install(FILES ${VESK_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT man)

# The Debian package's own forms: gzipped pages and changelog (-9n: the most
# compression, no name or time stamp, so the bytes do not depend on the
# build), and the licence in Debian's machine-readable copyright format.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE vesk_license)
if(NOT vesk_license MATCHES "^Copyright \\(c\\) ([^\n]+)\n\n(.+[^\n])\n*$")
  message(FATAL_ERROR "LICENSE does not begin with its copyright line and a blank line")
endif()
set(vesk_copyright "${CMAKE_MATCH_1}")
string(REPLACE "\n\n" "\n.\n" vesk_license "${CMAKE_MATCH_2}")
string(REPLACE "\n" "\n " vesk_license " ${vesk_license}")
file(CONFIGURE OUTPUT debian/copyright @ONLY CONTENT
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: ${PROJECT_NAME}

Files: *
Copyright: ${vesk_copyright}
License: Expat
${vesk_license}
")

find_program(VESK_GZIP gzip REQUIRED)
set(vesk_gzipped)
foreach(file IN LISTS VESK_MAN_PAGES ITEMS ${PROJECT_SOURCE_DIR}/CHANGELOG)
  get_filename_component(name ${file} NAME)
  set(gz ${CMAKE_CURRENT_BINARY_DIR}/debian/${name}.gz)
  add_custom_command(OUTPUT ${gz}
    COMMAND ${VESK_GZIP} -9n -c ${file} > ${gz}
    DEPENDS ${file} VERBATIM)
  list(APPEND vesk_gzipped ${gz})
endforeach()
add_custom_target(vesk_debian_files ALL DEPENDS ${vesk_gzipped})
list(POP_BACK vesk_gzipped vesk_changelog_gz)
install(FILES ${vesk_gzipped} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
        COMPONENT debian EXCLUDE_FROM_ALL)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/debian/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR}
        COMPONENT debian EXCLUDE_FROM_ALL)
install(FILES ${vesk_changelog_gz} DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME changelog.gz
        COMPONENT debian EXCLUDE_FROM_ALL)

set(VESK_PACKAGE_MAINTAINER "${vesk_signer}"
    CACHE STRING "Maintainer named in the Debian package")

set(CPACK_PACKAGE_CONTACT ${VESK_PACKAGE_MAINTAINER})
set(CPACK_GENERATOR DEB)
# One package: the programs and the Debian forms of the pages and documents.
set(CPACK_COMPONENTS_ALL programs debian)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_DEB_COMPONENT_INSTALL ON)

set(CPACK_DEBIAN_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${VESK_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# CPack puts the summary above this text by itself.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "tarvik converts an XML file written in windows-1251 into UTF-8 with
a byte order mark and rewrites its encoding declaration to UTF-8; senvol
converts a UTF-8 XML file back into windows-1251 and rewrites the
declaration to windows-1251. Both work line by line, end every line with
CR LF, never change their input, and report a failure with one line on
standard error and exit status 1.")
# dpkg-shlibdeps works out the run-time libraries from the programs themselves.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

include(CPack)
