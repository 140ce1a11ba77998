/*
 * Exports the Energo9 class as a plug-in behind the Protocol interface.
 */
#include "energo9.h"
#include "plugin_export.h"

KESTROVA_PLUGIN(protocol::Protocol, protocol::Energo9)
