# The tray pictures, built into the program.
quelm_embed_file(TRAY_DEFAULT_PNG ${PROJECT_SOURCE_DIR}/icons/tray-default.png)
quelm_embed_file(TRAY_UNREAD_PNG ${PROJECT_SOURCE_DIR}/icons/tray-unread.png)
