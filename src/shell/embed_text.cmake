# Writes a text file into a C++ function returning it as a raw string literal.
file(READ ${IN} text)
file(WRITE ${OUT}.tmp "// Generated; do not edit.\n#include \"${HEADER}\"\nnamespace ${NS} {\nstd::string_view ${FN}() { return R\"CLVTEXT(${text})CLVTEXT\"; }\n}\n")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
