/*
 * Hands protocol::A1140 to the plug-in export macro as a protocol::Protocol.
 */
#include "a1140.h"
#include "plugin_export.h"

KESTROVA_PLUGIN(protocol::Protocol, protocol::A1140)
