# Turns a text file into a C++ source defining a zero-terminated char array, so that the
# kernel program ships inside the executable. Run as: cmake -DIN=... -DOUT=... -DNAME=... -P embed.cmake
file(READ ${IN} hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
file(WRITE ${OUT} "// Generated from ${IN} at build time; do not edit.\n"
                  "#include \"gpu/kernel_source.hpp\"\n"
                  "namespace cairn {\nextern const char ${NAME}[] = {\n${bytes}0x00};\n}  // namespace cairn\n")
