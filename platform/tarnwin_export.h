#pragma once

// Marks what libtarnwin.so exports: the Windows-named functions of the
// stand-ins, all inside namespace tarnwin (so that no global C symbol named
// like a Windows function leaves the library and interposes on anything in
// a host process), and the control API in tarnwin::control. Everything else
// in the library is hidden.
#define TARNWIN_API __attribute__((visibility("default")))
