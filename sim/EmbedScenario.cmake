# SPDX-License-Identifier: Apache-2.0
# Writes a C++ source that holds a scenario file's text, so that VORAsim
# serves the shipped default scenario without being given the file:
#   cmake -DINPUT=default.scn -DOUTPUT=SimDefaultScenario.cpp -P EmbedScenario.cmake
# The text goes into a raw string literal; a scenario holding its closing
# delimiter is refused rather than cut short.
if(NOT DEFINED INPUT OR NOT DEFINED OUTPUT)
  message(FATAL_ERROR "EmbedScenario.cmake needs -DINPUT=... and -DOUTPUT=...")
endif()
set(delimiter "scn")
file(READ "${INPUT}" text)
string(FIND "${text}" ")${delimiter}\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} holds the text ')${delimiter}\"' and cannot be built in")
endif()
get_filename_component(name "${INPUT}" NAME)
set(source "// SPDX-License-Identifier: Apache-2.0\n")
string(APPEND source "// Generated from ${name} at build time; edit that file instead.\n")
string(APPEND source "#include \"sim/SimDefaultScenario.h\"\n\n")
string(APPEND source "const char kSimDefaultScenarioName[] = \"${name}\";\n\n")
string(APPEND source "const char kSimDefaultScenario[] = R\"${delimiter}(${text})${delimiter}\";\n")
file(WRITE "${OUTPUT}" "${source}")
