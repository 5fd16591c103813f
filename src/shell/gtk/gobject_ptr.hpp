// Owning pointers for GObject references and GLib allocations.
#pragma once

#include <glib-object.h>

#include <memory>

namespace zuna::shell::gtk {

struct GObjectUnref {
    void operator()(void* object) const {
        if (object) g_object_unref(object);
    }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GFree {
    void operator()(void* memory) const { g_free(memory); }
};
using GCharsPtr = std::unique_ptr<char, GFree>;

}  // namespace zuna::shell::gtk
