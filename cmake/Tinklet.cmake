# Helpers shared by every folder's CMakeLists.

# Adds each listed folder that has a CMakeLists.txt.
function(tinklet_add_subdirectories)
    foreach(dir IN LISTS ARGN)
        if(EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt")
            add_subdirectory(${dir})
        endif()
    endforeach()
endfunction()

# tinklet_add_test(NAME <name> SOURCES ... [LIBS ...] [LABELS ...] [ENV ...] [RESOURCE_LOCK ...])
# One GoogleTest executable; every test case becomes a CTest test with the given labels.
# Label "display" marks tests that need the private X/D-Bus/sound session of scripts/test.
function(tinklet_add_test)
    cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS;ENV;RESOURCE_LOCK" ${ARGN})
    add_executable(${T_NAME} ${T_SOURCES})
    target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
    target_compile_definitions(${T_NAME} PRIVATE
        TINKLET_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
        TINKLET_BINARY_DIR="${PROJECT_BINARY_DIR}")
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 120)
    endif()
    gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60 TEST_LIST ${T_NAME}_TESTS
        PROPERTIES TIMEOUT ${T_TIMEOUT})
    # gtest_discover_tests flattens list-valued properties, so labels, environment and locks
    # are set by a script of our own that CTest reads after the discovered test list.
    set(props "")
    if(T_LABELS)
        string(APPEND props " LABELS [==[${T_LABELS}]==]")
    endif()
    if(T_ENV)
        string(APPEND props " ENVIRONMENT [==[${T_ENV}]==]")
    endif()
    if(T_RESOURCE_LOCK)
        string(APPEND props " RESOURCE_LOCK [==[${T_RESOURCE_LOCK}]==]")
    endif()
    if(props)
        set(script "${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}_properties.cmake")
        file(WRITE "${script}"
            "if(${T_NAME}_TESTS)\n  set_tests_properties(\${${T_NAME}_TESTS} PROPERTIES${props})\nendif()\n")
        set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${script}")
    endif()
endfunction()

# tinklet_add_skipped_test(NAME <name> REASON <why>): stands in for tests that cannot even be
# registered on this machine (a tool they need is missing), so that a run reports them as
# skipped with the reason instead of leaving them out unseen.
function(tinklet_add_skipped_test)
    cmake_parse_arguments(S "" "NAME;REASON" "" ${ARGN})
    add_test(NAME ${S_NAME} COMMAND ${CMAKE_COMMAND} -E echo "tests skipped: ${S_REASON}")
    set_tests_properties(${S_NAME} PROPERTIES SKIP_REGULAR_EXPRESSION "tests skipped:")
endfunction()

# tinklet_add_bench(NAME <name> SOURCES ... [LIBS ...]): a Google Benchmark program.
function(tinklet_add_bench)
    cmake_parse_arguments(B "" "NAME" "SOURCES;LIBS" ${ARGN})
    if(NOT benchmark_FOUND)
        return()
    endif()
    add_executable(${B_NAME} ${B_SOURCES})
    target_link_libraries(${B_NAME} PRIVATE ${B_LIBS} benchmark::benchmark benchmark::benchmark_main)
endfunction()

# tinklet_add_fuzzer(NAME <name> SOURCES ... [LIBS ...]): a libFuzzer program fuzz_<name> in
# <build>/fuzzers/. Seed inputs live in a corpus/ folder beside its CMakeLists.txt when there is
# one. scripts/test.d/40-fuzz runs every program listed in <build>/fuzzers.txt for a bounded time.
function(tinklet_add_fuzzer)
    cmake_parse_arguments(F "" "NAME" "SOURCES;LIBS" ${ARGN})
    add_executable(fuzz_${F_NAME} ${F_SOURCES})
    target_link_libraries(fuzz_${F_NAME} PRIVATE ${F_LIBS})
    target_link_options(fuzz_${F_NAME} PRIVATE -fsanitize=fuzzer)
    set_target_properties(fuzz_${F_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/fuzzers")
    set(corpus "")
    if(EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/corpus")
        set(corpus "${CMAKE_CURRENT_SOURCE_DIR}/corpus")
    endif()
    file(APPEND "${PROJECT_BINARY_DIR}/fuzzers.txt" "fuzz_${F_NAME}\t${corpus}\n")
endfunction()
