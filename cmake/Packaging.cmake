# Installation and the Debian package: both programs and their manual pages.
include(GNUInstallDirs)

install(TARGETS tarvik senvol RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT programs)
set(VESK_MAN_PAGES ${PROJECT_SOURCE_DIR}/man/tarvik.1 ${PROJECT_SOURCE_DIR}/man/senvol.1)
install(FILES ${VESK_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT man)

# Debian keeps manual pages gzipped (-n: no name or time stamp, so the bytes
# do not depend on the build). Only the package takes these copies; without
# gzip it takes the plain pages, which man reads as well.
find_program(VESK_GZIP gzip)
set(VESK_PACKAGE_PAGES man)
if(VESK_GZIP)
  set(VESK_MAN_GZ)
  foreach(page IN LISTS VESK_MAN_PAGES)
    get_filename_component(name ${page} NAME)
    set(gz ${CMAKE_CURRENT_BINARY_DIR}/man/${name}.gz)
    add_custom_command(OUTPUT ${gz}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/man
      COMMAND ${VESK_GZIP} -9n -c ${page} > ${gz}
      DEPENDS ${page} VERBATIM)
    list(APPEND VESK_MAN_GZ ${gz})
  endforeach()
  add_custom_target(vesk_man_gz ALL DEPENDS ${VESK_MAN_GZ})
  install(FILES ${VESK_MAN_GZ} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
          COMPONENT man_gz EXCLUDE_FROM_ALL)
  set(VESK_PACKAGE_PAGES man_gz)
endif()

set(VESK_PACKAGE_MAINTAINER "vesk developers <dev@vesk.local>"
    CACHE STRING "Maintainer named in the Debian package")

set(CPACK_PACKAGE_NAME vesk)
set(CPACK_PACKAGE_VENDOR "vesk developers")
set(CPACK_PACKAGE_CONTACT ${VESK_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "convert XML files between windows-1251 and UTF-8")
set(CPACK_GENERATOR DEB)
set(CPACK_STRIP_FILES ON)
# One package: the programs and the pages in their packaged form.
set(CPACK_COMPONENTS_ALL programs ${VESK_PACKAGE_PAGES})
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_DEB_COMPONENT_INSTALL ON)

set(CPACK_DEBIAN_PACKAGE_NAME vesk)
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
