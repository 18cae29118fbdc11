# A plug-in is a shared library that exports only its eight entry points.
function(nerova_plugin target)
  cmake_parse_arguments(P "" "OUTPUT_DIR" "SOURCES;LIBS" ${ARGN})
  add_library(${target} SHARED ${P_SOURCES})
  set_target_properties(${target} PROPERTIES
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    PREFIX "lib")
  if(P_OUTPUT_DIR)
    # A plug-in with a folder of its own installs as that folder under plugins/, beside the core's lib/.
    get_filename_component(folder ${P_OUTPUT_DIR} NAME)
    set_target_properties(${target} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${P_OUTPUT_DIR} INSTALL_RPATH "$ORIGIN/../../lib")
    install(TARGETS ${target} LIBRARY DESTINATION plugins/${folder})
    install(DIRECTORY ${P_OUTPUT_DIR}/ DESTINATION plugins/${folder} FILES_MATCHING PATTERN "*.zip")
  endif()
  target_link_libraries(${target} PRIVATE nerova_common morvath ${P_LIBS})
endfunction()

# Packs the plug-in's translations/*.po into translations.zip in its directory, made with the plug-in.
function(nerova_plugin_translations target plugin_dir)
  set(source ${CMAKE_CURRENT_SOURCE_DIR}/translations)
  file(GLOB catalogues CONFIGURE_DEPENDS RELATIVE ${source} ${source}/*.po)
  list(TRANSFORM catalogues PREPEND ${source}/ OUTPUT_VARIABLE inputs)
  add_custom_command(OUTPUT ${plugin_dir}/translations.zip
    COMMAND ${CMAKE_COMMAND} -E make_directory ${plugin_dir}
    COMMAND ${CMAKE_COMMAND} -E rm -f ${plugin_dir}/translations.zip
    COMMAND ${CMAKE_COMMAND} -E tar cf ${plugin_dir}/translations.zip --format=zip -- ${catalogues}
    WORKING_DIRECTORY ${source}
    DEPENDS ${inputs}
    COMMENT "Packing the ${target} translations")
  add_custom_target(${target}_translations ALL DEPENDS ${plugin_dir}/translations.zip)
  add_dependencies(${target} ${target}_translations)
endfunction()

# Adds one GoogleTest executable built from the given sources.
function(nerova_test target)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT T_SOURCES)
    return()
  endif()
  add_executable(${target} ${T_SOURCES})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${target} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()
