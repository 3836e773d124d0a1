# Windows version resource of the plug-in and the standalone program. The
# framework's generated resource uses the product name for the description and
# product fields; ours carries the values the files are published with.
set(FENNIK_VERSION_RC_TEMPLATE "${CMAKE_CURRENT_LIST_DIR}/version.rc.in")

function(fennik_windows_version_resource target)
    if(NOT TARGET ${target})
        return()
    endif()
    get_target_property(sources ${target} SOURCES)
    list(FILTER sources EXCLUDE REGEX "resources\\.rc$")
    set_property(TARGET ${target} PROPERTY SOURCES ${sources})

    set(FENNIK_RC_COMPANY "Rolvex")
    set(FENNIK_RC_DESCRIPTION "MorvCLIP")
    set(FENNIK_RC_PRODUCT "MorvCLIP")
    set(FENNIK_RC_VERSION "1.0.0")
    set(FENNIK_RC_VERSION_COMMAS "1,0,0,0")
    set(rc "${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc")
    configure_file("${FENNIK_VERSION_RC_TEMPLATE}" "${rc}" @ONLY)
    target_sources(${target} PRIVATE "${rc}")
endfunction()
