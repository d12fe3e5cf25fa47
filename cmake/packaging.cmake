# Release packages, made by `cmake --build <dir> --target package` (CPack),
# named after the project's version:
#   Windows build: velloda-launcher-<version>-win64.zip, one folder holding the
#                  programs (the launchers and vlogtool), selftest/ (the sample
#                  module of "vlogtool selftest"), README.md, docs/ and
#                  examples/;
#   native build:  velloda-launcher_<version>_<arch>.deb, the programs in
#                  /usr/bin with a manual page each, the sample module in
#                  /usr/lib/velloda-launcher/selftest/, README.md, docs/ and
#                  examples/ in /usr/share/doc/velloda-launcher/. Nothing goes
#                  to /etc: the programs take their configuration from
#                  VELLODA_V12.
# Only install() and CPack rules live here.

set(LAUNCHER_PACKAGE velloda-launcher)
# Every program the packages carry: the launchers and the operator's tool.
# A program other than a launcher brings its manual page packaging/<target>.1.
set(LAUNCHER_PACKAGED_PROGRAMS ${LAUNCHER_PROGRAMS})
list(APPEND LAUNCHER_PACKAGED_PROGRAMS vlogtool)

# Installed folders are 0755 whatever the umask of the build.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

if(WIN32)
  set(LAUNCHER_BIN_DIR .)
  set(LAUNCHER_DOC_DIR .)
else()
  set(LAUNCHER_BIN_DIR bin)
  set(LAUNCHER_DOC_DIR share/doc/${LAUNCHER_PACKAGE})
endif()

install(TARGETS ${LAUNCHER_PACKAGED_PROGRAMS} RUNTIME DESTINATION ${LAUNCHER_BIN_DIR})
# The sample module of "vlogtool selftest" and the library it needs, where
# the tool looks for them: selftest\ beside the programs in the ZIP, a folder
# of the package's own under /usr/lib in the Debian package. (The import
# library of the Windows build stays out.)
if(WIN32)
  set(LAUNCHER_SELFTEST_DIR selftest)
else()
  set(LAUNCHER_SELFTEST_DIR lib/${LAUNCHER_PACKAGE}/selftest)
endif()
install(TARGETS selftest_module selftest_dependency RUNTIME DESTINATION ${LAUNCHER_SELFTEST_DIR}
        LIBRARY DESTINATION ${LAUNCHER_SELFTEST_DIR} ARCHIVE DESTINATION lib EXCLUDE_FROM_ALL)
install(FILES README.md DESTINATION ${LAUNCHER_DOC_DIR})
install(DIRECTORY docs examples DESTINATION ${LAUNCHER_DOC_DIR})

set(CPACK_PACKAGE_NAME ${LAUNCHER_PACKAGE})
set(CPACK_PACKAGE_VENDOR "Velloda launcher developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "batch launchers of the Velloda V12 modules")
set(CPACK_STRIP_FILES TRUE)
set(CPACK_SOURCE_GENERATOR "")

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME ${LAUNCHER_PACKAGE}-${PROJECT_VERSION}-win64)
else()
  set(LAUNCHER_PACKAGE_MAINTAINER "Velloda launcher developers <launcher@velloda.example>"
      CACHE STRING "Maintainer field of the Debian package")
  set(package_dir ${CMAKE_BINARY_DIR}/packaging)

  # A manual page per program, and the changelog, compressed as Debian wants
  # them (gzip -9n: best compression, no name or time stamp inside).
  set(compressed "")
  function(_launcher_gzip source target)
    add_custom_command(OUTPUT ${target} COMMAND sh -c "gzip -9nc \"$0\" > \"$1\"" ${source} ${target}
                       DEPENDS ${source} VERBATIM)
    set(compressed ${compressed} ${target} PARENT_SCOPE)
  endfunction()

  set(modules Kelvo Dovra Tarsi Ulmet Nimbo)
  foreach(PROGRAM MODULE IN ZIP_LISTS LAUNCHER_PROGRAMS modules)
    set(PACKAGE ${LAUNCHER_PACKAGE})
    set(VERSION ${PROJECT_VERSION})
    set(others ${LAUNCHER_PACKAGED_PROGRAMS})
    list(REMOVE_ITEM others ${PROGRAM})
    list(TRANSFORM others APPEND "\\fR(1)")
    list(TRANSFORM others PREPEND "\\fB")
    list(JOIN others ", " SEE_ALSO)
    configure_file(packaging/launcher.1.in ${package_dir}/${PROGRAM}.1 @ONLY)
    _launcher_gzip(${package_dir}/${PROGRAM}.1 ${package_dir}/${PROGRAM}.1.gz)
  endforeach()
  foreach(program IN LISTS LAUNCHER_PACKAGED_PROGRAMS)
    if(NOT program IN_LIST LAUNCHER_PROGRAMS)
      _launcher_gzip(${PROJECT_SOURCE_DIR}/packaging/${program}.1 ${package_dir}/${program}.1.gz)
    endif()
  endforeach()

  set(PACKAGE ${LAUNCHER_PACKAGE})
  set(VERSION ${PROJECT_VERSION})
  set(MAINTAINER ${LAUNCHER_PACKAGE_MAINTAINER})
  # SOURCE_DATE_EPOCH, when set, fixes the date (scripts/package.sh sets the
  # last commit's).
  string(TIMESTAMP DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
  configure_file(packaging/changelog.in ${package_dir}/changelog @ONLY)
  _launcher_gzip(${package_dir}/changelog ${package_dir}/changelog.gz)

  add_custom_target(package_files ALL DEPENDS ${compressed})
  list(FILTER compressed INCLUDE REGEX "\\.1\\.gz$")
  install(FILES ${compressed} DESTINATION share/man/man1)
  install(FILES ${package_dir}/changelog.gz packaging/copyright DESTINATION ${LAUNCHER_DOC_DIR})

  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${LAUNCHER_PACKAGE_MAINTAINER})
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # Depends is what dpkg-shlibdeps finds the programs linked against.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # The self-check's module finds its library beside it (RUNPATH $ORIGIN).
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS /usr/${LAUNCHER_SELFTEST_DIR})
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
  # The lines below the summary (CPack puts the summary first).
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Five programs, VNimboKV, VDovra, VTarsi, VUlmet and VNimbo, each run one
module library of Velloda V12 as a batch job: they find the installation
through the environment variable VELLODA_V12, read its settings and the
runtime-log setup, rotate and write the module's runtime log, call the
module and exit with a code derived from its result.")
endif()

include(CPack)
