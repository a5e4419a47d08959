// ambrell: renders scenes with the Ambrell effect through simhost, and inspects plug-ins.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "host/pf_effect.h"
#include "simhost/core/platform.h"
#include "tools/commands.h"
#include "tools/phases.h"
#include "tools/plugins.h"

namespace {

// A word of the command line that the command's options do not know, "" when there is none:
// "--dpeth" or "-x" (a negative number such as "-2" is a value, and so is everything after
// "--"). `known` gets the option names the command has.
std::string UnknownOption(const CLI::App& command, const std::vector<std::string>& args,
                          std::vector<std::string>* known) {
    for (const CLI::Option* o : command.get_options()) {
        for (const std::string& n : o->get_lnames()) known->push_back("--" + n);
        for (const std::string& n : o->get_snames()) known->push_back("-" + n);
    }
    for (const std::string& a : args) {
        if (a == "--") break;
        if (a.size() < 2 || a[0] != '-' || (a[1] >= '0' && a[1] <= '9') || a[1] == '.') continue;
        // "-oNAME" is -o with its value.
        const std::string name = a[1] == '-' ? a.substr(0, a.find('=')) : a.substr(0, 2);
        bool found = false;
        for (const std::string& k : *known) found = found || k == name;
        if (!found) return name;
    }
    return "";
}

// The command line parsed and the command run; its exit status.
int RunTool(int argc, char** argv) {
    ambrell_tool::EndPhase("constructors");  // the program's static objects made
    simhost::KeepLargeBlocksMapped();        // a long run of frames keeps a flat peak
    // `ambrell help COMMAND` is `ambrell COMMAND --help`, and `ambrell --version` is
    // `ambrell version`.
    std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && args[0] == "help") {
        args.erase(args.begin());
        args.push_back("--help");
    }
    if (!args.empty() && args[0] == "--version") args[0] = "version";
    // Every command is there for the list of commands, but only the one named gets its
    // options (all of them when the first word names none): the options of the others were
    // a tenth of a millisecond of every command, their construction and the heap pages they
    // filled. Words after the command are its own (CLI11 takes no second command), and an
    // option the command lacks is refused below before CLI11 parses anything.
    const std::string named = !args.empty() && !args[0].empty() && args[0][0] != '-' ? args[0] : "";
    auto wanted = [&](const char* name) { return named.empty() || named == name; };

    CLI::App app{"ambrell: the Ambrell lighting effect, run through the simhost stand-in host"};
    app.require_subcommand(1);
    // Options are written --name on every system: on Windows CLI11 would otherwise also take
    // /name as one, and a path that begins with / (a scene under Wine, /x/scene.json) would
    // not be a path. The subcommands below take this setting from the app.
    app.allow_windows_style_options(false);
    app.set_version_flag(
        "--version", [] { return std::string(); }, "print the versions of the tool and the plug-ins");

    std::string plugin;
    std::vector<std::string> without_suites;
    const CLI::Validator suite_name(
        [](const std::string& v) {
            std::string name;
            A_long version = 0;
            return ambrell_tool::ParseSuiteName(v, &name, &version);
        },
        "NAME:VERSION");
    CLI::App* info = app.add_subcommand("info", "Load a plug-in library and print what the host sees");
    if (wanted("info")) info->add_option("PLUGIN", plugin, "path of the plug-in library")->required();

    // Without --plugins: the build tree's plugins folder beside the tool's folder, else the
    // installed one under the tool's prefix.
    const char* plugins_help =
        "folder of the plug-in libraries (default: BUILD/plugins for BUILD/tools/ambrell, PREFIX/" AMBRELL_INSTALL_PLUGIN_DIR
        " for an installed PREFIX/bin/ambrell; `ambrell version` shows it)";

