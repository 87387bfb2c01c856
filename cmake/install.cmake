# install.cmake  What `cmake --install` (`make install`) and the Debian package (`make package`)
# put where. Installed programs find their help file in ../share/trafgram from their own
# folder, so the tree may be installed under any prefix.
include(GNUInstallDirs)
set(TG_HELPER trafgram-rxmode)
set(TG_HELPER_CAPS "cap_net_raw+ep" CACHE STRING
    "File capabilities given to the receive-mode helper when installed as root")
set(TG_HELPER_GROUP trafgram CACHE STRING
    "The group whose members may run the receive-mode helper (created when installed as root)")
# The package's version is the newest entry of its changelog.
file(STRINGS ${CMAKE_SOURCE_DIR}/debian/changelog TG_CHANGELOG_TOP LIMIT_COUNT 1)
string(REGEX MATCH "\\(([^)]+)\\)" _ "${TG_CHANGELOG_TOP}")
set(TG_VERSION ${CMAKE_MATCH_1})

# The icon theme's pictures: the program's own 32x32 icon, each pixel a square.
add_executable(icon_png tools/icon_png.cpp)
target_link_libraries(icon_png PRIVATE tg_system)
set(TG_ICON_SIZES 32 64 128 256)
set(TG_ICON_FILES)
foreach(size IN LISTS TG_ICON_SIZES)
  math(EXPR scale "${size} / 32")
  set(dir ${CMAKE_BINARY_DIR}/icons/${size}x${size}/apps)
  add_custom_command(OUTPUT ${dir}/${TG_APP_ID}.png
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND icon_png ICON_1 ${scale} ${dir}/${TG_APP_ID}.png
    DEPENDS icon_png VERBATIM)
  list(APPEND TG_ICON_FILES ${dir}/${TG_APP_ID}.png)
endforeach()

# Manual pages go compressed, as Debian keeps them.
set(TG_MAN_PAGES trafgram.1 trafgram-stat.1 trafgram-scenario.1 trafgram.ini.5 trafgram-machine.5)
set(TG_MAN_FILES)
foreach(page IN LISTS TG_MAN_PAGES)
  set(out ${CMAKE_BINARY_DIR}/man/${page})
  add_custom_command(OUTPUT ${out}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/docs/man/${page} ${out}
    COMMAND gzip -9nf ${out}
    DEPENDS ${CMAKE_SOURCE_DIR}/docs/man/${page} VERBATIM)
  list(APPEND TG_MAN_FILES ${out}.gz)
endforeach()
# The changelog too, as Debian keeps it: a native package's is changelog.gz.
set(TG_CHANGELOG ${CMAKE_BINARY_DIR}/debian/changelog.gz)
add_custom_command(OUTPUT ${TG_CHANGELOG}
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/debian/changelog ${CMAKE_BINARY_DIR}/debian/changelog
  COMMAND gzip -9nf ${CMAKE_BINARY_DIR}/debian/changelog
  DEPENDS ${CMAKE_SOURCE_DIR}/debian/changelog VERBATIM)
add_custom_target(install_files ALL DEPENDS ${TG_ICON_FILES} ${TG_MAN_FILES} ${TG_CHANGELOG})

