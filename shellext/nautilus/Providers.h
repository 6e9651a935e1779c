#pragma once
// The module's one extension type: a GObject implementing Nautilus's info
// provider (one emblem per file) and menu provider (the Tarnhold@Disk
// submenu), registered with the module Nautilus hands over.
#include <glib-object.h>

extern "C" {
void tarnhold_shellext_register_type(GTypeModule* module);
GType tarnhold_shellext_get_type(void);
}
