# The class library's visual part: forms, controls, fonts and colours over Qt 6 Widgets
# (Forms*, Controls*, StdCtrls*, Graphics*), and the CMake function that builds a
# program's form files into it as resources.
find_package(Qt6 REQUIRED COMPONENTS Widgets)
find_package(PkgConfig REQUIRED)
pkg_check_modules(VCL_FORMS_XCB REQUIRED IMPORTED_TARGET xcb)

file(GLOB vcl_forms_sources CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_SOURCE_DIR}/Forms*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/Controls*.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/StdCtrls*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/Graphics*.cpp)
add_library(vcl_forms STATIC ${vcl_forms_sources})
target_include_directories(vcl_forms PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(vcl_forms PUBLIC vcl trace PRIVATE Qt6::Widgets PkgConfig::VCL_FORMS_XCB)
orvane_warnings(vcl_forms)

set(VCL_FORMS_EMBED_SCRIPT ${CMAKE_CURRENT_SOURCE_DIR}/FormsEmbed.cmake CACHE INTERNAL "")

# vcl_add_form_resources(<target> <form file>...)
# Builds each form file (Unit1.dfm) into the target as a form resource: a generated
# source that holds the file's bytes and registers them when the program starts.
function(vcl_add_form_resources target)
  foreach(form IN LISTS ARGN)
    get_filename_component(input ${form} ABSOLUTE)
    get_filename_component(name ${form} NAME)
    set(output ${CMAKE_CURRENT_BINARY_DIR}/${target}_${name}.cpp)
    add_custom_command(OUTPUT ${output}
      COMMAND ${CMAKE_COMMAND} -DINPUT=${input} -DOUTPUT=${output} -DNAME=${name}
              -P ${VCL_FORMS_EMBED_SCRIPT}
      DEPENDS ${input} ${VCL_FORMS_EMBED_SCRIPT}
      COMMENT "Building the form ${name} into ${target}"
      VERBATIM)
    target_sources(${target} PRIVATE ${output})
  endforeach()
  target_link_libraries(${target} PRIVATE vcl_forms)
endfunction()
