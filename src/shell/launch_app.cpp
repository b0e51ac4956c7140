#include "shell/launch_app.h"

namespace quelm {

void program_entry() { launch_app(); }

void launch_app() {}

}  // namespace quelm
