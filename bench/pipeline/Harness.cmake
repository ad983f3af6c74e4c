# The end-to-end runs' harness: a scene-generator recording of N LiDARs, the pipeline manager
# initialised on its settings and replayed, its frames and output maps observed with their times
# and a loopback client of the NDJSON trackables publisher. The speed benchmark and the tracking
# quality table both run on it.
add_library(varnello_e2e_harness STATIC ${CMAKE_CURRENT_LIST_DIR}/EndToEndHarness.cpp)
target_include_directories(varnello_e2e_harness PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(varnello_e2e_harness PUBLIC varnello_pellin_application
  PRIVATE varnello_pellin varnello_settings_manager varnello_message_board Threads::Threads)
varnello_tree_paths(varnello_e2e_harness VARNELLO_SAMPLE_RECORDING_PROGRAM $<TARGET_FILE:varnello-sample-recording>)
add_dependencies(varnello_e2e_harness varnello-sample-recording)

# The harness on short recordings: every frame's times in order, its output found, the client's
# lines matched to the output maps.
varnello_test(NAME end_to_end_harness_test COST 22 SOURCES ${CMAKE_CURRENT_LIST_DIR}/EndToEndHarnessTest.cpp
  LINKS varnello_e2e_harness varnello_pellin)


# The stepped scoring mode on short scripted scenes: two runs alike, and the identities above a
# floor on people walking and two crossing, alone and fused, the group alone and at four LiDARs and
# the vehicle, alone and fused (about 35 s in the sanitized build).
varnello_test(NAME tracking_quality_stepped_test COST 35
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SteppedQualityTest.cpp ${CMAKE_CURRENT_LIST_DIR}/QualityRun.cpp
          ${CMAKE_CURRENT_LIST_DIR}/QualityTruth.cpp
  LINKS varnello_e2e_harness varnello_pellin)
