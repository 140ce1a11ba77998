/*
 * Passes the A1800 driver class to the plugin export as a Protocol.
 */
#include "a1800.h"
#include "plugin_export.h"

KESTROVA_PLUGIN(protocol::Protocol, protocol::A1800)
