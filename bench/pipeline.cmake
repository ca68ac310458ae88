# bench_pipeline: the hotkey pipeline's own cost beyond its fixed pauses.
if(TARGET ravelo_shell)
  add_executable(bench_pipeline ${CMAKE_CURRENT_LIST_DIR}/pipeline.cpp)
  target_link_libraries(bench_pipeline PRIVATE ravelo_shell ravelo_warnings)
endif()
