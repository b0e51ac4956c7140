#include "shell/dispatcher.h"

#include <algorithm>
#include <array>
#include <utility>

#include "base/json_reader.h"
#include "base/task_pool.h"
#include "shell/command_args.h"
#include "shell/window_handlers.h"

#include "services/avatar_cache.h"
#include "services/clipboard_copy.h"
#include "services/download_dir.h"
#include "services/download_file_item.h"
#include "services/downloads.h"
#include "services/message_toast.h"
#include "services/transcode_jobs.h"
#include "services/transcode_records.h"
#include "shell/idle_time.h"
#include "shell/page_calls.h"
#include "shell/tray_commands.h"

namespace quelm {
namespace {

// Answers in the forms the page expects: nothing → null, texts, numbers,
// optional texts → string or null; an error text rejects the call.
void answer(Responder& responder, const Status& status) {
    responder.resolve(status ? Result<nlohmann::json>(nullptr) : std::unexpected(status.error()));
}
template <typename T>
void answer(Responder& responder, const Result<T>& result) {
    if (!result) return responder.resolve(std::unexpected(result.error()));
    if constexpr (std::is_same_v<T, std::optional<std::string>>)
        responder.resolve(*result ? nlohmann::json(**result) : nlohmann::json(nullptr));
    else
        responder.resolve(nlohmann::json(*result));
}
template <typename T>
void answer(PageCall& call, const T& result) {
    answer(*call.responder, result);
}
// For a body that answers later, from a callback.
template <typename T>
std::function<void(T)> answer_later(PageCall& call) {
    return [responder = call.responder](T result) { answer(*responder, result); };
}
void reject(PageCall& call, std::string text) { call.responder->resolve(std::unexpected(std::move(text))); }

#define TRY_ARG(name, expr)                                   \
    auto name##_read = (expr);                                \
    if (!name##_read) return reject(call, name##_read.error()); \
    auto& name = *name##_read

void run_show_toast(PageCall& call) {
    CommandArgs args(call);
    TRY_ARG(title, args.text("title"));
    TRY_ARG(body, args.text("body"));
    TRY_ARG(channel_id, args.optional_text("channelId"));
    TRY_ARG(route_path, args.optional_text("routePath"));
    TRY_ARG(avatar_url, args.optional_text("avatarUrl"));
    TRY_ARG(group_id, args.optional_text("groupId"));
    TRY_ARG(silent, args.flag("silent"));
    TRY_ARG(thread_id, args.optional_text("threadId"));
    TRY_ARG(task_id, args.optional_text("taskId"));
    TRY_ARG(reply_id, args.optional_text("replyId"));
    TRY_ARG(message_id, args.optional_text("messageId"));
    ShowToastArgs toast{
        .title = std::move(title),
        .body = std::move(body),
        .channelId = std::move(channel_id),
        .routePath = std::move(route_path),
        .avatarUrl = std::move(avatar_url),
        .groupId = std::move(group_id),
        .silent = silent,
        .threadId = std::move(thread_id),
        .taskId = std::move(task_id),
        .replyId = std::move(reply_id),
        .messageId = std::move(message_id),
    };
    // Answered from the desktop's reply: a slow notification server never holds up the event loop.
    show_toast(call.app, toast, answer_later<Status>(call));
}

// Answered when the session replies, so a slow session bus never holds up the event loop.
void run_get_idle_ms(PageCall& call) {
    get_idle_ms_async(call.app->idle_clock(),
                      [responder = call.responder](std::uint32_t idle) { responder->resolve(nlohmann::json(idle)); });
}

void run_download_file(PageCall& call) {
    CommandArgs args(call);
    TRY_ARG(url, args.text("url"));
    TRY_ARG(filename, args.text("filename"));
    download_file(call.app, url, filename, answer_later<Status>(call));
}

Result<std::vector<DownloadFileItem>> read_download_file_items(const nlohmann::json& value) {
    if (!value.is_array()) return std::unexpected(invalid_type_text(value, "a sequence"));
    std::vector<DownloadFileItem> items;
    items.reserve(value.size());
    for (const auto& element : value) {
        auto item = read_download_file_item(element);
        if (!item) return std::unexpected(item.error());
        items.push_back(std::move(*item));
    }
    return items;
}

void run_download_files(PageCall& call) {
    CommandArgs args(call);
    TRY_ARG(files, args.record("files", read_download_file_items));
    download_files(call.app, std::move(files), answer_later<Status>(call));
}

void run_set_tray_unread(PageCall& call) {
    CommandArgs args(call);
    TRY_ARG(has_unread, args.flag("hasUnread"));
    answer(call, set_tray_unread(*call.app, has_unread));
}

void run_toggle_devtools(PageCall& call) {
    CommandArgs args(call);
    TRY_ARG(window, args.window());
    toggle_devtools(*window);
    call.responder->resolve(nlohmann::json(nullptr));
}

void run_transcode_video(PageCall& call) {
    CommandArgs args(call);
    // The request holds the whole media as text: move it out of the payload
    // (which this call owns) instead of copying it.
    TRY_ARG(request, args.record("req", [](const nlohmann::json& value) {
                return read_transcode_request(std::move(const_cast<nlohmann::json&>(value)));
            }));
    auto result = transcode_video(call.app, std::move(request));
    if (!result) return reject(call, result.error());
    call.responder->resolve_json_text(write_transcode_result(*result));
}

void run_cancel_transcode(PageCall& call) {
    CommandArgs args(call);
    TRY_ARG(job_id, args.text("jobId"));
    answer(call, cancel_transcode(job_id));
}

void run_cache_avatar_png(PageCall& call) {
    CommandArgs args(call);
    TRY_ARG(cache_key, args.text("cacheKey"));
    TRY_ARG(png_b64, args.text("pngB64"));
    answer(call, cache_avatar_png(call.app, cache_key, png_b64));
}

void run_get_download_dir(PageCall& call) { answer(call, get_download_dir(*call.app)); }

void run_set_taskbar_badge(PageCall& call) {
    CommandArgs args(call);
    TRY_ARG(window, args.window());
    TRY_ARG(count, args.u32("count"));
    TRY_ARG(png_b64, args.optional_text("pngB64"));
    answer(call, set_taskbar_badge(*window, count, png_b64));
}

void run_reset_download_dir(PageCall& call) { answer(call, reset_download_dir(*call.app)); }

void run_choose_download_dir(PageCall& call) {
    choose_download_dir(call.app, answer_later<ChosenDownloadDir>(call));
}

void run_copy_file_to_clipboard(PageCall& call) {
    CommandArgs args(call);
    TRY_ARG(url, args.text("url"));
    TRY_ARG(filename, args.text("filename"));
    copy_file_to_clipboard(call.app, url, filename, answer_later<Status>(call));
}

void run_notify_presence_cleared(PageCall& call) {
    notify_presence_cleared(*call.app);
    call.responder->resolve(nlohmann::json(nullptr));
}

void run_set_taskbar_unread_alert(PageCall& call) {
    CommandArgs args(call);
    TRY_ARG(window, args.window());
    TRY_ARG(has_unread, args.flag("hasUnread"));
    answer(call, set_taskbar_unread_alert(*window, has_unread));
}

void run_set_taskbar_unread_attention(PageCall& call) {
    CommandArgs args(call);
    TRY_ARG(window, args.window());
    TRY_ARG(active, args.flag("active"));
    answer(call, set_taskbar_unread_attention(*window, active));
}

#undef TRY_ARG

// A download's own work is short (the folder, the name, handing the GET to
// the HTTP client, which streams the body on its thread), so downloads start
// on a few workers of their own: a thousand at once start no thousand threads.
enum class Run { Synchronous, Asynchronous, Download };

// Never destroyed: its idle workers may still wait on it while the process ends.
TaskPool& download_starts() {
    static TaskPool& pool = *new TaskPool("quelm-download", 2);
    return pool;
}

struct CommandEntry {
    std::string_view name;
    Run run;
    void (*body)(PageCall&);
};

constexpr std::array<CommandEntry, PAGE_COMMAND_NAMES.size()> COMMAND_TABLE = {{
    {"show_toast", Run::Synchronous, run_show_toast},
    {"get_idle_ms", Run::Synchronous, run_get_idle_ms},
    {"download_file", Run::Download, run_download_file},
    {"download_files", Run::Download, run_download_files},
    {"set_tray_unread", Run::Synchronous, run_set_tray_unread},
    {"toggle_devtools", Run::Synchronous, run_toggle_devtools},
    {"transcode_video", Run::Asynchronous, run_transcode_video},
    {"cancel_transcode", Run::Synchronous, run_cancel_transcode},
    {"cache_avatar_png", Run::Synchronous, run_cache_avatar_png},
    {"get_download_dir", Run::Synchronous, run_get_download_dir},
    {"set_taskbar_badge", Run::Synchronous, run_set_taskbar_badge},
    {"reset_download_dir", Run::Synchronous, run_reset_download_dir},
    {"choose_download_dir", Run::Asynchronous, run_choose_download_dir},
    {"copy_file_to_clipboard", Run::Asynchronous, run_copy_file_to_clipboard},
    {"notify_presence_cleared", Run::Synchronous, run_notify_presence_cleared},
    {"set_taskbar_unread_alert", Run::Synchronous, run_set_taskbar_unread_alert},
    {"set_taskbar_unread_attention", Run::Synchronous, run_set_taskbar_unread_attention},
}};

constexpr bool table_holds_the_page_command_names() {
    for (std::size_t i = 0; i < COMMAND_TABLE.size(); ++i)
        if (COMMAND_TABLE[i].name != PAGE_COMMAND_NAMES[i]) return false;
    return true;
}
static_assert(table_holds_the_page_command_names(), "PAGE_COMMAND_NAMES and the command table must list one set");

// Parses the arguments where the work runs (large media payloads on a worker).
void parse_and_run(void (*body)(PageCall&), PageCall& call) {
    if (call.payload_json) {
        call.payload = parse_page_json(*call.payload_json);
        call.payload_json.reset();
        if (call.payload.is_discarded()) return reject(call, "the call's arguments are not valid JSON");
    }
    body(call);
}

}  // namespace

bool dispatch_page_command(PageCall& call) {
    auto it = std::ranges::find(COMMAND_TABLE, std::string_view(call.command), &CommandEntry::name);
    if (it == COMMAND_TABLE.end()) return false;
    const CommandEntry entry = *it;
    if (entry.run == Run::Synchronous) {
        parse_and_run(entry.body, call);
        return true;
    }
    // The task reads its own arguments; nobody waits for it. It runs after
    // the page call's own exception boundary has been left, so it has one.
    AppHandlePtr app = call.app;
    auto task = [call = std::move(call), body = entry.body]() mutable {
        answer_failures(call.command, *call.responder, [&] { parse_and_run(body, call); });
    };
    if (entry.run == Run::Download) {
        download_starts().spawn(std::move(task));
        return true;
    }
    app->spawn_task(std::move(task));
    return true;
}

}  // namespace quelm
