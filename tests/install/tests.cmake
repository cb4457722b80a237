# The install layout and the shell completion, checked from the build tree.
# (scripts/test.sh checks the Debian package itself with tests/install/deb_test.sh.)
set(install_tests ${CMAKE_CURRENT_LIST_DIR})
add_test(NAME install.layout
  COMMAND bash ${install_tests}/install_test.sh ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR})
add_test(NAME install.completion
  COMMAND bash ${install_tests}/completion_test.sh ${CMAKE_SOURCE_DIR}/dist/completion ${CMAKE_BINARY_DIR}/vantiro)
# The same cases without bash-completion loaded: the completions carry their own fallback.
add_test(NAME install.completion_plain
  COMMAND bash ${install_tests}/completion_test.sh ${CMAKE_SOURCE_DIR}/dist/completion ${CMAKE_BINARY_DIR}/vantiro plain)
set_tests_properties(install.layout install.completion install.completion_plain PROPERTIES TIMEOUT 120)
# The station links no HTTP server or TLS; its helpers do.
set(helper_files "")
foreach(helper ${vantiro_helpers})
  list(APPEND helper_files $<TARGET_FILE:vantiro-${helper}>)
endforeach()
add_test(NAME install.lean COMMAND bash ${install_tests}/lean_test.sh $<TARGET_FILE:vantiro> ${helper_files})
