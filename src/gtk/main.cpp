// brenso: start-up of the desktop host on Linux.
#include "core/host.hpp"
#include "gtk/app.hpp"

#include <cstdlib>
#include <iostream>

using namespace brenso::host;

int main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    auto line = parse_command_line(args, [](const char* name) -> const char* { return std::getenv(name); });
    if (line.help) {
        std::cout << kUsage;
        return 0;
    }
    gtk_init(&argc, &argv);
    gtk::Platform platform(line.options.automation);
    return start_host(platform, std::move(line.options), embedded_assets(), [] { gtk_main(); });
}
