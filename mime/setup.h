#pragma once
// GMime, set up once for the process. Internal to mime/.

#include <gmime/gmime.h>

namespace mime_detail {

// The parser options every reading uses: raw 8-bit header text is tried as
// UTF-8, then as Windows-1252.
GMimeParserOptions* parser_options();
GMimeFormatOptions* format_options();

// Owns a GObject reference.
template <typename T>
struct Ref {
    T* p = nullptr;
    Ref() = default;
    explicit Ref(T* object) : p(object) {}
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    ~Ref()
    {
        if (p)
            g_object_unref(p);
    }
    T* get() const { return p; }
    explicit operator bool() const { return p != nullptr; }
};

// Owns a string GLib allocated.
struct GText {
    char* p = nullptr;
    explicit GText(char* text) : p(text) {}
    GText(const GText&) = delete;
    GText& operator=(const GText&) = delete;
    ~GText() { g_free(p); }
};

}  // namespace mime_detail
