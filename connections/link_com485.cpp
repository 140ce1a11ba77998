/*
 * Passes COMConnection485 to the plugin macro under the connection::Connection type.
 */
#include "comconnection485.h"
#include "plugin_export.h"

KESTROVA_PLUGIN(connection::Connection, connection::COMConnection485)
