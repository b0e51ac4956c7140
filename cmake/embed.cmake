# The folder of generated sources and headers (start pages, embedded files,
# build settings).
set(QUELM_GENERATED_DIR ${PROJECT_BINARY_DIR}/generated)

# quelm_embed_file(TARGET SYMBOL FILE): compiles FILE's bytes into TARGET as
#   extern const std::array<unsigned char, N> SYMBOL;  (declared in generated/embedded/SYMBOL.h)
function(quelm_embed_file TARGET SYMBOL FILE)
  set(out_dir ${QUELM_GENERATED_DIR}/embedded)
  set(out_cpp ${out_dir}/${SYMBOL}.cpp)
  add_custom_command(OUTPUT ${out_cpp} ${out_dir}/${SYMBOL}.h
    COMMAND ${CMAKE_COMMAND} -DSYMBOL=${SYMBOL} -DINPUT=${FILE} -DOUT_DIR=${out_dir}
            -P ${PROJECT_SOURCE_DIR}/cmake/embed_file.cmake
    DEPENDS ${FILE} ${PROJECT_SOURCE_DIR}/cmake/embed_file.cmake
    VERBATIM)
  # The header too, so that sources of TARGET that include it wait for it.
  target_sources(${TARGET} PRIVATE ${out_cpp} ${out_dir}/${SYMBOL}.h)
endfunction()
