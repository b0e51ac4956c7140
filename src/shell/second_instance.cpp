#include "shell/second_instance.h"

#include "services/bring_main_forward.h"

namespace quelm {

void handle_second_instance(AppHandle& app, const std::vector<std::string>&, const std::string&) {
    bring_main_forward(app);
}

}  // namespace quelm
