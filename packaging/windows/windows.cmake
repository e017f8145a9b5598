# The Windows layout: the two programs at the top of the folder, their Qt libraries and plugins
# beside them (scripts/windows.sh adds those). No desktop entry, metainfo or man pages there.
set_target_properties(tarveno PROPERTIES WIN32_EXECUTABLE ON)
install(TARGETS tarveno tarveno-cli RUNTIME DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt)
