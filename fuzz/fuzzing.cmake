# Every library of the fuzz build carries libFuzzer's coverage, ASan and
# UBSan, so the targets see into the code they feed; any UBSan finding stops
# the run as a crash would.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "QUELM_FUZZ needs clang (libFuzzer); configure with CC=clang-16 CXX=clang++-16 (Debian 13: clang-19)")
endif()
add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer -g)
add_link_options(-fsanitize=address,undefined)
# libstdc++ 12 offers std::expected only to a compiler that reports C++20's
# final concepts (202002); clang 16 implements them (conditionally trivial
# special members included) but still reports 201907.
# Newer clang reports 202002 itself and refuses to have the macro undefined.
if(CMAKE_CXX_COMPILER_VERSION VERSION_LESS 17)
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-U__cpp_concepts> $<$<COMPILE_LANGUAGE:CXX>:-D__cpp_concepts=202002L>)
endif()
