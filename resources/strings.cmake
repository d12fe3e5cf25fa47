# Turns resources/strings.txt into the texts of every program, at configure
# time, with CMake and the iconv command only:
#   box_texts.cc           where each build keeps its labels and box formats
#   strings_<program>.cc   the program's string table as code page 932 bytes
#   strings_<program>.rc   the same table for windres, and a version resource
#                          with the project's version
# The file's format is described at its top.

find_program(LAUNCHER_ICONV iconv REQUIRED)

# launcher_parse_strings(file): reads the table into the caller's variables
#   STRINGS_PROGRAMS           the program columns of the header line
#   STRINGS_ROWS               row numbers 0..n-1
#   STRINGS_<r>_NAME           the row's name
#   STRINGS_<r>_TEXT           the text as written (escapes kept)
#   STRINGS_<r>_<program>      the program's column: an id, "-" or "const"
function(launcher_parse_strings file)
  file(READ "${file}" content)
  if(content MATCHES "[][;]")
    message(FATAL_ERROR "${file}: semicolons and square brackets are not supported")
  endif()
  file(STRINGS "${file}" lines ENCODING UTF-8)
  set(programs "")
  set(rows "")
  set(count 0)
  foreach(line IN LISTS lines)
    if(line MATCHES "^[ ]*(#|$)")
      continue()
    endif()
    if(NOT programs)
      # The header line names the program columns.
      string(REGEX REPLACE "[ ]*\\|[ ]*" ";" header "${line}")
      list(POP_FRONT header first)
      list(POP_BACK header last)
      if(NOT first STREQUAL "name" OR NOT last STREQUAL "text" OR NOT header)
        message(FATAL_ERROR "${file}: the first line must be: name | <programs> | text")
      endif()
      set(programs "${header}")
      list(LENGTH programs columns)
      set(pattern "^([^ |]+)")
      foreach(column RANGE 1 ${columns})
        string(APPEND pattern "[ ]*\\|[ ]*([^ |]+)")
      endforeach()
      string(APPEND pattern "[ ]*\\| (.*)$")
      continue()
    endif()
    if(NOT line MATCHES "${pattern}")
      message(FATAL_ERROR "${file}: not a row: ${line}")
    endif()
    # Keep the groups before any other MATCHES overwrites them.
    set(name "${CMAKE_MATCH_1}")
    math(EXPR text_group "${columns} + 2")
    set(text "${CMAKE_MATCH_${text_group}}")
    set(values "")
    math(EXPR last_group "${columns} + 1")
    foreach(group RANGE 2 ${last_group})
      list(APPEND values "${CMAKE_MATCH_${group}}")
    endforeach()
    set(r ${count})
    math(EXPR count "${count} + 1")
    list(APPEND rows ${r})
    set(STRINGS_${r}_NAME "${name}" PARENT_SCOPE)
    set(STRINGS_${r}_TEXT "${text}" PARENT_SCOPE)
    foreach(program value IN ZIP_LISTS programs values)
      if(NOT value MATCHES "^([1-9][0-9]*|-|const)$")
        message(FATAL_ERROR "${file}: ${name}: ${program}: \"${value}\" is no id, - or const")
      endif()
      set(STRINGS_${r}_${program} "${value}" PARENT_SCOPE)
    endforeach()
  endforeach()
  set(STRINGS_PROGRAMS "${programs}" PARENT_SCOPE)
  set(STRINGS_ROWS "${rows}" PARENT_SCOPE)
endfunction()

