#pragma once

#include <string>
#include <utility>

#include "ports/tray_port.h"

namespace quelm::linux_shell {

// Stands in for the tray icon when there is no session bus to show one on:
// the client keeps working (its windows minimise instead of hiding) and the
// tray commands keep their meaning.
class DetachedTray : public TrayPort {
public:
    explicit DetachedTray(std::string id) : m_id(std::move(id)) {}
    std::string id() const override { return m_id; }
    Status set_icon(const RgbaImage&) override { return {}; }

private:
    std::string m_id;
};

}  // namespace quelm::linux_shell
