# The names libtavoshare exports, derived from the declarations of its public headers, and the
# linker version script that exports exactly those: C functions and objects of tavoshare.h and
# tavoshare/*.h, the C++ functions and classes of tavokeymanager.h. Everything else, the
# standard library's template instances included, stays local.

# Appends to OUT_NAMES the names declared TAVO_EXPORT (functions and objects) in the header, to
# OUT_CLASSES the classes declared TAVO_EXPORT.
function(tavo_header_exports header out_names out_classes)
  file(READ "${header}" text)
  string(REGEX REPLACE "/\\*([^*]|\\*+[^*/])*\\*+/" "" text "${text}")  # comments may name TAVO_EXPORT
  string(REGEX MATCHALL "TAVO_EXPORT[^;({]*[(;]" decls "${text}")
  set(names ${${out_names}})
  foreach(decl ${decls})
    # A match ending in ";" (an object) loses the ";": CMake splits lists there.
    string(REGEX MATCH "([A-Za-z_][A-Za-z0-9_]*)[ \t\n]*[(]?$" _ "${decl}")
    list(APPEND names ${CMAKE_MATCH_1})
  endforeach()
  string(REGEX MATCHALL "class[ \t\n]+TAVO_EXPORT[ \t\n]+[A-Za-z_][A-Za-z0-9_]*" decls "${text}")
  set(found ${${out_classes}})
  foreach(decl ${decls})
    string(REGEX MATCH "([A-Za-z_][A-Za-z0-9_]*)$" _ "${decl}")
    list(APPEND found ${CMAKE_MATCH_1})
  endforeach()
  set(${out_names} ${names} PARENT_SCOPE)
  set(${out_classes} ${found} PARENT_SCOPE)
endfunction()

# Writes the version script to OUT, and the list of C names to OUT.names, from the headers
# under INCLUDE_DIR.
function(tavo_write_version_script include_dir out)
  file(GLOB c_headers ${include_dir}/tavoshare.h ${include_dir}/tavoshare/*.h)
  set(cpp_header ${include_dir}/tavokeymanager.h)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${c_headers} ${cpp_header})
  set(c_names "")
  set(no_classes "")
  foreach(h ${c_headers})
    tavo_header_exports(${h} c_names no_classes)
  endforeach()
  set(cpp_names "")
  set(classes "")
  tavo_header_exports(${cpp_header} cpp_names classes)
  list(REMOVE_DUPLICATES c_names)
  list(REMOVE_DUPLICATES cpp_names)
  list(SORT c_names)
  set(script "{\n  global:\n    extern \"C\" {\n")
  foreach(n ${c_names})
    string(APPEND script "      ${n};\n")
  endforeach()
  string(APPEND script "    };\n    extern \"C++\" {\n")
  # Patterns match demangled names: "TAVOShareMachineUuidGet[abi:cxx11]()", "Key::decrypt(...)".
  foreach(n ${cpp_names})
    string(APPEND script "      ${n}*;\n")
  endforeach()
  foreach(c ${classes})
    string(APPEND script "      ${c}::*;\n      \"typeinfo for ${c}\";\n      \"typeinfo name for ${c}\";\n      \"vtable for ${c}\";\n")
  endforeach()
  string(APPEND script "    };\n  local: *;\n};\n")
  # The C names alone, one a line, for the test that each is defined in the library.
  list(JOIN c_names "\n" c_list)
  file(WRITE ${out}.names.new "${c_list}\n")
  file(COPY_FILE ${out}.names.new ${out}.names ONLY_IF_DIFFERENT)
  file(REMOVE ${out}.names.new)
  file(WRITE ${out}.new "${script}")
  file(COPY_FILE ${out}.new ${out} ONLY_IF_DIFFERENT)
  file(REMOVE ${out}.new)
endfunction()
