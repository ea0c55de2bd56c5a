# Installs the two programs with what a Linux desktop expects beside them (menu entry, icons,
# AppStream data, manual pages, bash completion) and packs them into one Debian package:
# cmake --build build --target package. The client simulator is a test tool and stays out.
if(NOT TARGET orvane-recorder OR NOT TARGET orvane-records)
  return()
endif()

include(GNUInstallDirs)
# The desktop id matches the recorder's name on the session bus.
set(ORVANE_APP_ID org.orvane_recorder.Recorder)
set(ORVANE_PACKAGE_NAME orvane-recorder)
set(resources ${PROJECT_SOURCE_DIR}/resources)

install(TARGETS orvane-recorder orvane-records RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${resources}/${ORVANE_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${resources}/${ORVANE_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(DIRECTORY ${resources}/icons/hicolor DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)
install(FILES ${resources}/icons/${ORVANE_APP_ID}.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${resources}/completions/orvane-records
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)

# Manual pages and the Debian changelog are installed compressed, without a time stamp in the gzip
# header, so that equal sources make equal packages.
set(compressed)
foreach(source ${PROJECT_SOURCE_DIR}/docs/man/orvane-recorder.1 ${PROJECT_SOURCE_DIR}/docs/man/orvane-records.1
               ${resources}/package/changelog)
  get_filename_component(name ${source} NAME)
  set(output ${CMAKE_BINARY_DIR}/package-files/${name}.gz)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/package-files
    COMMAND gzip -9 -n -c ${source} > ${output}
    DEPENDS ${source} VERBATIM)
  list(APPEND compressed ${output})
endforeach()
add_custom_target(orvane_package_files ALL DEPENDS ${compressed})
install(FILES ${CMAKE_BINARY_DIR}/package-files/orvane-recorder.1.gz ${CMAKE_BINARY_DIR}/package-files/orvane-records.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_BINARY_DIR}/package-files/changelog.gz ${resources}/package/copyright
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${ORVANE_PACKAGE_NAME})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${ORVANE_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Orvane Recorder developers")
set(CPACK_PACKAGE_CONTACT "Orvane Recorder developers <packages@orvane-recorder.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "call recorder for chat clients on the desktop")
# Debian's extended description: lines of at most 80 characters.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "Orvane Recorder runs beside a chat client that speaks the Skype desktop API"
  "on the session bus, follows every call and saves it as a WAV or MP3"
  "recording: one file with both voices, two channels, or one file per side."
  "Every recording keeps its handles, duration, start time, colour flag and"
  "remark inside the file. The command-line tool orvane-records lists, tags"
  "and saves recordings.")
set(CPACK_PACKAGE_INSTALL_DIRECTORY ${ORVANE_PACKAGE_NAME})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${ORVANE_WEB_HOST})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The file manager is opened and recordings are played through xdg-open where no desktop service answers.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils")
include(CPack)
