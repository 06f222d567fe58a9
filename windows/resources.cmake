# What a Windows program carries besides its code: the icon and a version
# resource, so that Explorer shows both programs properly, and the
# application manifest (windows/manifest.xml.in) that Windows reads before
# the program starts.
function(velmora_windows_resources target description)
    set(VELMORA_RC_NAME ${target})
    set(VELMORA_RC_FILE ${target}.exe)
    set(VELMORA_RC_DESCRIPTION "${description}")
    set(VELMORA_RC_ICON ${PROJECT_SOURCE_DIR}/data/velmora.ico)
    set(VELMORA_RC_MANIFEST ${CMAKE_CURRENT_BINARY_DIR}/${target}.manifest)
    configure_file(${PROJECT_SOURCE_DIR}/windows/manifest.xml.in ${VELMORA_RC_MANIFEST} @ONLY)
    set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
    configure_file(${PROJECT_SOURCE_DIR}/windows/version.rc.in ${rc} @ONLY)
    target_sources(${target} PRIVATE ${rc})
    set_property(SOURCE ${rc} APPEND PROPERTY OBJECT_DEPENDS ${VELMORA_RC_ICON} ${VELMORA_RC_MANIFEST})
endfunction()
