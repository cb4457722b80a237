# Install rules and the Debian package.
#
# `cmake --install build --prefix P` puts down:
#   P/bin/vantiro, P/bin/pagersim
#   P/libexec/vantiro/vantiro-serve, vantiro-outbox (the helpers `vantiro NAME` execs)
#   P/share/man/man1/vantiro.1, pagersim.1          (built from doc/*.scd by scdoc)
#   P/share/man/man5/vantiro.5                      (the order file)
#   P/share/man/man7/vantiro.7                      (the station's line protocol)
#   P/share/bash-completion/completions/vantiro, pagersim
#   P/share/doc/vantiro/README.md, copyright
#   P/lib/udev/rules.d/60-vantiro.rules
#   P/share/vantiro/sample.wri                      (a pager's EEPROM for pagersim to start from)
# scripts/package.sh turns the same rules into vantiro_<version>_<arch>.deb with CPack;
# VANTIRO_DEBIAN_DOCS then gzips the manual pages and adds the changelog, as Debian wants.

include(GNUInstallDirs)

option(VANTIRO_MAN "Build and install the manual pages (needs scdoc)" ON)
option(VANTIRO_DEBIAN_DOCS "Install the manual pages gzip'd and a changelog.gz, as a Debian package has them" OFF)
# Not CMAKE_INSTALL_LIBDIR: with the /usr prefix on Debian that is the multiarch folder,
# and udev reads rules only from lib/udev/rules.d.
set(VANTIRO_UDEV_RULES_DIR "lib/udev/rules.d" CACHE STRING "Where the udev rule goes, relative to the prefix")

set(VANTIRO_MAINTAINER "Vantiro developers <dev@vantiro.invalid>")
set(dist_dir ${CMAKE_CURRENT_LIST_DIR}/../dist)
set(doc_dir ${CMAKE_CURRENT_LIST_DIR}/../doc)
set(gen_dir ${CMAKE_CURRENT_BINARY_DIR}/dist)
file(MAKE_DIRECTORY ${gen_dir})

install(TARGETS vantiro pagersim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
foreach(name ${vantiro_helpers})
  install(TARGETS vantiro-${name} RUNTIME DESTINATION ${VANTIRO_HELPER_DIR})
endforeach()

# gzip -n keeps the name and time out of the archive, so the package is reproducible.
function(vantiro_gzip in out)
  add_custom_command(OUTPUT ${out}
    COMMAND sh -c "gzip -9n <\"$1\" >\"$2.tmp\" && mv \"$2.tmp\" \"$2\"" sh ${in} ${out}
    DEPENDS ${in} VERBATIM)
endfunction()

set(dist_outputs "")
if(VANTIRO_MAN)
  find_program(SCDOC scdoc)
  if(NOT SCDOC)
    message(FATAL_ERROR "scdoc builds the manual pages: install it (scripts/deps.sh) or configure with -DVANTIRO_MAN=OFF")
  endif()
  foreach(page vantiro.1 pagersim.1 vantiro.5 vantiro.7)
    set(page_out ${gen_dir}/${page})
    # Written aside and renamed, so a failed run leaves no page that looks up to date.
    # groff's TH turns hyphenation back on; names like VANTIRO_GANG must not break.
    add_custom_command(OUTPUT ${page_out}
      COMMAND sh -c "\"$1\" <\"$2\" >\"$3.tmp\" && sed -i '/^\\.TH /a .nh' \"$3.tmp\" && mv \"$3.tmp\" \"$3\""
              sh ${SCDOC} ${doc_dir}/${page}.scd ${page_out}
      DEPENDS ${doc_dir}/${page}.scd VERBATIM)
    if(VANTIRO_DEBIAN_DOCS)
      vantiro_gzip(${page_out} ${page_out}.gz)
      set(page_out ${page_out}.gz)
    endif()
    list(APPEND dist_outputs ${page_out})
    string(REGEX REPLACE ".*\\." "" section ${page})
    install(FILES ${page_out} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
  endforeach()
endif()

if(VANTIRO_DEBIAN_DOCS)
  # The changelog entry takes the version from project() and the date from
  # SOURCE_DATE_EPOCH when set (scripts/package.sh sets it to the last commit's time).
  string(TIMESTAMP changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
  configure_file(${dist_dir}/changelog.in ${gen_dir}/changelog @ONLY)
  vantiro_gzip(${gen_dir}/changelog ${gen_dir}/changelog.gz)
  list(APPEND dist_outputs ${gen_dir}/changelog.gz)
  install(FILES ${gen_dir}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

if(dist_outputs)
  add_custom_target(dist_docs ALL DEPENDS ${dist_outputs})
endif()

install(FILES ${dist_dir}/completion/vantiro.bash
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME vantiro)
install(FILES ${dist_dir}/completion/pagersim.bash
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME pagersim)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/../README.md ${dist_dir}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${dist_dir}/udev/60-vantiro.rules DESTINATION ${VANTIRO_UDEV_RULES_DIR})
# Without it an installed simulator could only start from an EEPROM of zeros.
install(FILES ${CMAKE_CURRENT_LIST_DIR}/../tools/pagersim/sample.wri DESTINATION ${CMAKE_INSTALL_DATADIR}/vantiro)

# The Debian package (scripts/package.sh).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vantiro)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Vantiro")
set(CPACK_PACKAGE_CONTACT "${VANTIRO_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded at run time, only for a record shared on a PostgreSQL server.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libpq5")
# Loaded at run time by every work order (its image's hash) and PIN, so shlibdeps cannot see it.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libsodium23")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "terminal programming station for FLEX pagers")
# The long description; CPack puts the summary above it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Vantiro reads a FLEX pager's 128-byte EEPROM over a serial port, shows every
field on one 80x25 form, writes it back with a read-back verify and keeps an
image file and a settings file. In factory mode each Space programs the next
pager and steps its serial number and capcodes.
.
Headless commands read, write, show, compare and change images from scripts,
a production record keeps every transfer, and the gang screen programs many
pagers on many ports at once. The package includes pagersim, a pager
simulator on a pseudo-terminal, and a udev rule that keeps ModemManager away
from USB serial adapters.")
include(CPack)