install(TARGETS trafgram-stat trafgram-scenario RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES resources/trafgram.hlp DESTINATION ${CMAKE_INSTALL_DATADIR}/trafgram)
foreach(page IN LISTS TG_MAN_PAGES)
  string(REGEX MATCH "[0-9]$" section ${page})
  install(FILES ${CMAKE_BINARY_DIR}/man/${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
endforeach()
# The README with what it links to, in the same places.
install(FILES README.md debian/copyright ${TG_CHANGELOG} DESTINATION ${CMAKE_INSTALL_DOCDIR})
# Why lintian is told to let the static helper be.
install(FILES debian/trafgram.lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
        RENAME trafgram)
install(FILES docs/scenario.md DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)
install(FILES docs/performance.md DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs OPTIONAL)
install(DIRECTORY docs/images DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)
if(TARGET trafgram)
  install(TARGETS trafgram RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES share/${TG_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES share/${TG_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
  foreach(size IN LISTS TG_ICON_SIZES)
    install(FILES ${CMAKE_BINARY_DIR}/icons/${size}x${size}/apps/${TG_APP_ID}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
  endforeach()
endif()
# Only the helper gets a capability, never the program: it is the one small piece that
# needs it. As with the packet-capture tools, only root and the members of the group may
# run it: root:trafgram, mode 0750. An install by root makes the group when it is missing
# and sets owner, mode and capability; an install by someone else, or into a DESTDIR (a
# staged tree, as the package's), leaves the file plain and says so: the package's
# configure step sets them, and a staged tree has no business with this host's groups.
# It goes where the Linux driver looks for it from an installed program, out of the users' path.
set(TG_HELPER_DIR ${CMAKE_INSTALL_LIBEXECDIR}/trafgram)
if(TARGET ${TG_HELPER})
  install(TARGETS ${TG_HELPER} RUNTIME DESTINATION ${TG_HELPER_DIR})
  install(CODE "set(tg_helper \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${TG_HELPER_DIR}/${TG_HELPER}\")
                set(tg_caps \"${TG_HELPER_CAPS}\")
                set(tg_group \"${TG_HELPER_GROUP}\")")
  install(CODE [[
    execute_process(COMMAND id -u OUTPUT_VARIABLE tg_uid OUTPUT_STRIP_TRAILING_WHITESPACE)
    find_program(tg_setcap setcap PATHS /usr/sbin /sbin)
    if(NOT "$ENV{DESTDIR}" STREQUAL "")
      message(STATUS "Staged install: ${tg_helper} stays plain (the package sets its group and ${tg_caps})")
    elseif(NOT tg_uid STREQUAL "0" OR NOT tg_setcap)
      message(STATUS "Not setting ${tg_group}, 0750 and ${tg_caps} on ${tg_helper}: needs root and setcap")
    else()
      execute_process(COMMAND getent group ${tg_group} OUTPUT_QUIET RESULT_VARIABLE tg_rc)
      if(NOT tg_rc EQUAL 0)
        find_program(tg_addgroup addgroup PATHS /usr/sbin /sbin)
        if(tg_addgroup)
          execute_process(COMMAND ${tg_addgroup} --quiet --system ${tg_group} RESULT_VARIABLE tg_rc)
        else()
          execute_process(COMMAND groupadd --system ${tg_group} RESULT_VARIABLE tg_rc)
        endif()
        if(NOT tg_rc EQUAL 0)
          message(FATAL_ERROR "Could not make the system group ${tg_group}")
        endif()
        message(STATUS "Made the system group ${tg_group}: its members may change receive modes")
      endif()
      # Owner and mode first: a change of owner clears a file's capability.
      execute_process(COMMAND chown root:${tg_group} ${tg_helper} RESULT_VARIABLE tg_rc)
      if(NOT tg_rc EQUAL 0)
        message(FATAL_ERROR "chown root:${tg_group} ${tg_helper} failed")
      endif()
      file(CHMOD ${tg_helper} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
           GROUP_READ GROUP_EXECUTE)
      execute_process(COMMAND ${tg_setcap} ${tg_caps} ${tg_helper} RESULT_VARIABLE tg_rc)
      if(NOT tg_rc EQUAL 0)
        message(WARNING "setcap ${tg_caps} ${tg_helper} failed: receive modes 5 and 6 need root")
      endif()
    endif()
  ]])
  # A package cannot carry a file capability nor a group this host may not have: the
  # package's configure step makes the group and sets them. Nothing is undone on removal:
  # the group stays, as system groups do (a new group given its number later would own
  # whatever files still carry it), and the helper's file goes with the package.
  set(TG_HELPER_INSTALLED /usr/${TG_HELPER_DIR}/${TG_HELPER})
  configure_file(${CMAKE_SOURCE_DIR}/debian/postinst.in ${CMAKE_BINARY_DIR}/debian/postinst @ONLY)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/debian/postinst)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME trafgram)
set(CPACK_PACKAGE_VERSION ${TG_VERSION})
# No person's address: the project's own, in a domain reserved for examples.
set(CPACK_PACKAGE_CONTACT "The Trafgram authors <trafgram@users.noreply.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "live traffic grapher for packet drivers")
# Lines of at most 79 characters, as Debian's descriptions have them.
set(CPACK_PACKAGE_DESCRIPTION
    "Trafgram draws, live, the traffic counters of one network interface, in up to
four stacked graphs that scroll as time goes on. It reads them through a DOS
packet driver and the Lanhook resident bridge, on an emulated DOS machine whose
drivers are backed by the kernel's counters, by an SNMP agent's, or simulated.
The package also holds trafgram-stat, a tool that lists the drivers' counters,
and trafgram-scenario, which runs the program from a script on virtual time.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# What the libraries do not tell: the system font is read from a console font, and Qt needs
# its platform plugins to open a window.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "console-setup-linux")
if(TARGET trafgram)
  string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", qt6-qpa-plugins")
endif()
if(TARGET ${TG_HELPER})
  string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", adduser, libcap2-bin")
endif()
include(CPack)

# The install and package tests run cmake --install and cpack on this build.
target_compile_definitions(trafgram_tests PRIVATE
  TG_CMAKE_COMMAND="${CMAKE_COMMAND}" TG_CPACK_COMMAND="${CMAKE_CPACK_COMMAND}"
  TG_INSTALLS_PROGRAM=$<BOOL:$<TARGET_EXISTS:trafgram>>
  TG_INSTALLS_HELPER=$<BOOL:$<TARGET_EXISTS:${TG_HELPER}>> TG_HELPER_PATH="${TG_HELPER_DIR}/${TG_HELPER}"
  TG_HELPER_GROUP="${TG_HELPER_GROUP}" TG_APP_ID="${TG_APP_ID}" TG_VERSION="${TG_VERSION}"
  TG_SANITIZED=$<OR:$<BOOL:${TG_SANITIZE}>,$<BOOL:${TG_FUZZ}>>)
add_dependencies(trafgram_tests install_files)
if(TARGET trafgram)
  add_dependencies(trafgram_tests trafgram trafgram-screenshots)
endif()
target_compile_definitions(trafgram_tests PRIVATE TG_BUILDS_QT=$<BOOL:$<TARGET_EXISTS:trafgram-screenshots>>)
