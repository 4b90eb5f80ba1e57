# Installing: the program and its device library live together under lib/tamris-monitor; the launcher in bin runs the
# program from a per-user state directory (c_files link, error.txt), never from the user's home.
if(TAMRIS_SANITIZE STREQUAL "")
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

  # Packaging installs what scripts/build.sh --program built; it need not build the tests first.
  set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGE_NAME tamris-monitor)
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_PACKAGE_CONTACT "Tamris Monitor developers <tamris-monitor@localhost>")
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Service program for the Tamris OKFL-310 heat-meter calculator")
  set(CPACK_PACKAGE_DESCRIPTION
      "Live readings, configuration, clock and archives of the OKFL-310 over Modbus RTU (RS-485), with a virtual meter.")
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # Loaded at run time, so dpkg-shlibdeps cannot see them: the window-system plugins, the SVG icon engine and Qt's
  # own texts in Russian.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, libqt6svg6, qt6-translations-l10n")
  set(CPACK_STRIP_FILES ON)
  include(CPack)
endif()
