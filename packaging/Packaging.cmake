# What "cmake --install" puts where, and the Debian package made from it by
# CPack (scripts/package.sh runs it). Included last by the top-level list, so
# that every program is known here.

include(GNUInstallDirs)

set(ORVELIN_PACKAGE orvelin)
# The Debian revision of the package of this version: raise it for a package
# that changes while the program's version stays; back to 1 with a new version.
set(ORVELIN_PACKAGE_REVISION 1)
set(ORVELIN_DEB_VERSION ${PROJECT_VERSION}-${ORVELIN_PACKAGE_REVISION})
set(ORVELIN_MAINTAINER "Orvelin developers <orvelin@example.org>"
    CACHE STRING "Maintainer field of the Debian package")
# The sizes of the freedesktop "hicolor" theme that the icon is drawn at.
set(ORVELIN_ICON_SIZES 16 22 24 32 48 64 128 256)

set(pkg_dir ${PROJECT_SOURCE_DIR}/packaging)
set(gen_dir ${PROJECT_BINARY_DIR}/packaging)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
find_program(GZIP_PROGRAM gzip REQUIRED)

# The programs.
set(programs orvelin zirsim zirctl)
install(TARGETS ${programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The icon, drawn by the program's own code at each theme size.
add_executable(iconwriter ${pkg_dir}/iconwriter.cpp)
target_link_libraries(iconwriter PRIVATE orvelin_app)
set(icons)
foreach(size IN LISTS ORVELIN_ICON_SIZES)
  set(icon ${gen_dir}/icons/${size}x${size}/apps/${ORVELIN_PACKAGE}.png)
  list(APPEND icons ${icon})
  install(FILES ${icon} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
add_custom_command(OUTPUT ${icons}
    COMMAND iconwriter ${gen_dir}/icons ${ORVELIN_PACKAGE} ${ORVELIN_ICON_SIZES}
    COMMENT "Drawing the icon"
    VERBATIM)

# A manual page for each program, carrying the version, compressed as Debian
# wants them: gzip -9 without the name and time stamp, so that the same page
# gives the same bytes.
# The English pages, and the Czech ones (packaging/man/cs/), which man shows
# under a Czech locale, as the program speaks.
set(manpages)
foreach(language IN ITEMS "" cs)
  set(pages)
  foreach(program IN LISTS programs)
    set(page ${gen_dir}/man/${language}/${program}.1)
    configure_file(${pkg_dir}/man/${language}/${program}.1.in ${page} @ONLY)
    add_custom_command(OUTPUT ${page}.gz
        COMMAND ${GZIP_PROGRAM} -9nkf ${page}
        DEPENDS ${page}
        VERBATIM)
    list(APPEND pages ${page}.gz)
  endforeach()
  list(APPEND manpages ${pages})
  install(FILES ${pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/${language}/man1)
endforeach()

# The changelog of the package. Its newest entry has to be this version's.
file(STRINGS ${pkg_dir}/changelog changelog_head LIMIT_COUNT 1)
if(NOT changelog_head MATCHES "^${ORVELIN_PACKAGE} \\(${ORVELIN_DEB_VERSION}\\) ")
  message(WARNING "packaging/changelog starts with \"${changelog_head}\": "
                  "add an entry for ${ORVELIN_DEB_VERSION} at its top before making the package.")
endif()
configure_file(${pkg_dir}/changelog ${gen_dir}/doc/changelog.Debian COPYONLY)
add_custom_command(OUTPUT ${gen_dir}/doc/changelog.Debian.gz
    COMMAND ${GZIP_PROGRAM} -9nkf ${gen_dir}/doc/changelog.Debian
    DEPENDS ${gen_dir}/doc/changelog.Debian
    VERBATIM)

add_custom_target(orvelin_package_files ALL DEPENDS ${icons} ${manpages} ${gen_dir}/doc/changelog.Debian.gz)
# Everything the package holds, for building no more than that.
add_custom_target(package_contents)
add_dependencies(package_contents orvelin_package_files ${programs})

install(FILES ${pkg_dir}/orvelin.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
# What software centres list; its launchable is the desktop file above.
install(FILES ${pkg_dir}/org.example.orvelin.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
# zirctl's completion, which bash loads on the first Tab after "zirctl".
install(FILES ${pkg_dir}/zirctl.bash-completion DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME zirctl)
install(FILES ${pkg_dir}/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
        RENAME ${ORVELIN_PACKAGE})
install(FILES ${pkg_dir}/copyright ${pkg_dir}/README.Debian ${gen_dir}/doc/changelog.Debian.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${ORVELIN_PACKAGE})

# The package. Its library dependencies come from what the programs link
# (dpkg-shlibdeps); the window's layout is made for Liberation Sans.
# cpack builds the "preinstall" target first; without the dependency on "all"
# that is just the programs, not every test.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${ORVELIN_PACKAGE})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${ORVELIN_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${ORVELIN_PACKAGE_REVISION})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${ORVELIN_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-liberation2, qt6-translations-l10n")
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(description_tools "The package also holds zirctl, which does the same services from a\nscript, and zirsim, which plays a ZIR device on a pseudo-terminal for\ntrying them without hardware.")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "set up and service ZIR serial data buffers
Orvelin is a one-window program, in Czech, for the technician who installs
and services a ZIR serial data buffer (models ZIR 01 and ZIR 02) joined to a
serial port. It sends the device the settings of its data line and sets its
clock, reads the clock back, fills the device's memory with test lines or a
text file, and empties it into a terminal pane or a file.

${description_tools}")
include(CPack)
