# cmake -DINPUT=Unit1.dfm -DOUTPUT=Unit1.dfm.cpp -DNAME=Unit1.dfm -P FormsEmbed.cmake
# Writes a C++ source holding the bytes of a form file and registering them as a form
# resource at start-up. The bytes are kept as they are (code page 1251 text).
file(READ ${INPUT} hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n    " bytes "${bytes}")
file(WRITE ${OUTPUT}.tmp
"// Made from ${NAME} when the program is built; change that file, not this one.
#include \"platform/vcl/FormsResource.h\"

namespace {

// The file's bytes and one zero byte more, so that an empty file still makes an array.
const unsigned char kForm[] = {
    ${bytes}0x00};

[[maybe_unused]] const bool kRegistered =
    (forms::RegisterFormResource(\"${NAME}\", kForm, sizeof kForm - 1), true);

}  // namespace
")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
