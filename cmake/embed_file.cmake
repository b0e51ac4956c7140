file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" hex_len)
math(EXPR size "${hex_len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(MAKE_DIRECTORY ${OUT_DIR})
file(WRITE ${OUT_DIR}/${SYMBOL}.h
"#pragma once\n#include <array>\nnamespace quelm::embedded {\nextern const std::array<unsigned char, ${size}> ${SYMBOL};\n}\n")
file(WRITE ${OUT_DIR}/${SYMBOL}.cpp
"#include \"embedded/${SYMBOL}.h\"\nnamespace quelm::embedded {\nconst std::array<unsigned char, ${size}> ${SYMBOL} = {${bytes}};\n}\n")
