/*
 * Passes COMConnection422 to the plugin macro under the connection::Connection type.
 */
#include "comconnection422.h"
#include "plugin_export.h"

KESTROVA_PLUGIN(connection::Connection, connection::COMConnection422)
