# Precompiled headers: Qt's headers are most of what every file of ours compiles, so each family
# of targets shares one precompiled set, made once by a small target of its own that links the
# family's Qt modules and nothing else. The compiler takes a precompiled set only where every
# macro it was made with is defined alike, so it is made with the fewest: the Qt modules' own,
# which every member of the family has too (a member's private definitions stay its own).
option(KV_PCH "Precompile the Qt headers shared by the libraries and the tests" ON)

# kv_pch_set(<name> LINK <libraries>... HEADERS <headers>...)
function(kv_pch_set name)
  if(NOT KV_PCH)
    return()
  endif()
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "LINK;HEADERS")
  set(source "${CMAKE_CURRENT_BINARY_DIR}/${name}.cpp")
  if(NOT EXISTS "${source}")
    file(WRITE "${source}" "// The precompiled headers' own translation unit.\n")
  endif()
  add_library(${name} OBJECT "${source}")
  target_link_libraries(${name} PRIVATE ${arg_LINK} Kestova::Warnings)
  target_precompile_headers(${name} PRIVATE ${arg_HEADERS})
endfunction()

# kv_pch(<target> <set>): the target compiles with the set's precompiled headers.
function(kv_pch target set)
  if(KV_PCH)
    target_precompile_headers(${target} REUSE_FROM ${set})
  endif()
endfunction()
