# Writes the configuration files into a C++ source as raw string literals.
cmake_policy(SET CMP0053 NEW)
file(READ ${CONF} conf)
file(READ ${CAPS} caps)
# The maker's host is a build setting (maker_server_host), not a file's text.
string(REPLACE "@MAKER_SERVER_HOST@" "${MAKER_SERVER_HOST}" conf "${conf}")
string(REPLACE "@UPDATE_PUBLIC_KEY@" "${UPDATE_PUBLIC_KEY}" conf "${conf}")
set(text "// Generated from config/; do not edit.\n#include \"app/config.h\"\nnamespace clv::app {\n")
string(APPEND text "std::string_view embedded_conf_json() { return R\"CLVJSON(${conf})CLVJSON\"; }\n")
string(APPEND text "std::string_view embedded_capabilities_json() { return R\"CLVJSON(${caps})CLVJSON\"; }\n}\n")
file(WRITE ${OUT}.tmp "${text}")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
