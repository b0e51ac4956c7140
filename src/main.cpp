#include "linux/linux_app.h"
#include "shell/launch_app.h"

int main() {
    quelm::program_entry(quelm::linux_shell::run_app);
    return 0;
}
