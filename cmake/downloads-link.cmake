# The download benchmark's driver: one real download through download_file.
if(QUELM_BUILD_APP AND QUELM_BUILD_BENCHMARKS)
  add_executable(download_driver bench/downloads/download_driver.cpp tests/support/shared_context.cpp)
  target_include_directories(download_driver PRIVATE tests)
  target_link_libraries(download_driver PRIVATE "$<LINK_GROUP:RESCAN,quelm_core,quelm_linux>" quelm_linux)
endif()
