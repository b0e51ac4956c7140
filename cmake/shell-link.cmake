if(QUELM_BUILD_APP AND QUELM_BUILD_BENCHMARKS)
  add_executable(bare_webview bench/bare/bare_webview.cpp)
  target_link_libraries(bare_webview PRIVATE PkgConfig::LINUX_DESKTOP)
endif()
