// The connection to the window system under the toolkit: an X server or a
// Wayland compositor. Its libraries' own diagnostics are kept off the
// console like the toolkit's, and a broken connection is recognised
// wherever the toolkit notices it, so that the program can end with the
// report before the toolkit ends it on its own.
#pragma once

// Before the toolkit connects: the window-system libraries' diagnostics go
// to standard error when forward is set, and nowhere otherwise.
void QuietDisplayLibraries(bool forward);

// Once the toolkit has connected: the connection to watch.
void WatchDisplayConnection();

// Before the toolkit disconnects on purpose.
void ForgetDisplayConnection();

// Whether the watched connection has broken: the X server ended, reset or
// killed this client, or the compositor went away. False when the toolkit
// gives no way to see the connection.
bool DisplayConnectionLost();
