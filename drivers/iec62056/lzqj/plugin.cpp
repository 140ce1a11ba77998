/*
 * Exports the Lzqj driver as the plug-in's Protocol implementation.
 */
#include "lzqj.h"
#include "plugin_export.h"

KESTROVA_PLUGIN(protocol::Protocol, protocol::Lzqj)
