// ambrell: renders scenes with the Ambrell effect through simhost, and inspects plug-ins.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <new>

#include "host/pf_effect.h"
#include "tools/commands.h"

int main(int argc, char** argv) {
    CLI::App app{"ambrell: the Ambrell lighting effect, run through the simhost stand-in host"};
    app.require_subcommand(1);

    std::string plugin;
    CLI::App* info = app.add_subcommand("info", "Load a plug-in library and print what the host sees");
    info->add_option("PLUGIN", plugin, "path of the plug-in library")->required();

    ambrell_tool::RenderArgs r;
    CLI::App* render = app.add_subcommand("render", "Render a layer's Ambrell output to a picture");
    render->add_option("SCENE", r.scene, "scene file (JSON); without it the built-in demo scene");
    auto* layer = render->add_option("--layer", r.layer,
                                     "the layer to render (default: the first with the effect that is not a null)");
    render->add_flag("--comp", r.comp, "render the whole composition through its camera, as the host's viewer shows it")
        ->excludes(layer);
    auto* time = render->add_option("--time", r.time, "composition time in seconds (default 0)");
    auto* frames = render->add_option("--frames", r.frames, "frame range A-B, one file per frame");
    time->excludes(frames);
    render->add_option("--depth", r.depth, "bits per channel: 8 or 16 (PNG), 32 (OpenEXR)")
        ->check(CLI::IsMember({8, 16, 32}));
    render->add_option("--resolution", r.resolution, "full, half, third or quarter")
        ->check(CLI::IsMember({"full", "half", "third", "quarter"}));
    render->add_option("--threads", r.threads, "worker threads; 0 (the default) is one per core")
        ->check(CLI::Validator(
            [](const std::string& v) {
                return v.find_first_not_of("0123456789") == std::string::npos && !v.empty()
                           ? std::string()
                           : "expected 0 (one thread per core) or a positive number of threads, not " + v;
            },
            "N"));
    render->add_option("--png-compression", r.png_compression,
                       "PNG compression, 0 (none) to 9 (smallest, slowest); 1, the default, is fast")
        ->check(CLI::Range(0, 9));
    render->add_flag("--legacy", r.legacy, "use the legacy render command instead of smart rendering");
    render->add_option("--plugins", r.plugins, "folder of the plug-in libraries (default: beside the tool)");
    render->add_option("-o,--output", r.out, "output file; a run of # is the frame number")->required();

    std::string scene, out, plugins;
    CLI::App* apply = app.add_subcommand("apply", "Run \"Apply Ambrell To All Layers\" on a scene and write the result");
    CLI::App* remove = app.add_subcommand("remove", "Run \"Remove Ambrell From All Layers\" on a scene and write the result");
    for (CLI::App* sub : {apply, remove}) {
        sub->add_option("SCENE", scene, "scene file (JSON)")->required();
        sub->add_option("-o,--output", out, "the resulting scene file")->required();
        sub->add_option("--plugins", plugins, "folder of the plug-in libraries (default: beside the tool)");
    }
    CLI::App* menu = app.add_subcommand("menu", "Print the Composition menu items AmbrellHelper adds for a scene");
    menu->add_option("SCENE", scene, "scene file (JSON)")->required();
    menu->add_option("--plugins", plugins, "folder of the plug-in libraries (default: beside the tool)");

#ifdef AMBRELL_HAVE_SERVE
    ambrell_tool::ServeArgs sv;
    CLI::App* serve = app.add_subcommand("serve", "Preview a scene in the browser, tuning its lighting live");
    serve->add_option("SCENE", sv.scene, "scene file (JSON)")->required();
    serve->add_option("--port", sv.port, "port on 127.0.0.1 (default: a free one)")->check(CLI::Range(0, 65535));
    serve->add_option("--resolution", sv.resolution, "full or half")->check(CLI::IsMember({"full", "half"}));
    serve->add_option("--save-as", sv.save_as, "where Save writes the scene (default: NAME.edited.json beside it)");
    serve->add_option("--threads", sv.threads, "worker threads; 0 (the default) is one per core")->check(CLI::NonNegativeNumber);
    serve->add_option("--plugins", sv.plugins, "folder of the plug-in libraries (default: beside the tool)");
#endif

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // --help and --version print and succeed; every other command-line fault is status 1.
        return app.exit(e) == 0 ? 0 : 1;
    }
    // The commands report every fault they expect themselves; this is the last stop for the
    // rest, so that nothing ends in an abort.
    try {
        if (*info) return ambrell_tool::RunInfo(plugin);
        if (*render) return ambrell_tool::RunRender(r);
        if (*apply) return ambrell_tool::RunMenuCommand("apply", "Apply Ambrell To All Layers", scene, out, plugins);
        if (*remove) return ambrell_tool::RunMenuCommand("remove", "Remove Ambrell From All Layers", scene, out, plugins);
        if (*menu) return ambrell_tool::RunMenu(scene, plugins);
#ifdef AMBRELL_HAVE_SERVE
        if (*serve) return ambrell_tool::RunServe(sv);
#endif
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "ambrell: out of memory\n");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ambrell: %s\n", e.what());
    }
    return 1;
}
