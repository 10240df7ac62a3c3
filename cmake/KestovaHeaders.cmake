# kv_expose_headers(<target> <folder> [PRIVATE]): the target's headers are included as
# "<folder>/name.h". The folder's headers are linked (copied where links cannot be made) into
# <build>/include/<folder>/, and only that include directory is given to the target and, unless
# PRIVATE, to what links it: a library exposes its own folder and no other.
function(kv_expose_headers target folder)
  set(scope PUBLIC)
  if(ARGN STREQUAL "PRIVATE")
    set(scope PRIVATE)
  endif()
  set(root "${CMAKE_CURRENT_BINARY_DIR}/include")
  file(MAKE_DIRECTORY "${root}/${folder}")
  # Subfolders too ("core/platform/platform.h").
  file(GLOB_RECURSE headers CONFIGURE_DEPENDS RELATIVE "${CMAKE_CURRENT_SOURCE_DIR}"
       "${CMAKE_CURRENT_SOURCE_DIR}/*.h")
  foreach(header IN LISTS headers)
    get_filename_component(subfolder "${header}" DIRECTORY)
    file(MAKE_DIRECTORY "${root}/${folder}/${subfolder}")
    file(CREATE_LINK "${CMAKE_CURRENT_SOURCE_DIR}/${header}" "${root}/${folder}/${header}"
         SYMBOLIC COPY_ON_ERROR)
  endforeach()
  target_include_directories(${target} ${scope} "${root}")
endfunction()
