# Writes a C++ source that holds one file as a byte array (with a NUL after it, not counted).
# Run as: cmake -DINPUT=... -DOUTPUT=... -DNAME=... [-DREMOTE_URL=...] -P embed.cmake
# With REMOTE_URL set, these placeholders are filled in first: @ZUNA_REMOTE_URL@ (the service
# address), @ZUNA_REMOTE_HOST@ (its host name), @ZUNA_LOCAL_SCHEME@ and @ZUNA_LOCAL_HOST@ (the
# local origin of the built-in pages; the host is empty where they are not served over http).
if(DEFINED REMOTE_URL)
  file(READ "${INPUT}" text)
  string(REGEX REPLACE "^[a-zA-Z]+://([^/:]+).*$" "\\1" remote_host "${REMOTE_URL}")
  string(REPLACE "@ZUNA_REMOTE_URL@" "${REMOTE_URL}" text "${text}")
  string(REPLACE "@ZUNA_REMOTE_HOST@" "${remote_host}" text "${text}")
  string(REPLACE "@ZUNA_LOCAL_SCHEME@" "zuna" text "${text}")
  # The built-in pages come from the zuna:// scheme, not from an http(s) host: no host name of
  # a web page stands for them (localhost pages are development pages of the service).
  string(REPLACE "@ZUNA_LOCAL_HOST@" "" text "${text}")
  set(source "${OUTPUT}.in")
  file(WRITE "${source}" "${text}")
else()
  set(source "${INPUT}")
endif()
file(READ "${source}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp"
  "// Generated from ${INPUT}.\n#include <cstddef>\nnamespace zuna::resources {\n"
  "extern const unsigned char ${NAME}[] = {\n${bytes}0x00};\n"
  "extern const std::size_t ${NAME}_size = ${size};\n}\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
