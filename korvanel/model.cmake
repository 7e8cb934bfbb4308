# The test-case model: the case lists, the results of the cases and the result files.
add_library(korvanel_model STATIC testcase.cpp result.cpp)
target_include_directories(korvanel_model PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(korvanel_model PUBLIC korvanel_core platform::log Threads::Threads)
