#pragma once

#include <memory>

#include <glib.h>

namespace quelm {

struct GErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
// Owns a GError; pass out_param(holder) where GLib wants a GError**.
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

class GErrorOut {
public:
    explicit GErrorOut(GErrorPtr& holder) : m_holder(holder) {}
    ~GErrorOut() { m_holder.reset(m_error); }
    operator GError**() { return &m_error; }

private:
    GErrorPtr& m_holder;
    GError* m_error = nullptr;
};

inline GErrorOut out_param(GErrorPtr& holder) { return GErrorOut(holder); }

}  // namespace quelm
