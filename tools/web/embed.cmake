# Writes OUT, a header with the bytes of FILES (paths separated by |) as WebFile records, so that
# `ambrell serve` carries its page in the tool itself.
string(REPLACE "|" ";" FILES "${FILES}")
set(body "")
set(table "")
set(n 0)
foreach(f ${FILES})
  get_filename_component(name ${f} NAME)
  get_filename_component(ext ${f} EXT)
  if(ext STREQUAL ".html")
    set(type "text/html; charset=utf-8")
  elseif(ext STREQUAL ".css")
    set(type "text/css; charset=utf-8")
  else()
    set(type "text/javascript; charset=utf-8")
  endif()
  file(READ ${f} hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "(0x[0-9a-f][0-9a-f],0x[0-9a-f][0-9a-f],0x[0-9a-f][0-9a-f],0x[0-9a-f][0-9a-f],0x[0-9a-f][0-9a-f],0x[0-9a-f][0-9a-f],0x[0-9a-f][0-9a-f],0x[0-9a-f][0-9a-f],0x[0-9a-f][0-9a-f],0x[0-9a-f][0-9a-f],0x[0-9a-f][0-9a-f],0x[0-9a-f][0-9a-f],0x[0-9a-f][0-9a-f],0x[0-9a-f][0-9a-f],0x[0-9a-f][0-9a-f],0x[0-9a-f][0-9a-f])" "\\1\n" bytes "${bytes}")
  string(APPEND body "inline constexpr unsigned char kWebFile${n}[] = {\n${bytes}0};\n")
  string(APPEND table "    {\"${name}\", \"${type}\", kWebFile${n}, ${size}},\n")
  math(EXPR n "${n} + 1")
endforeach()
file(WRITE ${OUT}.new "// Made by tools/web/embed.cmake from tools/web; not to be edited.
#ifndef AMBRELL_TOOLS_WEB_FILES_H
#define AMBRELL_TOOLS_WEB_FILES_H

#include <cstddef>

namespace ambrell_tool {

struct WebFile {
    const char* name;
    const char* type;
    const unsigned char* data;
    std::size_t size;
};

${body}
inline constexpr WebFile kWebFiles[] = {
${table}};

}  // namespace ambrell_tool

#endif
")
file(RENAME ${OUT}.new ${OUT})