    ambrell_tool::RenderArgs r;
    CLI::App* render = app.add_subcommand("render", "Render a layer's Ambrell output to a picture");
    CLI::Option* png_compression = nullptr;
    if (wanted("render")) {
        render->add_option("SCENE", r.scene, "scene file (JSON); without it the built-in demo scene");
        auto* layer = render->add_option("--layer", r.layer,
                                         "the layer to render (default: the first with the effect that is not a null)");
        render
            ->add_flag("--comp", r.comp,
                       "render the whole composition through its camera, as the host's viewer shows it")
            ->excludes(layer);
        auto* time = render->add_option("--time", r.time, "composition time in seconds, in [0, duration) (default 0)");
        auto* frames = render->add_option(
            "--frames", r.frames, "frames, one file each: A-B, A-B:STEP (every STEP-th), a list A,B,C, or one frame A");
        time->excludes(frames);
        render
            ->add_option("--depth", r.depth,
                         "bits per channel: 8 or 16 (PNG), 32 (OpenEXR); default: 32 for an .exr name, else 8")
            ->check(CLI::IsMember({8, 16, 32}));
        render->add_option("--resolution", r.resolution, "full, half, third or quarter")
            ->check(CLI::IsMember({"full", "half", "third", "quarter"}));
        render
            ->add_option("--threads", r.threads,
                         "worker threads; 0 (the default) is one per processor this process may use")
            ->check(CLI::Validator(
                [](const std::string& v) {
                    return v.find_first_not_of("0123456789") == std::string::npos && !v.empty()
                               ? std::string()
                               : "expected 0 (one thread per processor) or a positive number of threads, not " + v;
                },
                "N"));
        png_compression =
            render
                ->add_option("--png-compression", r.png_compression,
                             "PNG compression, 0 (none) to 9 (smallest, slowest); 1, the default, is fast")
                ->check(CLI::Range(0, 9));
        render->add_flag("--legacy", r.legacy, "use the legacy render command instead of smart rendering");
        render
            ->add_option(
                "--region", r.region,
                "X,Y,W,H: render only that part of the layer (pixels at the chosen resolution), written at its size")
            ->excludes(render->get_option("--comp"));
        render->add_option("--tiles", r.tiles, "N: render the frame as N x N tiles and assemble them")
            ->check(CLI::Validator(
                [](const std::string& v) {
                    const bool whole = !v.empty() && v.find_first_not_of("0123456789") == std::string::npos;
                    if (!whole || v.find_first_not_of('0') == std::string::npos) {
                        return "expected a whole number of tiles a side, 1 or more, not " + v;
                    }
                    // No frame is near a billion pixels a side; the tool says how many it allows.
                    return v.size() > 9 ? "too many tiles a side: " + v : std::string();
                },
                "N"))
            ->excludes(render->get_option("--comp"));
        render->add_option("--plugins", r.plugins, plugins_help);
        render
            ->add_option("--without-suite", without_suites, "a host suite the host lacks, as NAME:VERSION (repeatable)")
            ->check(suite_name);
        render->add_flag("-q,--quiet", r.quiet,
                         "print nothing on success (no line for the files written, no progress)");
        render->add_option("-o,--output", r.out, "output file; each run of # is the frame number, zero-padded")
            ->required();
    }

    ambrell_tool::MenuCommandArgs m;
    std::string plugins;
    CLI::App* apply =
        app.add_subcommand("apply", "Run \"Apply Ambrell To All Layers\" on a scene and write the result");
    CLI::App* remove =
        app.add_subcommand("remove", "Run \"Remove Ambrell From All Layers\" on a scene and write the result");
    for (CLI::App* sub : {apply, remove}) {
        if (!wanted(sub->get_name().c_str())) continue;
        sub->add_option("SCENE", m.scene, "scene file (JSON)")->required();
        sub->add_option("-o,--output", m.out, "the resulting scene file (not the scene itself without --in-place)");
        sub->add_flag("--in-place", m.in_place, "write the result over SCENE (whole or not at all)");
        sub->add_option("--plugins", m.plugins, plugins_help);
        sub->add_option("--without-suite", without_suites, "a host suite the host lacks, as NAME:VERSION (repeatable)")
            ->check(suite_name);
        sub->add_flag("-q,--quiet", m.quiet, "print nothing on success");
    }
    CLI::App* menu = app.add_subcommand("menu", "Print the Composition menu items AmbrellHelper adds for a scene");
    if (wanted("menu")) {
        menu->add_option("SCENE", m.scene, "scene file (JSON)")->required();
        menu->add_option("--plugins", plugins, plugins_help);
        menu->add_option("--without-suite", without_suites, "a host suite the host lacks, as NAME:VERSION (repeatable)")
            ->check(suite_name);
    }
    CLI::App* version =
        app.add_subcommand("version", "Print the versions of the tool and the plug-ins, and their folder");
    if (wanted("version")) version->add_option("--plugins", plugins, plugins_help);
    // Listed for the help; the command line was rewritten above before it gets here.
    app.add_subcommand("help", "Print the help of a command: ambrell help COMMAND");

#ifdef AMBRELL_HAVE_SERVE
    ambrell_tool::ServeArgs sv;
    CLI::App* serve = app.add_subcommand("serve", "Preview a scene in the browser, tuning its lighting live");
    if (wanted("serve")) {
        serve->add_option("SCENE", sv.scene, "scene file (JSON)")->required();
        serve->add_option("--port", sv.port, "port on 127.0.0.1 (default: a free one)")->check(CLI::Range(0, 65535));
        serve->add_option("--resolution", sv.resolution, "full or half")->check(CLI::IsMember({"full", "half"}));
        serve->add_option("--save-as", sv.save_as, "where Save writes the scene (default: NAME.edited.json beside it)");
        serve->add_option("--threads", sv.threads, "worker threads; 0 (the default) is one per core")
            ->check(CLI::NonNegativeNumber);
        serve->add_option("--plugins", sv.plugins, plugins_help);
    }
#endif

