# The notifications' icon, written into the local data folder at every start.
set(QUELM_TOAST_ICON ${PROJECT_SOURCE_DIR}/icons/icon.ico)
if(NOT EXISTS ${QUELM_TOAST_ICON})
  message(FATAL_ERROR "icons/icon.ico is missing: the notifications' icon is built from it")
endif()
quelm_embed_file(toast_icon ${QUELM_TOAST_ICON})
