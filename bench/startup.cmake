# bench_startup: start-up time and idle memory of build/ravelo, measured from
# outside in a private desktop session (bench/startup.sh).
if(TARGET ravelo)
  add_custom_target(bench_startup
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/startup.sh $<TARGET_FILE:ravelo>
    DEPENDS ravelo
    USES_TERMINAL)
endif()
