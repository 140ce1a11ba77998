/*
 * Exports SL from the plugin as an implementation of the Protocol interface.
 */
#include "plugin_export.h"
#include "sl.h"

KESTROVA_PLUGIN(protocol::Protocol, protocol::SL)
