# cmake -DINPUT=file -DOUTPUT=file.cpp -DHEADER=include -DFUNCTION=qualified::name -P EmbedText.cmake
# Writes a source file whose FUNCTION returns the text of INPUT as a std::string_view.
file(READ ${INPUT} text)
set(delimiter "dorediz-embed")
string(FIND "${text}" ")${delimiter}\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} holds the raw-string delimiter")
endif()
set(out "// Generated from ${INPUT}; edit that file.\n#include \"${HEADER}\"\n\n")
string(APPEND out "std::string_view ${FUNCTION}() {\n")
string(APPEND out "    static constexpr char text[] = R\"${delimiter}(${text})${delimiter}\";\n")
string(APPEND out "    return {text, sizeof text - 1};\n}\n")
file(WRITE ${OUTPUT}.tmp "${out}")
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
