# Install-time step: writes the desktop entry for the program installed under CMAKE_INSTALL_PREFIX.
set(_folder "${CMAKE_INSTALL_PREFIX}/lanyue")
# The Exec key quotes the path; characters that would need escaping there are refused instead.
if(_folder MATCHES "[\"`$\\\\%\n]")
    message(FATAL_ERROR "The install prefix must not contain quotes, $, \\, % or line breaks: ${CMAKE_INSTALL_PREFIX}")
endif()
set(LANYUE_EXEC "\"${_folder}/lanyue\"")
set(LANYUE_TRYEXEC "${_folder}/lanyue")
set(LANYUE_TRYEXEC_DIR "${_folder}")
set(_entry "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/share/applications/lanyue.desktop")
message(STATUS "Installing: ${_entry}")
configure_file("${LANYUE_DESKTOP_TEMPLATE}" "${_entry}" @ONLY)
