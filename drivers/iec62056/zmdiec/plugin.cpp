/*
 * Exports ZMD_IEC as the plugin's implementation of the Protocol interface.
 */
#include "plugin_export.h"
#include "zmdiec.h"

KESTROVA_PLUGIN(protocol::Protocol, protocol::ZMD_IEC)
