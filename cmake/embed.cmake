# kivo_embed_folder(NAME DIR OUT): turns every file of DIR into a generated
# C++ source holding a sorted table of (relative path, bytes), reachable through
# kivo::embedded::NAME() declared in core/embedded.hpp.
function(kivo_embed_folder name dir out)
  file(GLOB_RECURSE files CONFIGURE_DEPENDS ${dir}/*)
  list(SORT files)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DNAME=${name} -DDIR=${dir} -DOUT=${out}
            -P ${CMAKE_SOURCE_DIR}/cmake/embed_run.cmake
    DEPENDS ${files} ${CMAKE_SOURCE_DIR}/cmake/embed_run.cmake
    COMMENT "Embedding ${name}")
endfunction()
