#pragma once

class QApplication;

// Builds the desktop program (main window with its controller and the recordings list, the
// application delegate with menus and tray), runs the event loop, and returns only after every
// running save has finished. The platform services and the client link are wired before.
int runDesktopApplication(QApplication& app);
