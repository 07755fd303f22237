# Included by ctest each time it runs, once the tests are defined: the kill-during-save test's time
# limit grows with the kills it is asked for (TALVORO_KILL_RUNS, default 40), at the rate the
# default is given (240 s for 40 kills of each file, enough for a loaded 2-core machine).
if("$ENV{TALVORO_KILL_RUNS}" MATCHES "^[0-9]+$" AND "$ENV{TALVORO_KILL_RUNS}" GREATER 40)
    math(EXPR _talvoro_kill_timeout "240 * $ENV{TALVORO_KILL_RUNS} / 40")
    set_tests_properties(save_kill_test PROPERTIES TIMEOUT ${_talvoro_kill_timeout})
endif()
