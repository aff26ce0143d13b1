# The player's export dialogs (save the play range, format change, progress), compiled into the
# control library; their tests join the library's test program.
set_property(TARGET QL_MoviePlayControl PROPERTY AUTOMOC ON)
target_sources(QL_MoviePlayControl PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/dialogs.h ${CMAKE_CURRENT_LIST_DIR}/dialogs.cpp)