    // Every message of a command begins with "ambrell COMMAND: "; a command or option that is
    // not there gets the nearest one as a suggestion.
    std::vector<std::string> names;
    for (const CLI::App* sub : app.get_subcommands({})) names.push_back(sub->get_name());
    std::string command;
    if (!args.empty() && !args[0].empty() && args[0][0] != '-') {
        command = args[0];
        bool found = false;
        for (const std::string& n : names) found = found || n == command;
        if (!found) {
            const std::string near = ambrell_tool::Closest(command, names);
            std::string all;
            for (const std::string& n : names) {
                if (n != "help") all += n + ", ";
            }
            return ambrell_tool::Fail("", "no command \"" + command + "\"" +
                                              (near.empty() ? std::string() : "; did you mean " + near + "?") +
                                              " (the commands are " + all + "help)");
        }
        const CLI::App* sub = app.get_subcommand(command);
        std::vector<std::string> known;
        const std::string unknown = UnknownOption(*sub, std::vector<std::string>(args.begin() + 1, args.end()), &known);
        if (!unknown.empty()) {
            const std::string near = ambrell_tool::Closest(unknown, known);
            return ambrell_tool::Fail(command, "no option " + unknown +
                                                   (near.empty() ? std::string() : "; did you mean " + near + "?") +
                                                   " (ambrell help " + command + " lists the options)");
        }
    }

    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try {
        app.parse(reversed);
        ambrell_tool::EndPhase("command-line");
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == 0) return app.exit(e);
        // One line, prefixed like every other message of the command.
        return ambrell_tool::Fail(
            command, std::string(e.what()) + (command.empty() ? " (ambrell --help lists the commands)"
                                                              : " (ambrell help " + command + " lists the options)"));
    }
    // The commands report every fault they expect themselves; this is the last stop for the
    // rest, so that nothing ends in an abort.
    ambrell_tool::SetWithheldSuites(without_suites);
    try {
        if (*info) return ambrell_tool::RunInfo(plugin);
        if (*render) {
            r.png_compression_given = png_compression != nullptr && png_compression->count() > 0;
            return ambrell_tool::RunRender(r);
        }
        if (*apply) return ambrell_tool::RunMenuCommand("apply", "Apply Ambrell To All Layers", m);
        if (*remove) return ambrell_tool::RunMenuCommand("remove", "Remove Ambrell From All Layers", m);
        if (*menu) return ambrell_tool::RunMenu(m.scene, plugins);
        if (*version) return ambrell_tool::RunVersion(plugins);
#ifdef AMBRELL_HAVE_SERVE
        if (*serve) return ambrell_tool::RunServe(sv);
#endif
    } catch (const std::bad_alloc&) {
        ambrell_tool::Report(command, "out of memory");
    } catch (const std::exception& e) {
        ambrell_tool::Report(command, e.what());
    }
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    const int status = RunTool(argc, argv);
    ambrell_tool::EndPhase("end");
    ambrell_tool::PrintPhases();
    return status;
}
