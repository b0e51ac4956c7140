#pragma once

// The platform services the portable code reaches through the application
// handle, named without their definitions.
namespace quelm {
class ClipboardPort;
class FileManager;
class FolderPicker;
class HttpClient;
class IdleClock;
class KnownFolders;
class LinkOpener;
class Notifier;
class SidecarLauncher;
class SoundPlayer;
}  // namespace quelm
