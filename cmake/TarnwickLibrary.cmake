# tarnwick_library(<name> DIR <folder> [DEPS <targets>...])
# One static library per subsystem folder, built from every .cpp/.h in it
# (not in subfolders). A folder without sources yet becomes an INTERFACE
# target so that dependants link the same way before and after it grows.
function(tarnwick_library name)
    cmake_parse_arguments(ARG "" "DIR" "DEPS" ${ARGN})
    file(GLOB _sources CONFIGURE_DEPENDS
         ${ARG_DIR}/*.cpp ${ARG_DIR}/*.h ${ARG_DIR}/*.qrc)
    list(FILTER _sources EXCLUDE REGEX "/main\\.cpp$")
    set(_cpp ${_sources})
    list(FILTER _cpp INCLUDE REGEX "\\.cpp$")
    if(_cpp)
        add_library(${name} STATIC ${_sources})
        target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
        target_link_libraries(${name} PUBLIC ${ARG_DEPS})
    else()
        add_library(${name} INTERFACE)
        target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
        target_link_libraries(${name} INTERFACE ${ARG_DEPS})
    endif()
endfunction()

# tarnwick_test(<name> DIR <folder> DEPS <targets>...)
# One test executable per folder of tests; each test gets its own data folder.
function(tarnwick_test name)
    cmake_parse_arguments(ARG "" "DIR" "DEPS" ${ARGN})
    file(GLOB _sources CONFIGURE_DEPENDS ${ARG_DIR}/*.cpp ${ARG_DIR}/*.h)
    if(NOT _sources)
        return()
    endif()
    add_executable(${name} ${_sources})
    target_link_libraries(${name} PRIVATE ${ARG_DEPS} tarnwick_testsupport
                          GTest::gmock GTest::gtest)
    add_test(NAME ${name} COMMAND ${name})
    set(_env QT_QPA_PLATFORM=offscreen QTWEBENGINE_DISABLE_SANDBOX=1
             QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu
             TARNWICK_SOURCE_DIR=${PROJECT_SOURCE_DIR}
             ${TARNWICK_SANITIZER_ENV})
    set_tests_properties(${name} PROPERTIES TIMEOUT 600 ENVIRONMENT "${_env}")
endfunction()
