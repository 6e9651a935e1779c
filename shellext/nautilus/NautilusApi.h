#pragma once
// Nautilus's extension interface for C++: its header declares the module's
// entry points outside of any extern "C", so it is read inside one (GLib's
// own headers first, which know C++ themselves).
#include <gio/gio.h>
#include <glib-object.h>

extern "C" {
#include <nautilus-extension.h>
}
