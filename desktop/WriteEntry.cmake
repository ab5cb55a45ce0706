# Run by `cmake --install`: writes the desktop entry with the installed
# program's path in Exec (the prefix is only known now), quoted and escaped as
# desktop entries require, and installs it.
if(IS_ABSOLUTE "${VEILSTONE_BINDIR}")
    set(program "${VEILSTONE_BINDIR}/veilstone")
else()
    set(program "${CMAKE_INSTALL_PREFIX}/${VEILSTONE_BINDIR}/veilstone")
endif()
string(REPLACE "%" "%%" exec "${program}")
if(exec MATCHES "[ \t\"'\\\\><~|&;$*?#()`]")
    string(REGEX REPLACE "([\"`$\\\\])" "\\\\\\1" exec "${exec}")
    set(exec "\"${exec}\"")
endif()
string(REPLACE "\\" "\\\\" exec "${exec}")

set(entry "${VEILSTONE_ENTRY_FOLDER}/${VEILSTONE_APP_ID}.desktop")
configure_file("${VEILSTONE_ENTRY_TEMPLATE}" "${entry}" @ONLY)
if(IS_ABSOLUTE "${VEILSTONE_DATADIR}")
    set(applications "${VEILSTONE_DATADIR}/applications")
else()
    set(applications "${CMAKE_INSTALL_PREFIX}/${VEILSTONE_DATADIR}/applications")
endif()
file(INSTALL DESTINATION "${applications}" TYPE FILE FILES "${entry}")
