#pragma once

#include <webkit2/webkit2.h>

namespace quelm::linux_shell {

// Underlines misspelt words in editable fields, in the languages of the
// user's locale that have a dictionary installed, in English when none has.
// Only the locale is read here; the engine loads the dictionaries a few
// seconds later, not on the way to the first page.
void enable_spell_checking(WebKitWebContext* context);

}  // namespace quelm::linux_shell
