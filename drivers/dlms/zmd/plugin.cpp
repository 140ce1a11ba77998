/*
 * Hands the ZMD driver to the plugin macro as a protocol::Protocol.
 */
#include "plugin_export.h"
#include "zmd.h"

KESTROVA_PLUGIN(protocol::Protocol, protocol::ZMD)
