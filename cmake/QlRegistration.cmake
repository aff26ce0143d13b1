# The build tree's class registry: the folder the registry derives from where libqlplatform sits
# (bin/ -> share/Quasarline/classes), so programs and scripts run from the build tree find the
# registered classes with no variable set.
set(QL_BUILD_REGISTRY ${CMAKE_BINARY_DIR}/share/Quasarline/classes)

# Registers a module there after each link, with the build's registration tool (codec/'s
# qlcodec_regsvr, which writes where QL_COM_REGISTRY points). The tool may be defined later in
# the build order: generator expressions and dependencies resolve at generation.
function(ql_register_in_build_tree target)
  set(env QL_COM_REGISTRY=${QL_BUILD_REGISTRY})
  if(QL_SANITIZE)
    # The tool unloads the module, and with it Qt, whose unloading leaves a few bytes that the
    # leak checker would report as a failed build step.
    list(APPEND env ASAN_OPTIONS=detect_leaks=0)
  endif()
  add_dependencies(${target} qlcodec_regsvr)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E make_directory ${QL_BUILD_REGISTRY}
    COMMAND ${CMAKE_COMMAND} -E env ${env} $<TARGET_FILE:qlcodec_regsvr> register $<TARGET_FILE:${target}>
    COMMENT "Registering ${target} in ${QL_BUILD_REGISTRY}"
    VERBATIM)
endfunction()
