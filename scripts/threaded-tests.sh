# The tests whose code runs on several threads, as build targets and as a CTest pattern; sourced
# by scripts/test.sh and .ci/run.
threaded_targets=(test_serial test_protocol test_protocol_sim test_sim_line test_engine
                  test_engine_device test_app_startup test_app_update test_app_timing test_flash
                  test_flash_program)
threaded_tests='^(serial|protocol|protocol_sim|sim_line|engine|engine_device|app_startup|app_update|app_timing|flash|flash_program)$'