# launcher_unescape_string(text out): the text with \n and \\ resolved.
function(launcher_unescape_string text out)
  string(ASCII 1 backslash_mark)
  string(REPLACE "\\\\" "${backslash_mark}" text "${text}")
  string(REPLACE "\\n" "\n" text "${text}")
  if(text MATCHES "\\\\")
    message(FATAL_ERROR "strings.txt: only \\n and \\\\ may follow a backslash: ${text}")
  endif()
  string(REPLACE "${backslash_mark}" "\\" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# launcher_convert_string(text charset work out_hex): the unescaped text in
# charset, as hexadecimal digits, through the iconv command.
function(launcher_convert_string text charset work out_hex)
  launcher_unescape_string("${text}" plain)
  file(WRITE "${work}.in" "${plain}")
  execute_process(COMMAND "${LAUNCHER_ICONV}" -f UTF-8 -t ${charset} "${work}.in"
                  OUTPUT_FILE "${work}.out" ERROR_VARIABLE error RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "strings.txt: \"${text}\" cannot be written in ${charset}: ${error}")
  endif()
  file(READ "${work}.out" hex HEX)
  set(${out_hex} "${hex}" PARENT_SCOPE)
endfunction()

# _strings_cp932_literal(row out): the row's text as a C++ string_view
# initialiser of code page 932 bytes, {"\x..", n}.
function(_strings_cp932_literal row out)
  launcher_convert_string("${STRINGS_${row}_TEXT}" CP932 "${STRINGS_WORK}/row${row}" hex)
  string(LENGTH "${hex}" digits)
  math(EXPR bytes "${digits} / 2")
  string(REGEX REPLACE "(..)" "\\\\x\\1" escaped "${hex}")
  set(${out} "{\"${escaped}\", ${bytes}}" PARENT_SCOPE)
endfunction()

# _strings_write(path content): rewrites the file only when it changes, so
# that a new configure run rebuilds nothing.
function(_strings_write path content)
  if(EXISTS "${path}")
    file(READ "${path}" old)
    if(old STREQUAL content)
      return()
    endif()
  endif()
  file(WRITE "${path}" "${content}")
endfunction()

# _strings_row_of(name program out): the one row with this name that the
# program has ("-" excluded); fails when there is none or more than one.
function(_strings_row_of name program out)
  set(found "")
  foreach(r IN LISTS STRINGS_ROWS)
    if(STRINGS_${r}_NAME STREQUAL name AND NOT STRINGS_${r}_${program} STREQUAL "-")
      list(APPEND found ${r})
    endif()
  endforeach()
  list(LENGTH found n)
  if(NOT n EQUAL 1)
    message(FATAL_ERROR "strings.txt: ${program} needs exactly one ${name}, has ${n}")
  endif()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# The native string table of one program: the rows with an id, by id.
function(_strings_native_table program path)
  set(keys "")
  foreach(r IN LISTS STRINGS_ROWS)
    set(id "${STRINGS_${r}_${program}}")
    if(id MATCHES "^[0-9]+$")
      if(id GREATER 65535)
        message(FATAL_ERROR "strings.txt: ${STRINGS_${r}_NAME}: ${program}: ids end at 65535")
      endif()
      string(LENGTH "${id}" digits)
      math(EXPR pad "10 - ${digits}")
      string(REPEAT "0" ${pad} zeros)
      list(APPEND keys "${zeros}${id}:${r}")
    endif()
  endforeach()
  list(SORT keys)
  set(entries "")
  set(previous "")
  foreach(key IN LISTS keys)
    string(REGEX MATCH "^0*([0-9]+):([0-9]+)$" ignored "${key}")
    set(id ${CMAKE_MATCH_1})
    set(r ${CMAKE_MATCH_2})
    if(id STREQUAL previous)
      message(FATAL_ERROR "strings.txt: ${program} has two texts with id ${id}")
    endif()
    set(previous ${id})
    _strings_cp932_literal(${r} literal)
    string(APPEND entries "    // ${STRINGS_${r}_NAME} \"${STRINGS_${r}_TEXT}\"\n    {${id}, ${literal}},\n")
  endforeach()
  _strings_write("${path}" "// Generated from resources/strings.txt for ${program}. Do not edit.
#include \"platform/string_table.h\"

namespace platform {
namespace {

constexpr StringTableEntry kEntries[] = {
${entries}};

}  // namespace

extern const StringTable kProgramStringTable;
const StringTable kProgramStringTable = {kEntries, sizeof(kEntries) / sizeof(kEntries[0])};

}  // namespace platform
")
endfunction()

# The same table for windres, in UTF-8, and the version resource.
function(_strings_rc program version path)
  set(table "")
  set(version_values "")
  foreach(r IN LISTS STRINGS_ROWS)
    set(id "${STRINGS_${r}_${program}}")
    string(REPLACE "\"" "\"\"" quoted "${STRINGS_${r}_TEXT}")
    # Only escapes that windres and the native tables read alike get through.
    launcher_unescape_string("${STRINGS_${r}_TEXT}" ignored)
    if(id MATCHES "^[0-9]+$")
      string(APPEND table "    ${id}, \"${quoted}\"\n")
    endif()
    if(STRINGS_${r}_NAME MATCHES "^version\\.(.+)$")
      set(key "${CMAKE_MATCH_1}")
      if(key MATCHES "^(FileVersion|ProductVersion)$")
        message(FATAL_ERROR "strings.txt: ${STRINGS_${r}_NAME} comes from project(VERSION) in CMakeLists.txt")
      endif()
      string(APPEND version_values "            VALUE \"${key}\", \"${quoted}\"\n")
    endif()
  endforeach()
  # The resource's numbers have four parts; a shorter version ends in zeros.
  if(NOT version MATCHES "^[0-9]+(\\.[0-9]+)?(\\.[0-9]+)?(\\.[0-9]+)?$")
    message(FATAL_ERROR "the version must be one to four numbers: \"${version}\"")
  endif()
  string(REPLACE "." ";" parts "${version}")
  list(LENGTH parts count)
  while(count LESS 4)
    list(APPEND parts 0)
    math(EXPR count "${count} + 1")
  endwhile()
  list(JOIN parts "." file_version)
  list(JOIN parts "," version_numbers)
  _strings_row_of(title ${program} title_row)
  string(REPLACE "\"" "\"\"" title "${STRINGS_${title_row}_TEXT}")
  _strings_write("${path}" "// Generated from resources/strings.txt for ${program}. Do not edit.
#pragma code_page(65001)

LANGUAGE 0x11, 0x01

STRINGTABLE
BEGIN
${table}END

1 VERSIONINFO
FILEVERSION ${version_numbers}
PRODUCTVERSION ${version_numbers}
FILEFLAGSMASK 0x3F
FILEFLAGS 0x0
FILEOS 0x40004
FILETYPE 0x1
FILESUBTYPE 0x0
BEGIN
    BLOCK \"StringFileInfo\"
    BEGIN
        BLOCK \"041104B0\"
        BEGIN
            VALUE \"FileDescription\", \"${title}\"
            VALUE \"InternalName\", \"${program}\"
            VALUE \"OriginalFilename\", \"${program}.exe\"
            VALUE \"FileVersion\", \"${file_version}\"
            VALUE \"ProductVersion\", \"${version}\"
${version_values}        END
    END
    BLOCK \"VarFileInfo\"
    BEGIN
        VALUE \"Translation\", 0x0411, 1200
    END
END
")
endfunction()

# One BoxTextRef initialiser: {id, {}} or {0, {"\x..", n}}.
function(_strings_box_ref name program out)
  _strings_row_of(${name} ${program} r)
  set(value "${STRINGS_${r}_${program}}")
  if(value STREQUAL "const")
    _strings_cp932_literal(${r} literal)
    set(${out} "{0, ${literal}}" PARENT_SCOPE)
  else()
    set(${out} "{${value}, {}}" PARENT_SCOPE)
  endif()
endfunction()

# Every build's labels and box formats, in the order of resources::Build.
function(_strings_box_texts path)
  set(rows "")
  foreach(program IN LISTS STRINGS_PROGRAMS)
    string(APPEND rows "    // ${program}\n    {{\n")
    foreach(n RANGE 0 9)
      _strings_box_ref(label.${n} ${program} ref)
      string(APPEND rows "         ${ref},\n")
    endforeach()
    string(APPEND rows "     },\n")
    foreach(kind warning error information)
      _strings_box_ref(format.${kind} ${program} ref)
      string(APPEND rows "     ${ref},\n")
    endforeach()
    string(APPEND rows "    },\n")
  endforeach()
  _strings_write("${path}" "// Generated from resources/strings.txt. Do not edit.
#include \"resources/string_ids.h\"

namespace resources {
namespace {

constexpr BoxTextRefs kBoxTexts[kBuildCount] = {
${rows}};

}  // namespace

const BoxTextRefs& BoxTextRefsOf(Build build) { return kBoxTexts[static_cast<int>(build)]; }

}  // namespace resources
")
endfunction()

# launcher_generate_strings(file programs version outdir): writes every
# generated file into outdir; programs must be the table's columns, in build
# order; version (the project's) goes into every version resource.
function(launcher_generate_strings file programs version outdir)
  launcher_parse_strings("${file}")
  if(NOT STRINGS_PROGRAMS STREQUAL programs)
    message(FATAL_ERROR "${file}: the columns must be ${programs}, are ${STRINGS_PROGRAMS}")
  endif()
  set(STRINGS_WORK "${outdir}/iconv")
  file(MAKE_DIRECTORY "${STRINGS_WORK}")
  foreach(program IN LISTS programs)
    _strings_row_of(title ${program} ignored)
    _strings_native_table(${program} "${outdir}/strings_${program}.cc")
    _strings_rc(${program} "${version}" "${outdir}/strings_${program}.rc")
  endforeach()
  _strings_box_texts("${outdir}/box_texts.cc")
endfunction()
