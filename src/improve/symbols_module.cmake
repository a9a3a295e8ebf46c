# Included by the folder of an executable whose panics name their throw
# sites: puts the symbols module beside the target's executable, where it is
# looked for. A step of its own, so a change to the module alone reaches it.
function(clv_symbols_module_beside target)
  add_custom_target(${target}_symbols_module ALL
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:clv_symbols> $<TARGET_FILE_DIR:${target}>/
    DEPENDS clv_symbols)
  add_dependencies(${target} ${target}_symbols_module)
endfunction()
