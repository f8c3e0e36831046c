# Writes the result codes of engine/FtpResult.h, the one table, as an IDL
# enum for the type library's block (FtpResultCodes.idl): VB, VBA, .NET's
# interop assembly and #import then know every code by name, and widl puts
# the same enum into the C/C++ header hosts include.
#   cmake -DSOURCE=engine/FtpResult.h -DOUTPUT=FtpResultCodes.idl -P ResultEnum.cmake
file(STRINGS ${SOURCE} lines REGEX "^constexpr HRESULT FTP_[A-Z0-9_]+ = ftpresult_detail::Code\\(0x[0-9A-Fa-f]+\\);")
if(NOT lines)
  message(FATAL_ERROR "no result codes found in ${SOURCE}")
endif()
set(members)
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^constexpr HRESULT (FTP_[A-Z0-9_]+) = ftpresult_detail::Code\\((0x[0-9A-Fa-f]+)\\);.*" "\\1;\\2" pair "${line}")
  list(GET pair 0 name)
  list(GET pair 1 hex)
  # Written as the signed 32-bit value an HRESULT is, so that the C enum
  # fits an int and compares with an HRESULT without a cast.
  math(EXPR value "${hex}")
  if(value GREATER 2147483647)
    math(EXPR value "${value} - 4294967296")
  endif()
  list(APPEND members "        ${name} = ${value}")
endforeach()
list(JOIN members ",\n" body)
set(text "// Generated from engine/FtpResult.h by cmake/ResultEnum.cmake: do not edit.
// Sources that use the engine's own constants define FTP_NO_RESULT_ENUM.
    cpp_quote(\"#ifndef FTP_NO_RESULT_ENUM\")
    typedef [v1_enum, helpstring(\"FtpClient result codes\")] enum FtpResultCode {
${body}
    } FtpResultCode;
    cpp_quote(\"#endif\")
")
# Rewritten only when it changes, so that nothing rebuilds for nothing.
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} old)
endif()
if(NOT old STREQUAL text)
  file(WRITE ${OUTPUT} "${text}")
endif()
