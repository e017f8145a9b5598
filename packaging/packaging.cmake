# Install layout (`cmake --install`) and the Debian package (`cpack -G DEB` in the build folder).
include(GNUInstallDirs)

if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/windows/windows.cmake)
  return()
endif()

set(_pkg ${CMAKE_CURRENT_LIST_DIR})
# Whatever the umask of whoever builds the package.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

install(TARGETS tarveno tarveno-cli tarveno-module-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${_pkg}/${TARVENO_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${_pkg}/${TARVENO_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${_pkg}/icons/tarveno.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${_pkg}/icons/tarveno-256.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps RENAME tarveno.png)

# The changelog's top entry must name the version being packaged; Debian wants it compressed,
# without a time stamp, so the package comes out the same on every build.
file(STRINGS ${_pkg}/changelog _top LIMIT_COUNT 1)
string(REGEX MATCH "\\(([^)]+)\\)" _ "${_top}")
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "packaging/changelog: the top entry is ${CMAKE_MATCH_1}, "
                      "the project is ${PROJECT_VERSION}; add an entry for it")
endif()
execute_process(COMMAND gzip -9n -c ${_pkg}/changelog
                OUTPUT_FILE ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz COMMAND_ERROR_IS_FATAL ANY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_pkg}/changelog)
install(FILES ${_pkg}/copyright ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${PROJECT_SOURCE_DIR}/tools/module_sim/README.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME tarveno-module-sim.md)

# Man pages, compressed without a time stamp as Debian wants them.
foreach(_page tarveno.1 tarveno-cli.1)
  execute_process(COMMAND gzip -9n -c ${_pkg}/man/${_page}
                  OUTPUT_FILE ${CMAKE_CURRENT_BINARY_DIR}/${_page}.gz COMMAND_ERROR_IS_FATAL ANY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_pkg}/man/${_page})
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${_page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarveno)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "TARVENO maintainers <maintainers@users.noreply.c-seed-b50c145b.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "set-up and test tool for the TARVENO analog module (MODBUS RTU)")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION [=[
A desktop MODBUS RTU master for the TARVENO 14-channel analog module: it
finds the module on the machine's serial ports, reads its registers once or
by polling and shows them as channel values, writes registers, changes the
module's station address and baud rate, and shows every frame as hex.
Its production test commissions module after module: station and baud given
from a shared counter, every channel judged against a plan, a PDF and HTML
report per module and a record in SQLite or PostgreSQL.

tarveno-module-sim, a simulated module on a pseudo-terminal, is included
for trying the tool without hardware.

Serial ports belong to the dialout group: join it once with
'sudo usermod -aG dialout $USER' and log in again.]=])
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The production test's record is an SQLite file through Qt's driver, a plugin loaded at run
# time that the library scan cannot see; a record shared on a PostgreSQL server needs the other.
# Reports render offscreen without a display.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6sql6-sqlite")
# The window's texts are Chinese.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-cjk, qt6-translations-l10n, libqt6sql6-psql")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
