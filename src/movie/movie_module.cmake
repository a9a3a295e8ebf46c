# Included by the folder of an executable that makes movies: puts the encoder
# module beside the target's executable, where it is looked for. A step of its
# own, so a change to the encoder alone reaches the folder.
function(clv_movie_module_beside target)
  add_custom_target(${target}_movie_module ALL
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:clv_movie_encoder> $<TARGET_FILE_DIR:${target}>/
    DEPENDS clv_movie_encoder)
  add_dependencies(${target} ${target}_movie_module)
endfunction()
