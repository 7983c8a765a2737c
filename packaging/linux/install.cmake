# Installed layout: <prefix>/lib/rorav-ruri/ holds the program and its resources,
# <prefix>/bin links to it, and the .desktop file declares the link scheme.
install(TARGETS zader-odor-desktop RUNTIME DESTINATION lib/rorav-ruri)
install(CODE "file(MAKE_DIRECTORY \$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin)
  file(CREATE_LINK ../lib/rorav-ruri/zader-odor-desktop \$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/zader-odor-desktop SYMBOLIC)")
