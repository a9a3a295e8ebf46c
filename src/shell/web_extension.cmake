# Included by the folder of an executable that hosts the shell.
# Builds the extension with `target` and puts it in the folder beside the
# target's executable (in the build tree; src/shell installs it to bin/web-extensions beside bin/calvora).
function(clv_web_extension_beside target)
  add_dependencies(${target} clv_web_extension)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E make_directory $<TARGET_FILE_DIR:${target}>/web-extensions
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:clv_web_extension>
            $<TARGET_FILE_DIR:${target}>/web-extensions/
    COMMAND chmod go-w $<TARGET_FILE_DIR:${target}>/web-extensions)
endfunction()
