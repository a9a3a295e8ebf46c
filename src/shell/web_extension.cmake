# Included by the folder of an executable that hosts the shell.
# Puts the extension in the folder beside the target's executable (in the
# build tree; src/shell installs it to bin/web-extensions beside bin/calvora).
# The copy is a step of its own that runs on every build, so a change to the
# extension alone reaches the folder without the executable being relinked.
function(clv_web_extension_beside target)
  add_custom_target(${target}_web_extension ALL
    COMMAND ${CMAKE_COMMAND} -E make_directory $<TARGET_FILE_DIR:${target}>/web-extensions
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:clv_web_extension>
            $<TARGET_FILE_DIR:${target}>/web-extensions/
    COMMAND chmod go-w $<TARGET_FILE_DIR:${target}>/web-extensions
    DEPENDS clv_web_extension)
  add_dependencies(${target} ${target}_web_extension)
endfunction()
