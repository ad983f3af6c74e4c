# The server's start-up, included at the end of the area's CMakeLists: the single-instance guard,
# the logger set-up, the server-state file, the command line, the service layer (systemd), the
# start-up sequence (ServiceRunner) and the PellinServer facade. The program Pellin-Server
# (server/) is only a main that calls serverMain.
target_sources(varnello_pellin_application_grpc_server PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/src/SingleInstanceGuard.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/ServerLogging.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/ServerStateFormat.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/ServerState.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/ServerStateMessage.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/ServerStatePipelineManager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/StartUpOptions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/ServiceLayer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/StartUp.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/ServiceRunner.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/PellinServer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/SecurityApiSetUp.cpp)
target_link_libraries(varnello_pellin_application_grpc_server
  PUBLIC varnello_logging_manager Boost::headers
  PRIVATE Boost::program_options varnello_settings_manager varnello_message_board varnello_secure_vault
    varnello_pellin_application_http_security
    varnello_core varnello_snmp varnello_proto_pellin)

# Unit tests of the pieces: guard results, state-file failures and restores, command-line
# outcomes, service reports.
varnello_test(NAME server_startup_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/test/SingleInstanceGuardTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test/ServerStateTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test/StartUpOptionsTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test/ServiceLayerTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test/ConsoleLineTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test/SecurityApiPushTest.cpp
  LINKS varnello_pellin_application varnello_log_capture varnello_settings_manager varnello_message_board
    varnello_proto_pellin)
if(TARGET server_startup_test)
  varnello_tree_paths(server_startup_test
    VARNELLO_SECURITY_PEER ${PROJECT_SOURCE_DIR}/pellin_application/http_security/test/security_peer.py)
endif()

# The state-file reader over any text; its source is built into the target itself, so the fuzz
# build instruments only it.
varnello_fuzz_target(NAME server_state_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/ServerStateFuzz.cpp ${CMAKE_CURRENT_LIST_DIR}/src/ServerStateFormat.cpp
  LINKS varnello_logging_manager varnello_settings_manager Boost::headers
  INCLUDES ${CMAKE_CURRENT_LIST_DIR}/include
  CORPUS fuzz/corpus/server_state)

# The facade over a real gRPC server (a port of the system's choice) and pipeline manager.
varnello_test(NAME pellin_server_facade_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test/PellinServerTest.cpp
  LINKS varnello_pellin_application varnello_settings_manager varnello_test_support)
if(TARGET pellin_server_facade_test)
  varnello_tree_paths(pellin_server_facade_test PELLIN_SAMPLE_SETTINGS ${VARNELLO_SAMPLE_RECORDING_DIR}/settings.xml)
  add_dependencies(pellin_server_facade_test varnello_sample_recording)
  # A restored state builds the sample's publishers on their fixed ports.
  set_tests_properties(pellin_server_facade_test PROPERTIES RESOURCE_LOCK pellin_publisher_ports_17161_17175_17176)
endif()
