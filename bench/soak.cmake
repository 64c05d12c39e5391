# The soak run (bench/soak/soak.sh): the real program through a simulated
# year against a scripted POP3 server, with the tests' stand-ins for logind,
# NetworkManager and the notification service.
if(TARGET quillmere_testsupport_dbus)
  add_executable(soak_driver
    ${CMAKE_CURRENT_SOURCE_DIR}/soak/soak_main.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/soak/SoakMailbox.cpp ${CMAKE_CURRENT_SOURCE_DIR}/soak/SoakMailbox.h
    ${CMAKE_CURRENT_SOURCE_DIR}/soak/SoakPlan.cpp ${CMAKE_CURRENT_SOURCE_DIR}/soak/SoakPlan.h
    ${CMAKE_CURRENT_SOURCE_DIR}/soak/SoakProgram.cpp ${CMAKE_CURRENT_SOURCE_DIR}/soak/SoakProgram.h
    ${CMAKE_CURRENT_SOURCE_DIR}/soak/SoakYear.cpp ${CMAKE_CURRENT_SOURCE_DIR}/soak/SoakYearChecks.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/soak/SoakYear.h
    ${CMAKE_CURRENT_SOURCE_DIR}/soak/SoakVerdict.cpp ${CMAKE_CURRENT_SOURCE_DIR}/soak/SoakReport.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/soak/SoakVerdict.h)
  target_link_libraries(soak_driver PRIVATE quillmere_testsupport_dbus Qt6::Network Qt6::DBus quillmere_warnings)
  add_dependencies(soak_driver quillmere)
endif()

# A simulated month with a fixed seed, as a test. The flood that drives the
# state file to its bound is left out here (the full year has it), and the
# burst is 200 rather than 500: its rows are memory the window rightly holds,
# and against a first week 500 of them come within 1 % of the 5 % bound.
if(TARGET soak_driver AND QUILLMERE_BUILD_TESTS)
  add_test(NAME soak_month COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/soak/soak.sh --build ${CMAKE_BINARY_DIR}
    --seed 7 --days 30 --burst 200 --flood 0)
  set_tests_properties(soak_month PROPERTIES TIMEOUT 300 LABELS soak
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/quillmere-no-bus;DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent/quillmere-no-system-bus")
endif()
