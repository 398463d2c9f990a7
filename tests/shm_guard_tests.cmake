# Included by ctest before the project's tests are read: every test added after it requires the
# /dev/shm guard's fixture (tests/shm_guard.py), whatever folder adds it. Defined once: a second
# override would make add_test call itself.
if(NOT COMMAND tavo_shm_guard_defined)
  function(tavo_shm_guard_defined)
  endfunction()
  function(add_test name)
    _add_test(${ARGV})
    if(NOT name MATCHES "^shm_(guard_record|left_behind)$")
      set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED tavo_shm_guard)
    endif()
  endfunction()
endif()
