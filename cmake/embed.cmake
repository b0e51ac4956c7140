# quelm_embed_file(SYMBOL FILE): compiles FILE's bytes into the program as
#   extern const std::array<unsigned char, N> SYMBOL;  (declared in generated/embedded/SYMBOL.h)
# and appends the generated source to QUELM_GENERATED_SOURCES.
function(quelm_embed_file SYMBOL FILE)
  set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/generated/embedded)
  set(out_cpp ${out_dir}/${SYMBOL}.cpp)
  add_custom_command(OUTPUT ${out_cpp} ${out_dir}/${SYMBOL}.h
    COMMAND ${CMAKE_COMMAND} -DSYMBOL=${SYMBOL} -DINPUT=${FILE} -DOUT_DIR=${out_dir}
            -P ${PROJECT_SOURCE_DIR}/cmake/embed_file.cmake
    DEPENDS ${FILE} ${PROJECT_SOURCE_DIR}/cmake/embed_file.cmake
    VERBATIM)
  set(QUELM_GENERATED_SOURCES ${QUELM_GENERATED_SOURCES} ${out_cpp} PARENT_SCOPE)
endfunction()
