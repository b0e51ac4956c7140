#include "shell/launch_app.h"

int main() {
    quelm::program_entry();
    return 0;
}
