# The resources of the programs players and authors run on Windows (windows/program.rc.in).
if(WIN32)
    enable_language(RC)
endif()

# updater_program_resources(TARGET DESCRIPTION [ICON FILE]): on Windows, embeds the shared manifest,
# version information with DESCRIPTION and the project's version, and the icon, into TARGET.
function(updater_program_resources target description)
    if(NOT WIN32)
        return()
    endif()
    cmake_parse_arguments(PARSE_ARGV 2 program "" "ICON" "")
    set(program_name ${target})
    set(program_description ${description})
    set(program_manifest ${PROJECT_SOURCE_DIR}/windows/program.manifest)
    if(program_ICON)
        # Under the name Qt's window looks for, so the title bar and taskbar show it too.
        set(program_icon_resource "IDI_ICON1 ICON \"${program_ICON}\"")
    endif()
    # VERSIONINFO takes four numbers; the project's version may give fewer.
    set(program_version_numbers "")
    foreach(part MAJOR MINOR PATCH TWEAK)
        set(number ${PROJECT_VERSION_${part}})
        if(number STREQUAL "")
            set(number 0)
        endif()
        list(APPEND program_version_numbers ${number})
    endforeach()
    list(JOIN program_version_numbers "," program_version_numbers)
    configure_file(${PROJECT_SOURCE_DIR}/windows/program.rc.in ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc @ONLY)
    target_sources(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
    # windres does not track the files the .rc names.
    set_property(SOURCE ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc APPEND PROPERTY OBJECT_DEPENDS
                 ${program_manifest} ${program_ICON})
    # MSVC's linker would embed a manifest of its own beside this one.
    if(MSVC)
        target_link_options(${target} PRIVATE /MANIFEST:NO)
    endif()
endfunction()
