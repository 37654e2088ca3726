# Writes OUTPUT: a C++ source that holds the PEM bundle INPUT as one string constant, so that the
# streaming connection trusts the roots the library was built with and never reads the system
# store at run time.
#   cmake -DINPUT=<bundle.pem> -DOUTPUT=<file.cc> -P embed_roots.cmake

file(READ "${INPUT}" pem)
string(FIND "${pem}" "-----BEGIN CERTIFICATE-----" first)
if(first EQUAL -1)
  message(FATAL_ERROR "${INPUT} holds no PEM certificate")
endif()
set(delimiter "kestrix_roots")
string(FIND "${pem}" ")${delimiter}\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} contains the raw-string delimiter")
endif()

file(WRITE "${OUTPUT}.tmp"
  "// Generated at build time from ${INPUT}. Do not edit.\n\n"
  "#include \"vela/roots.h\"\n\n"
  "namespace kestrix::vela {\n\n"
  "std::string_view compiled_in_roots_pem() {\n"
  "  static constexpr char kPem[] = R\"${delimiter}(${pem})${delimiter}\";\n"
  "  return {kPem, sizeof kPem - 1};\n"
  "}\n\n"
  "}  // namespace kestrix::vela\n")
# Rewrite only on change, so that an unchanged bundle does not rebuild the library.
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
