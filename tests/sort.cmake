# sort and the utility frame: unit tests below the program, and differential cases
# against the system's sort. (The case files are picked up with the others.)
if(TARGET wexsort)
    add_executable(sort_test ${CMAKE_CURRENT_SOURCE_DIR}/sort/sort_test.cpp)
    target_link_libraries(sort_test PRIVATE wexsort GTest::gtest GTest::gtest_main)
    target_compile_options(sort_test PRIVATE -Wno-missing-field-initializers)
    add_test(NAME unit.sort_test COMMAND sort_test)
    set_tests_properties(unit.sort_test PROPERTIES TIMEOUT 300)

    add_test(NAME sort.differential
        COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/sort_differential.py
                --bin ${CMAKE_BINARY_DIR})
    set_tests_properties(sort.differential PROPERTIES TIMEOUT 600)
endif()
wex_fuzz_target(sortkeys wexsort)
