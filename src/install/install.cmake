# Per-user install: cmake --install build --prefix ~/.local (or scripts/install.sh).
# Puts the programs into PREFIX/bin, where account.dat then lives beside them
# (unless that is a system folder such as /usr/bin), and the menu entry, icons,
# AppStream data and man pages under PREFIX/share. The install
# leaves a list of what it put there, which scripts/install.sh --uninstall reads.
include(GNUInstallDirs)

set(QUILLMERE_HOMEPAGE "https://quillmere.example.org/" CACHE STRING "Project web page (AppStream data)")
set(QUILLMERE_SCREENSHOT_URL "${QUILLMERE_HOMEPAGE}docs/main-window.png"
    CACHE STRING "Web address of the main window's picture, docs/main-window.png (AppStream data)")
set(QUILLMERE_APPSTREAM_ID "org.example.quillmere" CACHE STRING "AppStream component id")

set(_icon_sizes 16 22 24 32 48 64 128 256)
set(_icon_svg ${CMAKE_CURRENT_SOURCE_DIR}/app/icons/quillmere.svg)
set(_icon_out ${CMAKE_CURRENT_BINARY_DIR}/hicolor)
set(_apps_dir ${CMAKE_INSTALL_DATADIR}/applications)
set(_metainfo_dir ${CMAKE_INSTALL_DATADIR}/metainfo)
set(_record_dir ${CMAKE_INSTALL_DATADIR}/quillmere)
set(_man_dir ${CMAKE_INSTALL_MANDIR}/man1)
set(_man_pages ${PROJECT_SOURCE_DIR}/docs/quillmere.1 ${PROJECT_SOURCE_DIR}/docs/quillmere-fetch.1)

# The theme's PNG sizes, drawn from the SVG by the same renderer the program uses.
add_executable(quillmere-render-icons app/icons/render_icons.cpp)
target_link_libraries(quillmere-render-icons PRIVATE Qt6::Gui Qt6::Svg quillmere_warnings)
set(_icon_pngs)
set(_icon_dirs)
foreach(size IN LISTS _icon_sizes)
  list(APPEND _icon_pngs ${_icon_out}/${size}x${size}/apps/quillmere.png)
  list(APPEND _icon_dirs ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
add_custom_command(
  OUTPUT ${_icon_pngs}
  COMMAND quillmere-render-icons ${_icon_svg} ${_icon_out} quillmere ${_icon_sizes}
  DEPENDS quillmere-render-icons ${_icon_svg}
  COMMENT "Drawing the icon at ${_icon_sizes} px"
  VERBATIM)
add_custom_target(quillmere-icons ALL DEPENDS ${_icon_pngs})

configure_file(app/quillmere.metainfo.xml.in ${CMAKE_CURRENT_BINARY_DIR}/${QUILLMERE_APPSTREAM_ID}.metainfo.xml
               @ONLY)

# Every folder the install writes into, so that the uninstall can take away
# again those the install made.
set(_dirs ${CMAKE_INSTALL_BINDIR} ${QUILLMERE_MODULE_DIR} ${_apps_dir} ${_icon_dirs}
          ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps ${_metainfo_dir} ${_man_dir} ${_record_dir})
# And every file, so that the install can refuse to write through a link.
set(_files ${CMAKE_INSTALL_BINDIR}/quillmere ${CMAKE_INSTALL_BINDIR}/quillmere-fetch
           ${QUILLMERE_MODULE_DIR}/quillmere-readable.so ${QUILLMERE_MODULE_DIR}/quillmere-secretstore.so
           ${_apps_dir}/quillmere.desktop
           ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps/quillmere.svg
           ${_metainfo_dir}/${QUILLMERE_APPSTREAM_ID}.metainfo.xml ${_man_dir}/quillmere.1
           ${_man_dir}/quillmere-fetch.1 ${_record_dir}/installed)
foreach(dir IN LISTS _icon_dirs)
  list(APPEND _files ${dir}/quillmere.png)
endforeach()
install(CODE "set(QUILLMERE_INSTALL_DIRS \"${_dirs}\")\nset(QUILLMERE_INSTALL_FILES \"${_files}\")
set(QUILLMERE_RECORD \"${_record_dir}/installed\")")
install(SCRIPT install/begin.cmake)

install(TARGETS quillmere quillmere-fetch RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The readable view's decoding and the secret store, opened by the programs when first needed.
install(TARGETS quillmere_readable_module quillmere_secretstore_module LIBRARY DESTINATION ${QUILLMERE_MODULE_DIR})

# Exec names the installed program by its full path: PREFIX/bin need not be on
# the desktop session's PATH. The prefix is known only at install time.
install(CODE "set(QUILLMERE_DESKTOP_IN \"${CMAKE_CURRENT_SOURCE_DIR}/app/quillmere.desktop.in\")
set(QUILLMERE_DESKTOP_OUT \"${CMAKE_CURRENT_BINARY_DIR}/install-time/quillmere.desktop\")
set(QUILLMERE_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
set(QUILLMERE_APPS_DIR \"${_apps_dir}\")")
install(SCRIPT install/desktop-entry.cmake)

foreach(size IN LISTS _icon_sizes)
  install(FILES ${_icon_out}/${size}x${size}/apps/quillmere.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
install(FILES ${_icon_svg} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${QUILLMERE_APPSTREAM_ID}.metainfo.xml DESTINATION ${_metainfo_dir})
# man finds PREFIX/share/man through PREFIX/bin on the PATH.
install(FILES ${_man_pages} DESTINATION ${_man_dir})

install(SCRIPT install/end.cmake)
