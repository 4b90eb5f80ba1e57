# Installing: the program and its device library live together under lib/tamris-monitor; the launcher in bin runs the
# program from a per-user state directory (c_files link, error.txt), never from the user's home.
if(TAMRIS_SANITIZE STREQUAL "")
  # The Debian changelog's newest entry gives the package's revision, its maintainer and its date; its upstream
  # version must be the project's.
  set(changelog ${CMAKE_CURRENT_SOURCE_DIR}/packaging/changelog)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${changelog})
  file(STRINGS ${changelog} head LIMIT_COUNT 1)
  if(NOT head MATCHES "^tamris-monitor \\(([^)-]+)-([^)]+)\\) ")
    message(FATAL_ERROR "packaging/changelog: the first line is not \"tamris-monitor (VERSION-REVISION) ...\"")
  endif()
  if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
    message(FATAL_ERROR "packaging/changelog's newest entry is ${CMAKE_MATCH_1}, the project is ${PROJECT_VERSION}")
  endif()
  set(TAMRIS_DEBIAN_REVISION ${CMAKE_MATCH_2})
  file(STRINGS ${changelog} trailer REGEX "^ -- " LIMIT_COUNT 1)
  if(NOT trailer MATCHES "^ -- (.+ <[^>]+>)  ((Mon|Tue|Wed|Thu|Fri|Sat|Sun), ([0-9]+) ([A-Z][a-z][a-z]) ([0-9]+) .+)$")
    message(FATAL_ERROR "packaging/changelog: no \" -- NAME <MAIL>  DATE\" line ends the newest entry")
  endif()
  set(TAMRIS_MAINTAINER "${CMAKE_MATCH_1}")
  set(TAMRIS_RELEASE_DATE "${CMAKE_MATCH_2}")
  set(day ${CMAKE_MATCH_4})
  set(year ${CMAKE_MATCH_6})
  set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  list(FIND months "${CMAKE_MATCH_5}" month)
  math(EXPR month "${month} + 1")
  string(REGEX REPLACE "^(.)$" "0\\1" month "${month}")
  string(REGEX REPLACE "^(.)$" "0\\1" day "${day}")
  # The metainfo's release date, YYYY-MM-DD.
  set(TAMRIS_RELEASE_DAY "${year}-${month}-${day}")

  set(docdir share/doc/tamris-monitor)
  set(metainfo_id io.github.tamris_monitor.tamris_monitor)
  execute_process(COMMAND gzip -9n INPUT_FILE ${changelog} OUTPUT_FILE ${CMAKE_BINARY_DIR}/changelog.Debian.gz
    COMMAND_ERROR_IS_FATAL ANY)
  configure_file(packaging/tamris-monitor.metainfo.xml.in ${CMAKE_BINARY_DIR}/${metainfo_id}.metainfo.xml @ONLY)

  install(TARGETS tamris-monitor RUNTIME DESTINATION lib/tamris-monitor)
  install(TARGETS main LIBRARY DESTINATION lib/tamris-monitor/c_files)
  install(TARGETS tamris-sim RUNTIME DESTINATION bin)
  # The headless companion finds the device library from its own place: ../lib/tamris-monitor/c_files/main.so.
  install(TARGETS tamris-cli RUNTIME DESTINATION bin)
  # One completion for both programs, under each name, where bash-completion loads it when the name is first typed.
  foreach(program tamris-cli tamris-sim)
    install(FILES packaging/bash-completion/tamris DESTINATION share/bash-completion/completions RENAME ${program})
  endforeach()
  install(PROGRAMS packaging/tamris-monitor.sh DESTINATION bin RENAME tamris-monitor)
  install(FILES packaging/tamris-monitor.desktop DESTINATION share/applications)
  install(FILES packaging/tamris-monitor.svg DESTINATION share/icons/hicolor/scalable/apps)
  install(FILES ${CMAKE_BINARY_DIR}/${metainfo_id}.metainfo.xml DESTINATION share/metainfo)
  install(FILES packaging/copyright DESTINATION ${docdir})
  install(FILES ${CMAKE_BINARY_DIR}/changelog.Debian.gz DESTINATION ${docdir})
  install(FILES packaging/lintian-overrides DESTINATION share/lintian/overrides RENAME tamris-monitor)

  # Man pages from the built programs' --help and --version, made when the package is (help2man is needed only
  # there). Every program is tried, then a program that does not answer both stops the package, each one named.
  install(CODE "set(tamris_man_failed \"\")")
  set(man_pages "")
  foreach(page
      "tamris-monitor|service program for the OKFL-310 heat-meter calculator"
      "tamris-cli|archives and settings of many OKFL-310 heat meters from the command line"
      "tamris-sim|virtual OKFL-310 heat meter serving Modbus RTU")
    string(REPLACE "|" ";" page "${page}")
    list(GET page 0 program)
    list(GET page 1 what)
    set(out ${CMAKE_BINARY_DIR}/man/${program}.1.gz)
    list(APPEND man_pages ${out})
    install(CODE "execute_process(COMMAND \"${CMAKE_CURRENT_SOURCE_DIR}/packaging/man_page.sh\"
        \"$<TARGET_FILE:${program}>\" \"${what}\" \"${PROJECT_VERSION}\" \"${TAMRIS_RELEASE_DATE}\" \"${out}\"
        RESULT_VARIABLE status)
      if(NOT status EQUAL 0)
        list(APPEND tamris_man_failed ${program})
      endif()")
  endforeach()
  install(CODE "if(tamris_man_failed)
      list(JOIN tamris_man_failed \", \" names)
      message(FATAL_ERROR \"No man page could be made for \${names} (see above): no package\")
    endif()")
  install(FILES ${man_pages} DESTINATION share/man/man1)

  # Packaging installs what scripts/build.sh --program built; it need not build the tests first.
  set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGE_NAME tamris-monitor)
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_DEBIAN_PACKAGE_RELEASE ${TAMRIS_DEBIAN_REVISION})
  set(CPACK_PACKAGE_CONTACT "${TAMRIS_MAINTAINER}")
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "service program for the OKFL-310 heat-meter calculator")
  # Lines within the 80 columns Debian's tools show. Read here: CPack would escape the file's apostrophes for XML.
  file(READ packaging/description CPACK_PACKAGE_DESCRIPTION)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/packaging/description)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # Loaded at run time, so dpkg-shlibdeps cannot see them: the window-system plugins, the SVG icon engine, Qt's own
  # texts in Russian and the SQLite driver of the archive store (every collect, export and the archives tab). The
  # PostgreSQL driver serves only a store on PostgreSQL.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, libqt6svg6, qt6-translations-l10n, libqt6sql6-sqlite")
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libqt6sql6-psql")
  set(CPACK_STRIP_FILES ON)
  include(CPack)
endif()
