# Installs the built agent into a scratch prefix, as a package build would
# (with DESTDIR), and checks that the resource bundle lands where the
# installed program looks for it: <bindir>/../share/veilstone/<bundle>.
#   cmake -DBUILD_DIR=<build> -DSCRATCH=<folder> -DBUNDLE_NAME=<name> -DSOURCE_DIR=<src> -P CheckInstallLayout.cmake
file(REMOVE_RECURSE "${SCRATCH}")
set(ENV{DESTDIR} "${SCRATCH}/stage")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix /opt/veilstone
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "install failed: ${output}")
endif()

set(root "${SCRATCH}/stage/opt/veilstone")
if(NOT EXISTS "${root}/bin/veilstone")
    message(FATAL_ERROR "no program at ${root}/bin/veilstone")
endif()
set(bundle "${root}/share/veilstone/${BUNDLE_NAME}")
if(NOT IS_DIRECTORY "${bundle}")
    message(FATAL_ERROR "no resource bundle at ${bundle}")
endif()
file(GLOB_RECURSE shipped RELATIVE "${SOURCE_DIR}/resources" "${SOURCE_DIR}/resources/*")
foreach(item ${shipped})
    if(NOT EXISTS "${bundle}/${item}")
        message(FATAL_ERROR "resource ${item} missing from the installed bundle")
    endif()
endforeach()
file(REMOVE_RECURSE "${SCRATCH}")
