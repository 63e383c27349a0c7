// brenso: start-up of the desktop host on Linux.
#include "core/host.hpp"
#include "gtk/app.hpp"

#include <cstdlib>
#include <filesystem>
#include <iostream>

using namespace brenso::host;

namespace {

// A GPU the web process can render with: a DRM render node.
bool has_render_node() {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec))
        if (entry.path().filename().string().starts_with("renderD")) return true;
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    auto line = parse_command_line(args, [](const char* name) -> const char* { return std::getenv(name); });
    if (line.help) {
        std::cout << kUsage;
        return 0;
    }
    // Without a GPU, WebKit's DMA-BUF renderer composites through software GL in the web process,
    // which costs that process about 80 MiB more than drawing the same pages without it. An explicit
    // setting in the environment wins.
    if (!has_render_node()) ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
    gtk_init(&argc, &argv);
    gtk::Platform platform(line.options.automation);
    return start_host(platform, std::move(line.options), embedded_assets(), [] { gtk_main(); });
}
