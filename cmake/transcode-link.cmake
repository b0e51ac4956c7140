# The driver that bench/transcode_vs_ffmpeg.sh times against ffmpeg itself.
if(QUELM_BUILD_APP AND QUELM_BUILD_BENCHMARKS)
  add_executable(transcode_driver bench/transcode_driver/transcode_driver.cpp tests/support/shared_context.cpp)
  target_include_directories(transcode_driver PRIVATE tests)
  target_link_libraries(transcode_driver PRIVATE quelm_linux)
endif()
