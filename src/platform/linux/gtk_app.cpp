// The GTK/WebKitGTK desktop shell.
