/*
 * Backs `ambrell info` and `ambrell version`, which load plug-in libraries into a simhost host and
 * print what their resources declare. For an effect, `RunInfo` goes on to run global and then
 * parameter set-up, prints the flags and parameters the host received, and sets the effect down
 * again. `RunVersion` stops at the loaded resource and runs no set-up. Results go to standard
 * output and errors to standard error, with 1 returned on failure.
 */
#include "tools/commands.h"

#include <cstdio>
#include <string>

#include "simhost/core/platform.h"
#include "simhost/simhost.h"
#include "tools/plugins.h"

namespace ambrell_tool {
namespace {

// A type without a name here still prints, as "type-" and its number, so a listing never drops a
// parameter.
std::string TypeName(PF_ParamType type) {
    switch (type) {
        case PF_Param_LAYER: return "layer";
        case PF_Param_ANGLE: return "angle";
        case PF_Param_CHECKBOX: return "checkbox";
        case PF_Param_POPUP: return "popup";
        case PF_Param_FLOAT_SLIDER: return "float-slider";
        case PF_Param_GROUP_START: return "group-start";
        case PF_Param_GROUP_END: return "group-end";
        default: return "type-" + std::to_string(type);
    }
}

// Nine significant digits without trailing zeros: 0.5 prints as "0.5", while a float 0.1 widened
// to double prints as "0.100000001".
std::string Number(double v) {
    char buf[64];
    std::snprintf(buf, sizeof(buf), "%.9g", v);
    return buf;
}

// "default …, range …" for one definition, as the host received it.
std::string Values(const PF_ParamDef& d) {
    // `d.u` is a union, so the parameter type decides which member may be read; types with no case
    // here, such as layers and groups, give "-".
    switch (d.param_type) {
        case PF_Param_CHECKBOX:
            return "default " + std::string(d.u.bd.dephault ? "on" : "off") + ", label \"" +
                   (d.u.bd.u.nameptr ? d.u.bd.u.nameptr : "") + "\"";
        case PF_Param_FLOAT_SLIDER:
            return "default " + Number(d.u.fs_d.dephault) + ", range " + Number(d.u.fs_d.valid_min) + ".." +
                   Number(d.u.fs_d.valid_max) + ", slider " + Number(d.u.fs_d.slider_min) + ".." +
                   Number(d.u.fs_d.slider_max) + ", precision " + std::to_string(d.u.fs_d.precision);
        case PF_Param_POPUP:
            return "default " + std::to_string(d.u.pd.dephault) + ", choices \"" +
                   (d.u.pd.u.namesptr ? d.u.pd.u.namesptr : "") + "\"";
        // The angle is 16.16 fixed point, so a stored 2949120 prints as 45 degrees.
        case PF_Param_ANGLE: return "default " + Number(d.u.ad.dephault / 65536.0) + " degrees";
        default: return "-";
    }
}

// A 32-bit value needs at most eleven bytes here: "0x", eight digits and the terminator.
std::string Hex(A_u_long v) {
    char buf[16];
    std::snprintf(buf, sizeof(buf), "0x%X", v);
    return buf;
}

}  // namespace

// Unpacks three bit fields: three bits from bit 19, four from bit 15 and four from bit 11. For
// example 0x91800 gives "1.2.3 (0x91800)". The lower bits show only in the hexadecimal form.
std::string VersionText(A_u_long v) {
    return std::to_string((v >> 19) & 7) + "." + std::to_string((v >> 15) & 15) + "." + std::to_string((v >> 11) & 15) +
           " (" + Hex(v) + ")";
}

int RunInfo(const std::string& plugin_path) {
    simhost::Host host;
    host.set_call_log(false);  // nothing reads it, and it would grow with every call
    std::shared_ptr<simhost::LoadedLibrary> lib;
    try {
        lib = host.LoadLibrary(plugin_path);
    } catch (const simhost::LoadError& e) {
        std::fprintf(stderr, "ambrell info: %s\n", e.what());
        return 1;
    }
    // A reference into the library, valid while `lib` holds it.
    const simhost::PiplInfo& pipl = lib->pipl;
    std::printf("kind: %s\n", pipl.kind.c_str());
    std::printf("name: %s\n", pipl.name.c_str());
    std::printf("category: %s\n", pipl.category.c_str());
    if (!pipl.match_name.empty()) std::printf("match-name: %s\n", pipl.match_name.c_str());
    if (pipl.kind == "eFKT") {
        std::printf("version: %s\n", VersionText(pipl.version).c_str());
    } else if (pipl.has_version) {
        std::printf("version: %s\n", Hex(pipl.version).c_str());
    }
    std::printf("entry: %s\n", pipl.entry.c_str());
    // Only effects have the set-up commands run below; for other kinds the resource is all there
    // is to print.
    if (pipl.kind != "eFKT") return 0;

    simhost::InstalledEffect& effect = host.InstallEffect(lib);
    if (PF_Err err = host.GlobalSetup(effect)) {
        std::fprintf(stderr, "ambrell info: %s: global set-up failed with error %d\n", plugin_path.c_str(), err);
        return 1;
    }
    std::printf("out-flags: %s\n", Hex(static_cast<A_u_long>(effect.out_flags)).c_str());
    std::printf("out-flags2: %s\n", Hex(static_cast<A_u_long>(effect.out_flags2)).c_str());
    // A mismatch between the resource and the running code is only a warning; the exit status
    // stays as it was.
    if (effect.my_version != pipl.version) {
        std::printf("warning: global set-up reports version %s\n", VersionText(effect.my_version).c_str());
    }
    int status = 0;
    // A failure here does not return at once: the parameters registered so far are still listed,
    // and global set-down must still run because global set-up succeeded.
    if (PF_Err err = host.ParamsSetup(effect)) {
        std::fprintf(stderr, "ambrell info: %s: parameter set-up failed with error %d\n", plugin_path.c_str(), err);
        status = 1;
    }
    std::printf("params: %zu\n", effect.params.size());
    int index = 1;
    for (const simhost::ParamDefinition& p : effect.params) {
        const PF_ParamDef& d = p.def;
        std::printf("param %d: id %d, %s, \"%s\", %s\n", index++, d.uu.id, TypeName(d.param_type).c_str(), d.name,
                    Values(d).c_str());
    }
    host.GlobalSetdown(effect);
    return status;
}

int RunVersion(const std::string& plugins) {
    std::printf("ambrell %s\n", AMBRELL_VERSION);
    const std::string dir = PluginDir(plugins);
    std::printf("plug-in folder: %s\n", dir.c_str());
    int status = 0;
    for (const char* name : {"AmbrellEffect", "AmbrellHelper"}) {
        const std::string file = std::string(name) + simhost::kPluginSuffix;
        // Each library gets its own host, so a failed load of one leaves the other's line to be
        // printed.
        simhost::Host host;
        try {
            const std::shared_ptr<simhost::LoadedLibrary> lib = host.LoadLibrary(dir + "/" + file);
            const simhost::PiplInfo& pipl = lib->pipl;
            // The strings behind these `c_str()` calls are temporaries that live until the whole
            // `printf` statement ends, so they must stay inside the call.
            std::printf("%s: %s %s\n", file.c_str(), pipl.name.c_str(),
                        pipl.kind == "eFKT" ? VersionText(pipl.version).c_str()
                        : pipl.has_version  ? Hex(pipl.version).c_str()
                                            : "(no version)");
        } catch (const simhost::LoadError& e) {
            // The tool's own version stands; a folder without its plug-ins is a fault to see.
            std::fprintf(stderr, "ambrell version: %s\n", e.what());
            status = 1;
        }
    }
    std::printf("processors: %d (the threads of --threads 0: this process's CPU affinity and control-group quota)\n",
                simhost::UsableProcessors());
    return status;
}

}  // namespace ambrell_tool
