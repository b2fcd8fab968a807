# Turns a text file into a C++ constant: constexpr std::string_view NAME = R"...";
# Usage: cmake -DIN=file -DOUT=file.inc -DNAME=identifier -P embed_text.cmake
file(READ ${IN} content)
string(FIND "${content}" ")cairn_embed\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${IN} contains the raw-string delimiter")
endif()
file(WRITE ${OUT} "// Generated from ${IN}; do not edit.\nconstexpr std::string_view ${NAME} = R\"cairn_embed(${content})cairn_embed\";\n")
