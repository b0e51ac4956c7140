#include "linux/web_view/spell_checking.h"

#include <string>
#include <string_view>
#include <vector>

#include "linux/glib_holders.h"
#include "shell/spell_checking_languages.h"

namespace quelm::linux_shell {
namespace {

// Loading the dictionaries holds the main loop for a few hundred
// milliseconds on a busy machine: not before the first page had its time.
constexpr guint DICTIONARY_DELAY_SECONDS = 3;

struct PendingSpellChecking {
    GPtr<WebKitWebContext> context;
    std::vector<std::string> languages;
};

void set_languages(WebKitWebContext* context, const std::vector<std::string>& languages) {
    std::vector<const gchar*> list;
    for (const std::string& language : languages) list.push_back(language.c_str());
    list.push_back(nullptr);
    webkit_web_context_set_spell_checking_languages(context, list.data());
}

gboolean on_delay_over(gpointer data) {
    auto& pending = CallbackData<PendingSpellChecking>::of(data);
    WebKitWebContext* context = pending.context.get();
    // The engine keeps only the languages it found a dictionary for; an
    // empty list would make it load one of its own choice.
    if (!pending.languages.empty()) set_languages(context, pending.languages);
    const gchar* const* loaded = webkit_web_context_get_spell_checking_languages(context);
    if (pending.languages.empty() || !loaded || !loaded[0]) set_languages(context, {std::string(FALLBACK_SPELL_CHECKING_LANGUAGE)});
    webkit_web_context_set_spell_checking_enabled(context, TRUE);
    return G_SOURCE_REMOVE;
}

}  // namespace

void enable_spell_checking(WebKitWebContext* context) {
    std::vector<std::string_view> locale_names;
    for (const gchar* const* name = g_get_language_names(); *name; ++name) locale_names.emplace_back(*name);
    auto pending = CallbackData<PendingSpellChecking>::make(
        PendingSpellChecking{retain(context), spell_checking_languages(locale_names)});
    g_timeout_add_seconds_full(G_PRIORITY_LOW, DICTIONARY_DELAY_SECONDS, on_delay_over, pending.release(),
                               CallbackData<PendingSpellChecking>::destroy);
}

}  // namespace quelm::linux_shell
