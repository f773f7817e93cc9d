# Every public header must stand alone in a plain C11 program: one translation unit per header,
# built with -pedantic -Werror as part of the normal build.
file(GLOB DCLIB_PUBLIC_HEADERS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}/include
     CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/include/dclib/*.h)
set(DCLIB_HEADER_CHECK_SOURCES)
foreach(header ${DCLIB_PUBLIC_HEADERS})
  string(MAKE_C_IDENTIFIER ${header} stem)
  set(source ${CMAKE_CURRENT_BINARY_DIR}/header-check/${stem}.c)
  file(CONFIGURE OUTPUT ${source} CONTENT "#include \"${header}\"\nint ${stem}_stands_alone;\n")
  list(APPEND DCLIB_HEADER_CHECK_SOURCES ${source})
endforeach()
add_library(dclib_header_check OBJECT ${DCLIB_HEADER_CHECK_SOURCES})
target_include_directories(dclib_header_check PRIVATE include)
set_target_properties(dclib_header_check PROPERTIES C_STANDARD 11 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF
                      AUTOMOC OFF AUTORCC OFF AUTOUIC OFF)
target_compile_options(dclib_header_check PRIVATE -pedantic -Werror)
