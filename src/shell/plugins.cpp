/*
 * Builds the descriptors of the shell's plugins, which mostly carry just a name. The
 * single-instance plugin is the one that carries a callback for a second launch. The autostart
 * plugin is the one that carries launch arguments, which autostart_launch_args reads back from the
 * list.
 */
#include "shell/plugins.h"

namespace quelm {

// The callback is moved in and is the only non-empty on_second_instance these builders make.
Plugin init_single_instance_plugin(SecondInstanceCallback callback) {
    return {.name = "single-instance", .on_second_instance = std::move(callback), .launch_args = {}};
}
Plugin init_shell_plugin() { return {.name = "shell", .on_second_instance = {}, .launch_args = {}}; }
Plugin init_dialog_plugin() { return {.name = "dialog", .on_second_instance = {}, .launch_args = {}}; }
Plugin init_notification_plugin() { return {.name = "notification", .on_second_instance = {}, .launch_args = {}}; }
Plugin new_updater_plugin() { return {.name = "updater", .on_second_instance = {}, .launch_args = {}}; }
// These arguments are what PluginCommands later passes to autostart enable.
Plugin init_autostart_plugin(std::vector<std::string> launch_args) {
    return {.name = "autostart", .on_second_instance = {}, .launch_args = std::move(launch_args)};
}
Plugin init_deep_link_plugin() { return {.name = "deep-link", .on_second_instance = {}, .launch_args = {}}; }

}  // namespace quelm
