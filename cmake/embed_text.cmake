# Turns a text file into a C++ constant: constexpr std::string_view NAME = R"...";
# Included by the project, it defines the build step; run as a script, it does the work.

if(NOT CMAKE_SCRIPT_MODE_FILE)
  # cairn_embed_text(SOURCE INC NAME): generates INC from SOURCE (both full paths)
  # as the constant NAME, again whenever SOURCE changes.
  function(cairn_embed_text source inc name)
    add_custom_command(
      OUTPUT ${inc}
      COMMAND ${CMAKE_COMMAND} -DIN=${source} -DOUT=${inc} -DNAME=${name} -P ${CMAKE_CURRENT_FUNCTION_LIST_FILE}
      DEPENDS ${source} ${CMAKE_CURRENT_FUNCTION_LIST_FILE} VERBATIM)
  endfunction()
  return()
endif()

# Usage: cmake -DIN=file -DOUT=file.inc -DNAME=identifier -P embed_text.cmake
file(READ ${IN} content)
string(FIND "${content}" ")cairn_embed\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${IN} contains the raw-string delimiter")
endif()
file(WRITE ${OUT} "// Generated from ${IN}; do not edit.\nconstexpr std::string_view ${NAME} = R\"cairn_embed(${content})cairn_embed\";\n")
