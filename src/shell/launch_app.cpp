#include "shell/launch_app.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <optional>

#include "base/io_error_text.h"
#include "config/app_context.h"
#include "ports/desktop_shell.h"
#include "shell/dispatcher.h"
#include "shell/fatal_error.h"
#include "shell/plugins.h"
#include "shell/second_instance.h"
#include "shell/setup_shell.h"
#include "shell/window_handlers.h"

namespace quelm {
namespace {

constexpr std::size_t CONTEXT_THREAD_STACK = 8 * 1024 * 1024;
constexpr char CONTEXT_THREAD_NAME[] = "quelm-context";  // at most 15 characters
constexpr char CONTEXT_FAILED_LINE[] = "quelm shell: the built-in application context failed while it was being created\n";
constexpr char START_FAILED_TEXT[] = "애플리케이션 실행 실패";

struct ContextThreadState {
    EmbeddedAssets assets;
    std::optional<AppContext> context;
    bool failed = false;
};

void* run_context_thread(void* raw) {
    auto* state = static_cast<ContextThreadState*>(raw);
    pthread_setname_np(pthread_self(), CONTEXT_THREAD_NAME);
    try {
        state->context.emplace(build_app_context(std::move(state->assets)));
    } catch (const std::bad_alloc&) {
        // Out of memory is not a failure of the built-in values: end at once.
        static constexpr char line[] = "memory allocation failed while building the application context\n";
        std::fwrite(line, 1, sizeof line - 1, stderr);
        std::abort();
    } catch (...) {
        state->failed = true;
    }
    return nullptr;
}

AppContext build_context_on_own_thread() {
    ContextThreadState state{.assets = make_embedded_assets(), .context = std::nullopt, .failed = false};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, CONTEXT_THREAD_STACK);
    pthread_t thread;
    int error = pthread_create(&thread, &attributes, run_context_thread, &state);
    pthread_attr_destroy(&attributes);
    if (error != 0)
        fatal_error("unable to create thread with 8MiB stack: " + io_error_text({error, std::system_category()}));
    pthread_join(thread, nullptr);
    if (state.failed || !state.context) {
        std::fwrite(CONTEXT_FAILED_LINE, 1, sizeof CONTEXT_FAILED_LINE - 1, stderr);
        std::fflush(stderr);
        std::_Exit(FATAL_EXIT_CODE);
    }
    return std::move(*state.context);
}

}  // namespace

void program_entry(const AppRunner& run_app) { launch_app(run_app); }

void launch_app(const AppRunner& run_app) {
    AppBuilder builder = new_app_builder();
    builder.add_plugin(init_single_instance_plugin(handle_second_instance))
        .add_plugin(init_shell_plugin())
        .add_plugin(init_dialog_plugin())
        .add_plugin(init_notification_plugin())
        .add_plugin(new_updater_plugin())
        .add_plugin(init_autostart_plugin({"--autostart"}))
        .add_plugin(init_deep_link_plugin());
    builder.setup(setup_shell).on_window_event(handle_window_event).invoke_handler(dispatch_page_command);

    AppContext context = build_context_on_own_thread();
    Status ran = run_app(std::move(builder), std::move(context));
    if (!ran) fatal_error(std::string(START_FAILED_TEXT) + ": " + ran.error());
}

}  // namespace quelm
