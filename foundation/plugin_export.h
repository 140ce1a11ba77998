#pragma once

// What a plug-in exports. Plug-ins are built with hidden visibility, so only
// create and destroy are seen by the loader; both have C linkage so the
// catalogues find them by their plain names.
#define KESTROVA_PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))

// create and destroy for a plug-in whose objects are of class Class, handed
// out through Interface (connection::Connection or protocol::Protocol).
// destroy deletes through the concrete class: Interface has no virtual
// destructor, and only objects this very create made come back here, so the
// compiler's warning about a non-virtual destructor does not apply. Nothing
// thrown inside crosses the plug-in boundary.
#define KESTROVA_PLUGIN(Interface, Class)                                       \
    KESTROVA_PLUGIN_EXPORT Interface* create() {                                \
        try {                                                                   \
            return new Class;                                                   \
        } catch (...) {                                                         \
            return nullptr;                                                     \
        }                                                                       \
    }                                                                           \
    _Pragma("GCC diagnostic push")                                              \
    _Pragma("GCC diagnostic ignored \"-Wdelete-non-virtual-dtor\"")             \
    KESTROVA_PLUGIN_EXPORT void destroy(Interface* object) {                    \
        delete static_cast<Class*>(object);                                     \
    }                                                                           \
    _Pragma("GCC diagnostic pop")
